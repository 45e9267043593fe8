#include "qfiletableview/FileActions.h"

#include <QString>

#include "platform/fs.h"
#include "qutils/clipboard.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/util.h"

bool FileActions::requireSelection(QWidget* parent, const std::string& path) {
    if (!path.empty()) {
        return true;
    }
    qutils::MessageBoxes::information(parent, QStringLiteral("注意"), QStringLiteral("请先选中一项！"),
                                      QMessageBox::Yes);
    return false;
}

namespace {
void openWithShell(QWidget* parent, const std::string& target) {
    QString error;
    if (!qutils::shell_open(target, &error)) {
        qutils::console_log(error.toStdString());
        qutils::MessageBoxes::information(parent, QStringLiteral("打开失败"), error, QMessageBox::Ok);
    }
}
}  // namespace

void FileActions::open(QWidget* parent, const std::string& path) {
    if (requireSelection(parent, path)) {
        openWithShell(parent, path);
    }
}

void FileActions::copy(QWidget* parent, const std::string& path) {
    if (!requireSelection(parent, path)) {
        return;
    }
    if (!qutils::setClipboardFiles({path})) {
        // Nothing to tell the user that would help: there is no clipboard in this session.
        qutils::console_log("无法写入剪贴板：" + qutils::display_path(path).toStdString());
    }
}

void FileActions::openDir(QWidget* parent, const std::string& path) {
    if (!requireSelection(parent, path)) {
        return;
    }
    // The folder part of the bytes: no detour through text, which would lose a folder name that is not.
    const std::string absolute = platform::absolute_path(path);
    const std::size_t slash = absolute.find_last_of('/');
    openWithShell(parent,
                  slash == 0 || slash == std::string::npos ? std::string("/") : absolute.substr(0, slash));
}
