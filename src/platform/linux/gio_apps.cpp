// Which application opens a content type, never one of the program's own entries.
#include "platform/linux/gio_apps.h"

#include <gio/gdesktopappinfo.h>
#include <stdlib.h>

#include <climits>

#include "platform/linux/desktop_entry.h"
#include "platform/shell.h"

namespace platform::gio {

namespace {

std::string real_path(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The program an application's command line starts, resolved; empty when it cannot be told.
std::string program_of(GAppInfo* app) {
    const char* line = g_app_info_get_commandline(app);
    if (line == nullptr) {
        return std::string();
    }
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(line, nullptr, &argv, nullptr) || argv == nullptr || argv[0] == nullptr) {
        g_strfreev(argv);
        return std::string();
    }
    std::string program = argv[0];
    g_strfreev(argv);
    if (program.find('/') == std::string::npos) {
        gchar* found = g_find_program_in_path(program.c_str());
        program = found != nullptr ? found : "";
        g_free(found);
    }
    return program.empty() ? program : real_path(program);
}

}  // namespace

bool is_own_entry(GAppInfo* app) {
    if (app == nullptr) {
        return false;
    }
    if (G_IS_DESKTOP_APP_INFO(app) && g_desktop_app_info_has_key(G_DESKTOP_APP_INFO(app), xdg::kEntryKey)) {
        return true;
    }
    static const std::string self = real_path(executable_path());
    return !self.empty() && program_of(app) == self;
}

Ref<GAppInfo> handler_for(const std::string& content_type) {
    Ref<GAppInfo> chosen(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
    if (chosen && !is_own_entry(chosen.get())) {
        return chosen;
    }
    chosen.reset();
    // The desktop's order: defaults, added associations, then the applications that name the type
    // or a type it belongs to.
    GList* all = g_app_info_get_all_for_type(content_type.c_str());
    for (GList* item = all; item != nullptr && !chosen; item = item->next) {
        auto* app = static_cast<GAppInfo*>(item->data);
        if (!is_own_entry(app)) {
            chosen.reset(static_cast<GAppInfo*>(g_object_ref(app)));
        }
    }
    g_list_free_full(all, g_object_unref);
    return chosen;
}

}  // namespace platform::gio
