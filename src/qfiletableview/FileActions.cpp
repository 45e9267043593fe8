#include "qfiletableview/FileActions.h"

#include <QDir>
#include <QFileInfo>

#include "qutils/clipboard.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"

bool FileActions::requireSelection(QWidget* parent, const QString& path) {
    if (!path.isEmpty()) {
        return true;
    }
    qutils::MessageBoxes::information(parent, QStringLiteral("注意"), QStringLiteral("请先选中一项！"),
                                      QMessageBox::Yes);
    return false;
}

namespace {
void openWithShell(QWidget* parent, const QString& target) {
    QString error;
    if (!qutils::shell_open(target, &error)) {
        qutils::console_log(error.toStdString());
        qutils::MessageBoxes::information(parent, QStringLiteral("打开失败"), error, QMessageBox::Ok);
    }
}
}  // namespace

void FileActions::open(QWidget* parent, const QString& path) {
    if (requireSelection(parent, path)) {
        openWithShell(parent, path);
    }
}

void FileActions::copy(QWidget* parent, const QString& path) {
    if (!requireSelection(parent, path)) {
        return;
    }
    if (!qutils::setClipboardFiles({path})) {
        // Nothing to tell the user that would help: there is no clipboard in this session.
        qutils::console_log(("无法写入剪贴板：" + path).toStdString());
    }
}

void FileActions::openDir(QWidget* parent, const QString& path) {
    if (requireSelection(parent, path)) {
        openWithShell(parent, QFileInfo(path).absolutePath());
    }
}
