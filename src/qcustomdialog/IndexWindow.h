// The index builder ("建立索引"): runs the search worker without a keyword over the chosen folders and
// types, so that later searches find the texts already in the cache. It has its own message queue and
// its own 150 ms drain, independent of the main window's, and shows the worker's lines in a browser.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "qutils/filerow.h"
#include "qutils/settingstore.h"

class Ui_IndexWindow;
class QCloseEvent;

namespace qutils {
class Logger;
class SearchThread;
class UiQueue;
}  // namespace qutils

class IndexWindow : public QMainWindow {
    Q_OBJECT
  public:
    // What the window takes from the main window.
    struct Inputs {
        QString DataPath;  // the data folder: the worker's .temp and .errortemp live there
        QString IconDir;   // pictures of the type selector
        qutils::IconDict IconDict;
        std::shared_ptr<qutils::Logger> logger;
        qutils::SettingStorePtr mysetting_dict;  // may be null: the worker then uses the defaults
    };

    explicit IndexWindow(const Inputs& inputs, QWidget* parent = nullptr);
    ~IndexWindow() override;

    std::unique_ptr<Ui_IndexWindow> child;

    // Whether a worker exists and its thread runs.
    bool isRunning() const;
    // The current worker (null before the first start and after the window let it go).
    qutils::SearchThread* searchThread() const { return search_thread; }
    // The folders a folder text names: the devices for "全部目录", else the "|"-separated pieces.
    // Empty pieces are dropped: an empty path would otherwise stand for the working folder.
    static QStringList folderList(const QString& folderText, const QStringList& devices);
    // A list written as ['a', 'b'] in the start lines.
    static QString bracketed(const QStringList& items);

  public slots:
    void UpdateUi();
    void SearchStartUi();
    void SearchStopUi();
    void SearchComplete();
    void onClickedSearch();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Init();
    void append(const QString& line);
    // Stops a running worker without waiting and lets it finish on its own: the worker, the queue it
    // posts to and the log stay alive until its thread has ended, then the worker is deleted.
    void releaseWorker();

    Inputs in_;
    std::shared_ptr<qutils::UiQueue> queue_;
    qutils::SearchThread* search_thread = nullptr;
    QTimer timer_;
};
