/*
 * Keeps two folder lists on screen in step with the settings store. Init fills one item model per
 * list; create and remove serve both lists, told apart by the key and model they are given. Each
 * reads its list afresh from the store, writes the changed list back and touches the model only
 * after the write succeeded, so a failed write leaves the rows as they were. onClickedOk changes
 * no list: it posts the selected common folders to the UI queue and closes.
 */
#include "qcustomdialog/FileWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QStandardItemModel>

#include "qutils/messagebox.h"
#include "qutils/uiqueue.h"
#include "qutils/util.h"
#include "ui_file.h"

namespace {

const QString kCommonKey = QStringLiteral("_common_dir");
const QString kExcludeKey = QStringLiteral("_exclude_dir");

void hint(QWidget* parent, const QString& text) {
    qutils::MessageBoxes::information(parent, QStringLiteral("提示"), text, QMessageBox::Ok);
}

void caution(QWidget* parent, const QString& text) {
    qutils::MessageBoxes::information(parent, QStringLiteral("注意"), text, QMessageBox::Yes);
}

}  // namespace

FileWindow::FileWindow(const Inputs& inputs, QWidget* parent)
    : QMainWindow(parent), child(std::make_unique<Ui_FileWindow>()), in_(inputs) {
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("目录管理"));
    child->splitter->setStretchFactor(0, 9);
    child->splitter->setStretchFactor(1, 7);

    chooseFolder = [this](const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(this, caption, start);
    };

    // The window owns both models, since setModel does not hand ownership to the view.
    commonModel_ = new QStandardItemModel(this);
    excludeModel_ = new QStandardItemModel(this);
    child->listView_common->setModel(commonModel_);
    child->listView_exclude->setModel(excludeModel_);

    connect(child->create_common, &QPushButton::clicked, this, &FileWindow::onClickedCreate);
    connect(child->create_exclude, &QPushButton::clicked, this, &FileWindow::onClickedCreateExclude);
    connect(child->delete_common, &QPushButton::clicked, this, &FileWindow::onClickedDel);
    connect(child->delete_exclude, &QPushButton::clicked, this, &FileWindow::onClickedDelExclude);
    connect(child->ok_common, &QPushButton::clicked, this, &FileWindow::onClickedOk);
    // The slot reads the selection and ignores the clicked index, so a double click hands over
    // whatever is selected, just as the button does.
    connect(child->listView_common, &QListView::doubleClicked, this, &FileWindow::onClickedOk);
    // Appends rows to both models, so it has to come after they are created.
    Init();
}

// Needs the complete Ui_FileWindow from ui_file.h to delete child, so it cannot be defaulted in
// the header.
FileWindow::~FileWindow() = default;

void FileWindow::Init() {
    for (const QString& path : in_.mysetting_dict->getList(kCommonKey)) {
        AddCommonDirItem(path);
    }
    for (const QString& path : in_.mysetting_dict->getList(kExcludeKey)) {
        AddExcludeDirItem(path);
    }
}

void FileWindow::addItem(QStandardItemModel* model, const QString& path) {
    auto* item = new QStandardItem(QIcon(QDir(in_.IconDir).filePath(QStringLiteral("folder.png"))), path);
    // remove finds the stored entry by the row's text; a text edited in place would no longer
    // match it.
    item->setEditable(false);
    // The model takes ownership of the item.
    model->appendRow(item);
}

void FileWindow::AddCommonDirItem(const QString& path) {
    addItem(commonModel_, path);
}

void FileWindow::AddExcludeDirItem(const QString& path) {
    addItem(excludeModel_, path);
}

void FileWindow::onClickedCreate() {
    create(kCommonKey, commonModel_);
}

void FileWindow::onClickedCreateExclude() {
    create(kExcludeKey, excludeModel_);
}

// The checks look only at the list stored under this key, so the same folder may stand in both the
// common and the excluded list.
void FileWindow::create(const QString& key, QStandardItemModel* model) {
    QStringList list = in_.mysetting_dict->getList(key);
    const QString chosen = chooseFolder(QStringLiteral("选择文件夹"), in_.CurPath);
    // A cancelled dialog returns an empty path and ends here, before anything is compared or
    // stored.
    if (chosen.trimmed().isEmpty()) {
        hint(this, QStringLiteral("没有选择文件夹！"));
        return;
    }
    // Brings the path to one spelling before it is compared and stored: on Windows "D:/a/../b/"
    // becomes "D:\b".
    const QString path = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(chosen).absoluteFilePath()));
    // The same folder under another spelling (a link to it, say) counts as the same entry.
    if (list.contains(path) || qutils::contains_same_path(path, list)) {
        hint(this, QStringLiteral("此文件夹已经存在！"));
        return;
    }
    // This check and the next keep a list free of nested folders: with "D:\a" stored, "D:\a\b" is
    // refused here; with "D:\a\b" stored, "D:\a" is refused below until the subfolder is removed.
    const QStringList parents = qutils::getparentlist(path, list);
    if (!parents.isEmpty()) {
        hint(this, QStringLiteral("此文件夹已经包含！\n") + parents.join(QLatin1Char('\n')));
        return;
    }
    const QStringList children = qutils::getsublist(path, list);
    if (!children.isEmpty()) {
        hint(this, QStringLiteral("请先删除此文件夹下的子目录！\n") + children.join(QLatin1Char('\n')));
        return;
    }
    list.append(path);
    try {
        in_.mysetting_dict->setValue(key, list);
    } catch (const qutils::SettingError& e) {
        // Returning here skips addItem, so no row appears for a folder that was not stored.
        hint(this,
             QStringLiteral("无法保存目录（%1）：%2").arg(QString::fromStdString(e.reasonText()), path));
        return;
    }
    addItem(model, path);
}

void FileWindow::onClickedDel() {
    remove(kCommonKey, child->listView_common, commonModel_);
}

void FileWindow::onClickedDelExclude() {
    remove(kExcludeKey, child->listView_exclude, excludeModel_);
}

void FileWindow::remove(const QString& key, QListView* view, QStandardItemModel* model) {
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    // No selection and a selection of several rows are both refused; one call removes one entry.
    if (selected.size() != 1) {
        caution(this, QStringLiteral("请选中一项进行删除！"));
        return;
    }
    const int row = selected.first().row();
    const QString text = model->item(row)->text();
    QStringList list = in_.mysetting_dict->getList(key);
    // Drops the first equal entry. If the path is no longer in the store, the list is written back
    // unchanged and the row still goes.
    list.removeOne(text);
    try {
        in_.mysetting_dict->setValue(key, list);
    } catch (const qutils::SettingError& e) {
        hint(this,
             QStringLiteral("无法保存目录（%1）：%2").arg(QString::fromStdString(e.reasonText()), text));
        return;
    }
    model->removeRow(row);
}

void FileWindow::onClickedOk() {
    const QModelIndexList selected = child->listView_common->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        caution(this, QStringLiteral("请至少选中一项！"));
        return;
    }
    QStringList paths;
    // Rows "D:\a" and "E:\b" are sent as the single text "D:\a|E:\b", the form in which the folder
    // field holds several folders.
    for (const QModelIndex& index : selected) {
        paths << index.data().toString();
    }
    // The queue is optional; without one the window simply closes.
    if (in_.queue != nullptr) {
        in_.queue->post(QStringLiteral("_common_dir"), {paths.join(QLatin1Char('|'))});
    }
    close();
}
