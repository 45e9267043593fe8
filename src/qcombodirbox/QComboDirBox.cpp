/*
 * Fills a combo box from a partition source and keeps the folder text in a read-only field. Init
 * builds the items and sets devicesRead_, which later decides whether a press on the field opens
 * the folder dialog and whether the computer picture can appear. A dialog result goes straight
 * into the field without becoming an item, so the text and the current index can differ, and
 * painting therefore goes by the text.
 */
#include "qcombodirbox/QComboDirBox.h"

#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QListView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <exception>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "qcombodirbox/ClickableLineEdit.h"
#include "qutils/common.h"
#include "qutils/messagebox.h"
#include "qutils/paths.h"

const QString QComboDirBox::kAllDirs = QStringLiteral("全部目录");
const QString QComboDirBox::kCustomDir = QStringLiteral("自定义目录");
const QString QComboDirBox::kChooseDir = QStringLiteral("请选择目录");

namespace {
// Shared by every chooser in the process; while it is empty, onClickedOpenFileDialog uses
// QFileDialog.
QComboDirBox::FolderPicker g_picker;
}  // namespace

void QComboDirBox::setFolderPicker(FolderPicker picker) {
    g_picker = std::move(picker);
}

QStringList QComboDirBox::platformPartitions() {
    QStringList result;
    for (const std::string& mount : platform::local_partitions()) {
        result << QString::fromStdString(mount);
    }
    return result;
}

QComboDirBox::QComboDirBox(QWidget* parent) : QComboDirBox(&QComboDirBox::platformPartitions, parent) {}

QComboDirBox::QComboDirBox(PartitionSource source, QWidget* parent, const QString& iconDir)
    : QComboBox(parent), source_(std::move(source)) {
    iconDir_ =
        iconDir.isEmpty() ? QDir(qutils::paths::programDir()).filePath(QStringLiteral("icon")) : iconDir;
    const QDir icons(iconDir_);
    computerPicture_ = QIcon(icons.filePath(QStringLiteral("computer.png")));
    diskPicture_ = QIcon(icons.filePath(QStringLiteral("disk.png")));
    folderPicture_ = QIcon(icons.filePath(QStringLiteral("folder.png")));
    field_ = new ClickableLineEdit(this);
    field_->setReadOnly(true);
    // Makes the combo box editable, with this field in place of its own; the box takes ownership
    // of it.
    setLineEdit(field_);
    setView(new QListView(this));
    // textActivated comes from a choice by the user, not from setCurrentIndex, so rebuilding the
    // items in Init cannot open the dialog.
    connect(this, &QComboBox::textActivated, this, &QComboDirBox::change);
    connect(field_, &ClickableLineEdit::clicked, this, &QComboDirBox::onFieldClicked);
    // The picture follows the text (paintEvent).
    connect(field_, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
    // Init writes to field_ and uses the three pictures, so it has to come after they are set.
    Init();
    setStyleSheet(
        QStringLiteral("QComboDirBox { padding-left: 8px; }"
                       "QListView {margin-left: 5px;}"
                       "QListView::item {height:27px;}"));
}

void QComboDirBox::Init() {
    clear();
    devices_.clear();
    devicesRead_ = false;
    // Removes the prompt that an earlier failed run may have left, which would otherwise show
    // again whenever the field is empty.
    field_->setPlaceholderText(QString());

    QString failure;
    try {
        // An unset source counts as an empty list and so ends in the same failure branch as a
        // source that finds nothing.
        const QStringList devices = source_ ? source_() : QStringList();
        if (devices.isEmpty()) {
            failure = QStringLiteral("磁盘读取为空");
        } else {
            devices_ = devices;
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }

    if (failure.isEmpty()) {
        addItem(computerPicture_, kAllDirs);
        for (const QString& device : devices_) {
            addItem(diskPicture_, device);
        }
        // Two partitions give four items, so the partition at position i of devices_ sits at index
        // i + 1.
        addItem(folderPicture_, kCustomDir);
        setCurrentIndex(0);
        devicesRead_ = true;
        return;
    }

    qutils::console_log(("磁盘读取失败：" + failure).toStdString());
    qutils::MessageBoxes::information(this, QStringLiteral("提示"),
                                      QStringLiteral("磁盘读取失败！请自行选择文件夹！\n\n") + failure,
                                      QMessageBox::Ok);
    addItem(folderPicture_, kChooseDir);
    // The current item's text lands in the field, so the clearing has to come after this call.
    setCurrentIndex(0);
    // The item is only a prompt: an owner must never take it for a folder.
    field_->clear();
    field_->setPlaceholderText(kChooseDir);
}

QString QComboDirBox::text() const {
    return field_->text();
}

QIcon QComboDirBox::pictureFor(const QString& folderText) const {
    if (devicesRead_ && folderText == kAllDirs) {
        return computerPicture_;
    }
    if (devices_.contains(folderText)) {
        return diskPicture_;
    }
    return folderPicture_;
}

void QComboDirBox::paintEvent(QPaintEvent*) {
    // QComboBox's own painting, with the picture taken from the field's text: the current item stays
    // "全部目录" when an owner sets a folder that is no item.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Has to follow initStyleOption, which fills in the current item's icon and would overwrite
    // this one.
    option.currentIcon = pictureFor(text());
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

QStringList QComboDirBox::get_devices() const {
    qutils::console_log(("获取目录：[" + devices_.join(QStringLiteral(", ")) + "]").toStdString());
    return devices_;
}

void QComboDirBox::onFieldClicked() {
    // With a partition list the press does nothing, because the dialog is then reached through the
    // kCustomDir item.
    if (!devicesRead_) {
        onClickedOpenFileDialog();
    }
}

void QComboDirBox::onClickedOpenFileDialog() {
    const QString caption = QStringLiteral("选择文件夹");
    const QString start = qutils::paths::programDir();
    const QString chosen =
        g_picker ? g_picker(this, caption, start) : QFileDialog::getExistingDirectory(this, caption, start);
    if (chosen.isEmpty()) {
        return;
    }
    // On Windows "C:/data/../logs" becomes "C:\logs".
    field_->setText(QDir::toNativeSeparators(QDir::cleanPath(QDir(chosen).absolutePath())));
    // setText leaves the cursor at the end; moving it back shows the start of a path too long for
    // the field.
    field_->setCursorPosition(0);
}

void QComboDirBox::change(const QString& text) {
    if (text == kCustomDir || (!devicesRead_ && text == kChooseDir)) {
        // The activated item has already put its label into the field. Clearing it first means
        // that a cancelled dialog leaves an empty field rather than the label as a folder.
        field_->clear();
        onClickedOpenFileDialog();
    }
}
