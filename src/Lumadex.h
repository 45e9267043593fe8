// The main window: the hub of the running program. It builds the layout, owns the UI message queue
// through which every background thread reaches the widgets and drains it every 150 ms, validates and
// starts searches, turns clicks on results into preview loads, hides to the tray instead of closing,
// opens the dialogs and carries out exit and restart.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "qutils/filerow.h"
#include "qutils/logger.h"
#include "qutils/settingstore.h"
#include "qutils/uiqueue.h"
#include "ui_MainWindow.h"

class RelayUpdateThread;
class QCloseEvent;
class QUdpSocket;
class QModelIndex;
class QWidget;

namespace qutils {
class SearchThread;
class TrayThread;
}  // namespace qutils

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // icon: the tray icon file (LogoPath); title: the tray hover text ("Luma Dex 1.0.0.2");
    // socket: the bound relay socket, handed on to the start-up worker (which takes ownership), or
    // nullptr for a window without a start-up worker (the caller then hands the store over with
    // InitSettingDateBase itself);
    // CurPath: the program folder (icon/, HELP.md); DirPath: the folder to preselect, or empty;
    // Name_: the display name; Name: the program name; ExePath: the command that starts the program.
    // Everything the program writes (settings.ini, logs/) goes to qutils::paths::dataDir().
    MainWindow(const QString& icon, const QString& title, QUdpSocket* socket, const QString& Version,
               const QString& UpdateUrl, const QString& CurPath, const QString& DirPath, const QString& Name_,
               const QString& Name, const QString& LogoPath, const QString& ExePath,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // What the dialogs take from their parent window.
    QString CurPath;   // program folder
    QString DataPath;  // data folder: setting.db, settings.ini, logs/, .temp/, .errortemp/
    QString IconDir;
    QString LogDir;
    QString HelpPath;
    QString SettingPath;
    QString LnkPath;
    QString LnkPath2;
    QString Version;
    QString UpdateUrl;
    QString DirPath;
    QString Name_;
    QString Name;
    QString LogoPath;
    QString ExePath;
    qutils::UiQueue* queue = nullptr;
    qutils::IconDict IconDict;
    std::shared_ptr<qutils::Logger> logger;
    qutils::SettingStorePtr mysetting_dict;  // null until the start-up worker hands it over
    QVariantMap SearchInfoDict;
    QString SearchInfo;
    QString Tips;
    QString textEdit_keywords_text;  // keyword of the last search started
    bool isMax = false;

    Ui_MainWindow ui;

    // Rebuilds the type selector from the store (the custom types dialog calls it when it closes).
    void InitComboBox(const qutils::SettingStorePtr& store);
    qutils::SearchThread* searchThread() const;
    bool isSearchRunning() const;

    // How long the current row of a result view must stay before the preview loads it: holding an
    // arrow key down does not load every row it passes.
    static constexpr int kPreviewDelayMs = 250;

    // The search information text built from a record of the nine keys.
    static QString SearchInfoText(const QVariantMap& info);
    // The tips shown in the preview whenever no file is shown; `cacheDir` is where the text cache lives,
    // `cacheBesideProgram` whether that is inside the program folder (the portable layout).
    static QString TipsText(const QString& cacheDir, bool cacheBesideProgram);
    // The arguments of the process a restart starts: the current ones with argument 0 replaced by
    // the program's path.
    static QStringList restartArguments(const QStringList& current, const QString& exePath);

    // The dialogs the main window opens.
    enum class Dialog { Setting, File, CustomType, Index, Help, Update };

    // How the process is left at exit and restart; tests replace it (default: quit the event loop,
    // which ends main with status 0).
    std::function<void(int)> exitProcess;

  public slots:
    void InitSettingDateBase(const qutils::SettingStorePtr& store);
    void UpdateUi();
    void UpdateSearchInfo(const QVariantMap& info);
    void UpdateDir(const QString& dir);
    void onClickedShow(bool close = false);
    void onClickedExit();
    void ProgramExit();
    void onClickedRestart();
    void onClickedSearch();
    void SearchStartUi();
    void SearchStopUi();
    void SearchComplete();
    void onClickedZoomIn();
    void onClickedZoomOut();
    void onClickedShowErrorListView();
    void onClickedShowAllListView();
    void onClickedShowSearchInfo();
    void onClickedTableView(const QModelIndex& index);
    void onClickedListView(const QModelIndex& index);
    void onClickedListView_(const QModelIndex& index);
    void onClickedUpdate();
    void onClickedShowSettingWindow();
    void onClickedHelpWindow();
    void onClickedIndexWindow();
    void onClickedFileWindow();
    void onClickedCustomTypeWindow();
    void saveSettingIni();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Init();
    void InitIconDict();
    void InitSearchInfoDict();
    void UpdateSearchInfo_();
    void InitTrayIcon();
    void InitLogger();
    void InitGeometry();
    void InitRelayUpdate(QUdpSocket* socket);
    // The tray host appeared or went away (a host may start after the program, or stop).
    void trayAvailabilityChanged(bool available);
    void bringBack();
    QWidget* createDialog(Dialog which);
    void openDialog(Dialog which);
    // Puts a new secondary window centred over this window, on its screen, a little down and to the
    // right of the one opened before it while that one is still open.
    void placeDialog(QWidget* dialog);
    // The current row of a result view changed (keyboard or click): the preview follows after
    // kPreviewDelayMs, unless a click loads it first.
    void currentResultChanged(const QModelIndex& index, int view);
    void loadResult(const QModelIndex& index, int view);
    // Handed to the settings window: the stored type catalogue changed under the type selector.
    void typesChanged();

    QString trayIcon_;
    QString trayTitle_;
    QTimer uiTimer_;
    QTimer previewTimer_;
    QPersistentModelIndex pendingPreview_;
    int pendingView_ = 0;
    bool fromCurrentRow_ = false;  // the load being posted follows the current row, not a click
    QList<QPointer<QWidget>> openDialogs_;
    std::unique_ptr<qutils::UiQueue> ownQueue_;
    std::unique_ptr<QSettings> SettingsIni;
    QPointer<qutils::SearchThread> search_thread;
    qutils::TrayThread* backend_thread = nullptr;
    RelayUpdateThread* relay_thread = nullptr;
};
