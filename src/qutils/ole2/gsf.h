// What the readers over libgsf share: owning pointers to its objects, its one-time start with the OLE2
// layer's complaints about damaged containers silenced, and dropping an error they do not need.
#pragma once

#include <glib-object.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <memory>
#include <mutex>

namespace qutils::ole2::gsf {

struct Unref {
    void operator()(void* object) const {
        if (object) {
            g_object_unref(object);
        }
    }
};
using Input = std::unique_ptr<GsfInput, Unref>;
using Infile = std::unique_ptr<GsfInfile, Unref>;

inline void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // Damaged containers make the OLE2 layer complain on standard error; the failure itself reaches
        // the caller as an error, so the complaints are dropped.
        g_log_set_handler(
            "libgsf:msole",
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

inline void drop(GError* error) {
    if (error) {
        g_error_free(error);
    }
}

}  // namespace qutils::ole2::gsf
