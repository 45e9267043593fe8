// Linux side of the process locale and of the opener. The opener asks the desktop's applications
// database (GIO) for the default application of the file's content type and starts it itself, so
// that a file no application takes, or an application that cannot be started, is reported instead of
// being handed to a helper that only says it started.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <mutex>

#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/linux/gio_apps.h"
#include "platform/syserror.h"

namespace platform {

namespace {

std::mutex g_launcher_mutex;
std::function<bool(const std::string&)> g_launcher;

// The content type the desktop gives the file: sniffed from the name and the first bytes, or, when
// the file cannot be read, guessed from the name alone.
std::string content_type_of(GFile* file, const std::string& path, bool folder) {
    if (folder) {
        return "inode/directory";
    }
    std::string type;
    gio::Ref<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                               G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (info && g_file_info_get_content_type(info.get()) != nullptr) {
        type = g_file_info_get_content_type(info.get());
    }
    if (type.empty()) {
        gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
        type = guessed != nullptr ? guessed : "application/octet-stream";
        g_free(guessed);
    }
    return type;
}

// Finds the application for `path` and starts it; the reason in `reason` when nothing was started.
bool launch(const std::string& path, bool folder, std::string& reason) {
    gio::Ref<GFile> file(g_file_new_for_path(path.c_str()));  // takes the bytes as they are
    const std::string type = content_type_of(file.get(), path, folder);
    const gio::Ref<GAppInfo> app = gio::handler_for(type);
    if (!app) {
        reason = folder ? "没有可以打开文件夹的应用程序" : "没有与该文件类型关联的应用程序：" + type;
        return false;
    }
    GList files{file.get(), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch(app.get(), &files, nullptr, &error)) {
        const char* name = g_app_info_get_name(app.get());
        reason = std::string("无法启动“") + (name != nullptr ? name : "?") + "”：" +
                 (error != nullptr ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    return true;
}

}  // namespace

void set_c_locale() {
    std::setlocale(LC_ALL, "C");
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) {
        std::setlocale(LC_CTYPE, "");
    }
}

void set_open_launcher(std::function<bool(const std::string& path)> launcher) {
    std::lock_guard<std::mutex> lock(g_launcher_mutex);
    g_launcher = std::move(launcher);
}

ShellResult shell_open(const std::string& path) {
    const std::string absolute = path.empty() ? path : absolute_path(path);
    struct stat st {};
    const int err = absolute.empty() ? ENOENT : ::stat(absolute.c_str(), &st) == 0 ? 0 : errno;
    const bool folder = err == 0 && S_ISDIR(st.st_mode);
    const std::string what = folder ? "无法打开文件夹" : "无法打开文件";
    if (err != 0) {
        return ShellResult::failure(what + "（" + error_text(err) + "）：" + absolute);
    }
    std::function<bool(const std::string&)> launcher;
    {
        std::lock_guard<std::mutex> lock(g_launcher_mutex);
        launcher = g_launcher;
    }
    std::string reason;
    if (launcher) {
        if (!launcher(absolute)) {
            reason = folder ? "没有可以打开文件夹的应用程序" : "没有与该文件关联的应用程序";
        }
    } else {
        launch(absolute, folder, reason);
    }
    if (!reason.empty()) {
        return ShellResult::failure(what + "（" + reason + "）：" + absolute);
    }
    return ShellResult::success();
}

}  // namespace platform
