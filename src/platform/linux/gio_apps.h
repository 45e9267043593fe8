// The desktop's applications database, as GIO reads it (mimeapps.list defaults and associations, the
// MIME index of the applications folders): which application opens a content type. Shared by the
// opener and by the folder entry, which must never become the application that opens folders.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace platform::gio {

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// True when `app` is one of this program's own entries: one that carries the entry key written by the
// folder entry (xdg::kEntryKey), or one that starts the running executable. Starting the program to
// "open" a folder or file would only start another search window.
bool is_own_entry(GAppInfo* app);

// The application that opens content of `content_type`: the desktop's default, or, when that is
// missing or one of this program's own entries, the next application the desktop lists for the type.
// Null when there is none.
Ref<GAppInfo> handler_for(const std::string& content_type);

}  // namespace platform::gio
