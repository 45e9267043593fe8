// Linux side of the process locale and of the opener. The opener asks the desktop's applications
// database (GIO) for the default application of the file's content type and starts it itself, so
// that a file no application takes, or an application that cannot be started, is reported instead of
// being handed to a helper that only says it started.
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <fstream>
#include <iterator>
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

// Undoes the five entities of XML text.
std::string xml_text(std::string text) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : kEntities) {
        const std::string from(entity);
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, from.size(), plain);
        }
    }
    return text;
}

}  // namespace

std::string content_type_words(const std::string& content_type) {
    // The interface is Chinese whatever the process's language: the shared MIME database's own Chinese
    // comment first (mime/<type>.xml of the data folders, the user's before the system's), then GIO's
    // description in the process's language.
    if (content_type.empty() || content_type.find("..") != std::string::npos) {
        return std::string();
    }
    std::vector<std::string> dirs{g_get_user_data_dir()};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
        dirs.emplace_back(*dir);
    }
    const std::string open = "<comment xml:lang=\"zh_CN\">";
    for (const std::string& dir : dirs) {
        std::ifstream in(dir + "/mime/" + content_type + ".xml", std::ios::binary);
        if (!in) {
            continue;
        }
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t start = xml.find(open);
        const std::size_t end = start == std::string::npos ? start : xml.find("</comment>", start);
        if (end != std::string::npos) {
            return xml_text(xml.substr(start + open.size(), end - start - open.size()));
        }
    }
    gchar* description = g_content_type_get_description(content_type.c_str());
    std::string words = description != nullptr ? description : "";
    g_free(description);
    return words == content_type ? std::string() : words;
}

namespace {

// Finds the application for `path` and starts it; the reason in `reason` when nothing was started.
bool launch(const std::string& path, bool folder, std::string& reason, bool& whole) {
    gio::Ref<GFile> file(g_file_new_for_path(path.c_str()));  // takes the bytes as they are
    const std::string type = content_type_of(file.get(), path, folder);
    const gio::Ref<GAppInfo> app = gio::handler_for(type);
    if (!app) {
        if (folder) {
            reason = "没有可以打开文件夹的应用程序";
        } else {
            const std::string words = content_type_words(type);
            reason = "没有可以打开此类文件的程序：" + (words.empty() ? type : words);
            whole = true;
        }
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
        return ShellResult::failure(what + "（" + error_text(err) + "）\n" + absolute);
    }
    std::function<bool(const std::string&)> launcher;
    {
        std::lock_guard<std::mutex> lock(g_launcher_mutex);
        launcher = g_launcher;
    }
    std::string reason;
    bool whole = false;  // the reason is the whole first line of the report
    if (launcher) {
        if (!launcher(absolute)) {
            reason = folder ? "没有可以打开文件夹的应用程序" : "没有与该文件关联的应用程序";
        }
    } else {
        launch(absolute, folder, reason, whole);
    }
    if (!reason.empty()) {
        // The path on a line of its own: a box then breaks the words, never the path.
        return ShellResult::failure((whole ? reason : what + "（" + reason + "）") + "\n" + absolute);
    }
    return ShellResult::success();
}

}  // namespace platform
