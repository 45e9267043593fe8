// The folder lists window ("目录管理"): the common folders, handed to the main window's folder
// chooser, and the excluded folders, which every search and index run skips. Every addition and
// removal is stored at once; an addition that repeats, lies inside or contains an entry of its list
// is refused.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "qutils/settingstore.h"

class QListView;
class QStandardItemModel;
class Ui_FileWindow;

namespace qutils {
class UiQueue;
}

class FileWindow : public QMainWindow {
    Q_OBJECT
  public:
    // What the window takes from the main window.
    struct Inputs {
        QString CurPath;  // where the folder dialog starts
        QString IconDir;  // folder.png for the items
        qutils::SettingStorePtr mysetting_dict;
        qutils::UiQueue* queue = nullptr;  // receives `_common_dir`
    };

    explicit FileWindow(const Inputs& inputs, QWidget* parent = nullptr);
    ~FileWindow() override;

    std::unique_ptr<Ui_FileWindow> child;

    // Asks the user for a folder: (caption, start folder) -> the chosen path, empty when cancelled.
    // A modal file dialog by default; tests put an answer in its place.
    std::function<QString(const QString&, const QString&)> chooseFolder;

    void AddCommonDirItem(const QString& path);
    void AddExcludeDirItem(const QString& path);

  public slots:
    void onClickedCreate();
    void onClickedCreateExclude();
    void onClickedDel();
    void onClickedDelExclude();
    void onClickedOk();

  private:
    void Init();
    void create(const QString& key, QStandardItemModel* model);
    void remove(const QString& key, QListView* view, QStandardItemModel* model);
    void addItem(QStandardItemModel* model, const QString& path);

    Inputs in_;
    QStandardItemModel* commonModel_ = nullptr;
    QStandardItemModel* excludeModel_ = nullptr;
};
