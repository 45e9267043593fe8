#include "Lumadex.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QUdpSocket>
#include <algorithm>
#include <exception>

#include "RelayUpdateThread.h"
#include "platform/shell.h"
#include "qcombocheckbox/QComboCheckBox.h"
#include "qcombodirbox/QComboDirBox.h"
#include "qcustomdialog/CustomTypeWindow.h"
#include "qcustomdialog/FileWindow.h"
#include "qcustomdialog/HelpWindow.h"
#include "qcustomdialog/IndexWindow.h"
#include "qcustomdialog/SettingWindow.h"
#include "qcustomdialog/UpdateWindow.h"
#include "qfilelistview/QFileListView.h"
#include "qfiletableview/FileModel.h"
#include "qfiletableview/QFileTableView.h"
#include "qloadingprogressbar/QLoadingProgressBar.h"
#include "qtextframe/QTextFrame.h"
#include "qutils/accessibility.h"
#include "qutils/messagebox.h"
#include "qutils/paths.h"
#include "qutils/searchthread.h"
#include "qutils/traythread.h"
#include "qutils/util.h"

namespace {

const QString kAllDirs = QStringLiteral("全部目录");

QString joinPath(const QString& dir, const QString& name) {
    return QDir(dir).absoluteFilePath(name);
}

// The result views a current row can be in.
enum ResultView { TableView = 0, ErrorList = 1, AllList = 2 };

}  // namespace

MainWindow::MainWindow(const QString& icon, const QString& title, QUdpSocket* socket, const QString& Version,
                       const QString& UpdateUrl, const QString& CurPath, const QString& DirPath,
                       const QString& Name_, const QString& Name, const QString& LogoPath,
                       const QString& ExePath, QWidget* parent)
    : QMainWindow(parent),
      CurPath(QDir(CurPath).absolutePath()),
      Version(Version),
      UpdateUrl(UpdateUrl),
      DirPath(DirPath),
      Name_(Name_),
      Name(Name),
      LogoPath(LogoPath),
      ExePath(ExePath),
      trayIcon_(icon),
      trayTitle_(title) {
    // The tool-bar images live in a static library; register them before the layout asks for them.
    Q_INIT_RESOURCE(icon_rc);
    qRegisterMetaType<qutils::SettingStorePtr>("qutils::SettingStorePtr");

    // 1. Paths, queue, settings.ini, the empty records and the tips.
    DataPath = qutils::paths::dataDir();
    IconDir = joinPath(this->CurPath, QStringLiteral("icon"));
    LogDir = joinPath(DataPath, QStringLiteral("logs"));
    HelpPath = joinPath(this->CurPath, QStringLiteral("HELP.md"));
    SettingPath = joinPath(DataPath, QStringLiteral("setting.db"));
    LnkPath = QString::fromStdString(platform::user_shortcut_path(Name_.toStdString()));
    LnkPath2 =
        QString::fromStdString(platform::all_users_shortcut_path(Name_.toStdString(), Name.toStdString()));
    isMax = false;
    ownQueue_ = std::make_unique<qutils::UiQueue>();
    queue = ownQueue_.get();
    SettingsIni =
        std::make_unique<QSettings>(joinPath(DataPath, QStringLiteral("settings.ini")), QSettings::IniFormat);
    Tips = TipsText(joinPath(DataPath, QStringLiteral(".temp")), DataPath == this->CurPath);
    exitProcess = [](int code) { QCoreApplication::exit(code); };

    // 2. The layout; nothing is usable until the settings store arrives.
    ui.setupUi(this);
    qutils::exposeObjectNames(this);
    ui.frame->setEnabled(false);

    Init();
    InitIconDict();
    InitSearchInfoDict();
    InitTrayIcon();
    InitLogger();
    InitGeometry();
    InitRelayUpdate(socket);
}

MainWindow::~MainWindow() {
    uiTimer_.stop();
    // A running search is told to stop; its destructor waits for it to end.
    delete search_thread.data();
}

qutils::SearchThread* MainWindow::searchThread() const {
    return search_thread.data();
}

bool MainWindow::isSearchRunning() const {
    return search_thread && search_thread->isRunning();
}

// ---- construction steps ---------------------------------------------------------------------------

void MainWindow::Init() {
    if (!DirPath.isEmpty()) {
        ui.comboBox_dir->setCurrentText(DirPath);
    }
    for (int i = 0; i < ui.splitter->count(); ++i) {
        ui.splitter->setCollapsible(i, false);
    }
    for (int i = 0; i < ui.splitter_2->count(); ++i) {
        ui.splitter_2->setCollapsible(i, false);
    }
    ui.textframe->setReadOnly(true);
    ui.frame_center_left->hide();
    ui.progressBar->stop();
    ui.progressBar->hide();
    ui.tableView->horizontalHeader()->setSortIndicatorShown(false);
    const int widths[] = {300, 75, 700, 150};
    for (int column = 0; column < 4; ++column) {
        ui.tableView->setColumnWidth(column, widths[column]);
    }

    connect(ui.search_button, &QPushButton::clicked, this, &MainWindow::onClickedSearch);
    connect(ui.textEdit_keywords, &QLineEdit::returnPressed, this, &MainWindow::onClickedSearch);
    connect(ui.scale_up_button, &QToolButton::clicked, this, &MainWindow::onClickedZoomIn);
    connect(ui.scale_down_button, &QToolButton::clicked, this, &MainWindow::onClickedZoomOut);
    connect(ui.update_button, &QToolButton::clicked, this, &MainWindow::onClickedUpdate);
    connect(ui.show_error_button, &QPushButton::clicked, this, &MainWindow::onClickedShowErrorListView);
    connect(ui.show_all_button, &QToolButton::clicked, this, &MainWindow::onClickedShowAllListView);
    connect(ui.setting_button, &QToolButton::clicked, this, &MainWindow::onClickedShowSettingWindow);
    connect(ui.help_button, &QToolButton::clicked, this, &MainWindow::onClickedHelpWindow);
    connect(ui.index_button, &QToolButton::clicked, this, &MainWindow::onClickedIndexWindow);
    connect(ui.common_dir_button, &QToolButton::clicked, this, &MainWindow::onClickedFileWindow);
    connect(ui.tableView, &QAbstractItemView::clicked, this, &MainWindow::onClickedTableView);
    connect(ui.listView_error, &QAbstractItemView::clicked, this, &MainWindow::onClickedListView);
    connect(ui.listView_all, &QAbstractItemView::clicked, this, &MainWindow::onClickedListView_);
    // The current row drives the preview as a click does, so that the results can be read by keyboard.
    connect(ui.tableView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) { currentResultChanged(index, TableView); });
    connect(ui.listView_error->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) { currentResultChanged(index, ErrorList); });
    connect(ui.listView_all->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& index) { currentResultChanged(index, AllList); });
    previewTimer_.setSingleShot(true);
    previewTimer_.setInterval(kPreviewDelayMs);
    connect(&previewTimer_, &QTimer::timeout, this, [this] {
        if (pendingPreview_.isValid()) {
            loadResult(pendingPreview_, pendingView_);
        }
    });
    // Esc stops a running search, as the stop button does (with its question).
    auto* stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopKey->setContext(Qt::WindowShortcut);
    connect(stopKey, &QShortcut::activated, this, [this] {
        if (isSearchRunning() && ui.search_button->isEnabled()) {
            onClickedSearch();
        }
    });
    connect(ui.top_lable, &QClickableLabel::clicked, this, &MainWindow::onClickedShowSearchInfo);
    connect(ui.types_button, &QToolButton::clicked, this, &MainWindow::onClickedCustomTypeWindow);
    // The selector's own "自定义文件类型" row has already saved and cleared the ticks.
    connect(ui.comboBox_type, &QComboCheckBox::customTypesRequested, this,
            [this] { openDialog(Dialog::CustomType); });

    uiTimer_.setInterval(150);
    connect(&uiTimer_, &QTimer::timeout, this, &MainWindow::UpdateUi);
    uiTimer_.start();
}

void MainWindow::InitIconDict() {
    static const char* const kIcons[][2] = {
        {"doc", "doc.png"},   {"docx", "docx.png"},   {"xls", "xls.png"},   {"xlsx", "xlsx.png"},
        {"ppt", "ppt.png"},   {"pptx", "pptx.png"},   {"pdf", "pdf.png"},   {"txt", "txt.png"},
        {"epub", "epub.png"}, {"mobi", "mobi.png"},   {"et", "et.png"},     {"wps", "wps.png"},
        {"psd", "psd.png"},   {"png", "png.png"},     {"jpg", "jpg.png"},   {"jpeg", "jpg.png"},
        {"tiff", "tiff.png"}, {"raw", "raw.png"},     {"bmp", "bmp.png"},   {"image", "image.png"},
        {"md", "md.png"},     {"markdown", "md.png"}, {"conf", "conf.png"}, {"yaml", "yaml.png"},
        {"json", "json.png"}, {"srt", "srt.png"},
    };
    // The kinds added to the catalogue after the first version.
    static const char* const kAddedIcons[][2] = {
        {"zip", "archive.png"}, {"rar", "archive.png"}, {"7z", "archive.png"}, {"tar", "archive.png"},
        {"gz", "archive.png"},  {"tgz", "archive.png"}, {"ofd", "ofd.png"},    {"odt", "odf.png"},
        {"ods", "odf.png"},     {"odp", "odf.png"},     {"rtf", "rtf.png"},    {"mht", "mht.png"},
        {"mhtml", "mht.png"},   {"chm", "chm.png"},
    };
    IconDict.clear();
    for (const auto& entry : kIcons) {
        const QString file = joinPath(IconDir, QString::fromLatin1(entry[1]));
        IconDict.insert(QStringLiteral("icon_") + QString::fromLatin1(entry[0]), QIcon(file));
    }
    for (const auto& entry : kAddedIcons) {
        const QString file = joinPath(IconDir, QString::fromLatin1(entry[1]));
        IconDict.insert(QStringLiteral("icon_") + QString::fromLatin1(entry[0]), QIcon(file));
    }
}

void MainWindow::InitSearchInfoDict() {
    SearchInfoDict = QVariantMap{
        {QStringLiteral("start_time"), QString()},
        {QStringLiteral("types"), QString()},
        {QStringLiteral("limited"), QString()},
        {QStringLiteral("dirs"), QString()},
        {QStringLiteral("exclude"), QString()},
        {QStringLiteral("all"), 0},
        {QStringLiteral("selected"), 0},
        {QStringLiteral("haskey"), 0},
        {QStringLiteral("error"), 0},
    };
    UpdateSearchInfo_();
}

void MainWindow::InitTrayIcon() {
    backend_thread = new qutils::TrayThread(trayIcon_, trayTitle_, this, CurPath);
    connect(backend_thread, &qutils::TrayThread::setting, this, &MainWindow::onClickedShowSettingWindow);
    connect(backend_thread, &qutils::TrayThread::show, this, [this] { onClickedShow(true); });
    connect(backend_thread, &qutils::TrayThread::help, this, &MainWindow::onClickedHelpWindow);
    connect(backend_thread, &qutils::TrayThread::exit, this, &MainWindow::onClickedExit);
    connect(backend_thread, &qutils::TrayThread::update, this, &MainWindow::onClickedUpdate);
    connect(backend_thread, &qutils::TrayThread::restart, this, &MainWindow::onClickedRestart);
    connect(backend_thread, &qutils::TrayThread::availabilityChanged, this,
            &MainWindow::trayAvailabilityChanged);
    backend_thread->start();
}

void MainWindow::trayAvailabilityChanged(bool available) {
    if (available) {
        LOG_INFO(logger, QStringLiteral("系统托盘已出现，关闭窗口时将隐藏到托盘"));
        return;
    }
    LOG_INFO(logger, QStringLiteral("系统托盘已消失（%1），关闭窗口时将最小化窗口")
                         .arg(backend_thread->unavailableReason()));
    // A window hidden to the icon would have no way back: it becomes an ordinary minimised window.
    if (windowType() == Qt::SplashScreen) {
        setWindowFlags(Qt::Window);
        showMinimized();
    }
}

void MainWindow::InitLogger() {
    logger = std::make_shared<qutils::Logger>(LogDir);
    LOG_INFO(logger, QStringLiteral("程序目录：%1").arg(CurPath));
    LOG_INFO(logger, QStringLiteral("数据目录：%1（%2）").arg(DataPath, qutils::paths::dataDirReason()));
    if (!backend_thread->isAvailable()) {
        LOG_INFO(logger, QStringLiteral("没有可用的系统托盘（%1），关闭窗口时将最小化窗口")
                             .arg(backend_thread->unavailableReason()));
    }
}

void MainWindow::InitGeometry() {
    if (QFileInfo::exists(SettingsIni->fileName())) {
        QSettings& ini = *SettingsIni;
        restoreGeometry(ini.value(QStringLiteral("geometry"), saveGeometry()).toByteArray());
        restoreState(ini.value(QStringLiteral("state"), saveState()).toByteArray());
        ui.splitter->restoreGeometry(
            ini.value(QStringLiteral("splitter_geometry"), ui.splitter->saveGeometry()).toByteArray());
        ui.splitter->restoreState(
            ini.value(QStringLiteral("splitter_state"), ui.splitter->saveState()).toByteArray());
        ui.splitter_2->restoreGeometry(
            ini.value(QStringLiteral("splitter_2_geometry"), ui.splitter_2->saveGeometry()).toByteArray());
        ui.splitter_2->restoreState(
            ini.value(QStringLiteral("splitter_2_state"), ui.splitter_2->saveState()).toByteArray());
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QSize size = screen->size();
    const int width = static_cast<int>(size.width() * 9.0 / 10.0);
    const int height = static_cast<int>(size.height() * 6.0 / 7.0);
    resize(width, height);
    move((size.width() - width) / 2, (size.height() - height) / 2);
}

void MainWindow::InitRelayUpdate(QUdpSocket* socket) {
    if (socket == nullptr) {
        LOG_INFO(logger, QStringLiteral("没有中继端口，不启动启动线程"));
        return;
    }
    relay_thread = new RelayUpdateThread(socket, SettingPath, Name, Name_, LogoPath, ExePath, IconDir, this);
    connect(relay_thread, &RelayUpdateThread::DateBaseCompleted, this, &MainWindow::InitSettingDateBase);
    connect(relay_thread, &RelayUpdateThread::DirAccepted, this, &MainWindow::UpdateDir);
    connect(relay_thread, &RelayUpdateThread::ExitAccepted, this, &MainWindow::ProgramExit);
    relay_thread->start();
}

// ---- the settings store -----------------------------------------------------------------------------

void MainWindow::InitSettingDateBase(const qutils::SettingStorePtr& store) {
    if (!store) {
        // The start-up worker has already said why. A window without settings could only sit there
        // disabled: the program ends instead.
        ui.bottom_lable->setText(QStringLiteral("设置数据库无法打开，请检查 %1").arg(SettingPath));
        LOG_INFO(logger, QStringLiteral("设置数据库无法使用，程序退出：%1").arg(SettingPath));
        ProgramExit();
        return;
    }
    try {
        ui.textframe->Init(store->getInt(QStringLiteral("_fontsize")),
                           store->getString(QStringLiteral("_fontfamily")),
                           store->getBool(QStringLiteral("_linewrap")),
                           store->getBool(QStringLiteral("_linenumber")), store.get());
        ui.comboBox_type->InitComboBox(store);
        if (store->getBool(QStringLiteral("_desktop")) && !QFileInfo::exists(LnkPath) &&
            !QFileInfo::exists(LnkPath2)) {
            LOG_INFO(logger, QStringLiteral("桌面没有创建快捷方式,准备创建"));
            const platform::ShellResult made = platform::create_shortcut(
                ExePath.toStdString(), Name_.toStdString(),
                QStringLiteral("一个开源的、本地的、安全的、支持全文检索的搜索器。").toStdString(),
                LogoPath.toStdString());
            if (!made.message.empty()) {
                LOG_INFO(logger, QString::fromStdString(made.message));
            }
        }
        const QString lastDir = store->getString(QStringLiteral("_last_dir"));
        if (store->getBool(QStringLiteral("_last_dir_flag")) && !lastDir.trimmed().isEmpty()) {
            ui.comboBox_dir->setCurrentText(lastDir);
        }
    } catch (const std::exception& e) {
        // The worker read the whole store when it opened it, so this is a store that went bad (or was
        // locked by another process) since: never go on with a window half set up.
        const QString why = QString::fromStdString(e.what());
        LOG_INFO(logger, QStringLiteral("读取设置失败，程序退出：%1").arg(why));
        const auto* settingError = dynamic_cast<const qutils::SettingError*>(&e);
        const QString reason = QString::fromStdString(settingError != nullptr ? settingError->reasonText()
                                                                              : std::string("文件已损坏"));
        qutils::MessageBoxes::system(QStringLiteral("无法读取设置文件（%1）：\n%2\n\n程序将退出。")
                                         .arg(reason, QDir::toNativeSeparators(SettingPath)));
        ProgramExit();
        return;
    }
    mysetting_dict = store;
    ui.textframe->setText(Tips);
    ui.frame->setEnabled(true);
    // Typing a keyword is the first thing to do: no Tab through the tool bar to get there.
    ui.textEdit_keywords->setFocus(Qt::OtherFocusReason);
}

void MainWindow::InitComboBox(const qutils::SettingStorePtr& store) {
    ui.comboBox_type->InitComboBox(store);
}

// ---- the UI message queue ---------------------------------------------------------------------------

void MainWindow::UpdateUi() {
    if (queue->isEmpty()) {
        return;
    }
    const QList<qutils::UiMessage> messages = queue->drain();
    for (const qutils::UiMessage& message : messages) {
        const QString& kind = message.kind;
        const QVariantList& payload = message.payload;
        const QVariant first = payload.value(0);
        if (kind == QLatin1String("error")) {
            if (first.canConvert<qutils::ListItem>()) {
                ui.listView_error->appendItem(first.value<qutils::ListItem>());
            }
        } else if (kind == QLatin1String("all")) {
            if (first.canConvert<qutils::ListItem>()) {
                ui.listView_all->appendItem(first.value<qutils::ListItem>());
            }
        } else if (kind == QLatin1String("trigger")) {
            if (first.canConvert<qutils::FileRow>()) {
                ui.tableView->tableModel()->append_data(first.value<qutils::FileRow>());
            }
        } else if (kind == QLatin1String("completed")) {
            SearchComplete();
        } else if (kind == QLatin1String("update_top_lable")) {
            ui.top_lable->setText(first.toString());
        } else if (kind == QLatin1String("update_search_info")) {
            UpdateSearchInfo(first.toMap());
        } else if (kind == QLatin1String("loading")) {
            // The path as shown, whether it is an error row, and the path as the file system's bytes.
            const QString path = first.toString();
            const bool isError = payload.value(1).toBool();
            const std::string native = payload.value(2).toByteArray().toStdString();
            if (payload.value(3).toBool() && ui.textframe->isSearchRunning()) {
                // A row reached by keyboard while the last one is still loading waits for it, rather
                // than asking the user to wait; the next drain tries again.
                queue->post(kind, payload);
                continue;
            }
            ui.bottom_lable->setText(path);
            // Read at every preview, so that a changed setting applies to the next one; a store that
            // cannot be read shows no recognised text.
            bool recognised = false;
            try {
                recognised = mysetting_dict && mysetting_dict->getBool(QStringLiteral("_ocr"));
            } catch (const std::exception& e) {
                LOG_INFO(logger, QStringLiteral("无法读取设置 _ocr：%1").arg(QString::fromUtf8(e.what())));
            }
            ui.textframe->setShowRecognised(recognised);
            ui.textframe->Search(true, DataPath, path, textEdit_keywords_text, isError, native);
        } else if (kind == QLatin1String("_show_all")) {
            if (!first.toBool() && ui.frame_center_left->isVisible()) {
                ui.frame_center_left->hide();
            }
        } else if (kind == QLatin1String("_common_dir")) {
            ui.comboBox_dir->setCurrentText(first.toString());
        }
        // "append_text" and unknown kinds are ignored.
    }
}

// ---- the search information -------------------------------------------------------------------------

QString MainWindow::SearchInfoText(const QVariantMap& info) {
    const auto text = [&info](const char* key) { return info.value(QString::fromLatin1(key)).toString(); };
    const auto count = [&info](const char* key) {
        return QString::number(info.value(QString::fromLatin1(key)).toLongLong());
    };
    const QStringList segments = {
        QStringLiteral("开始时间：%1\t\t\t").arg(text("start_time")),
        QStringLiteral("搜索类型：%1\t\t\t").arg(text("types")),
        QStringLiteral("文件限制：%1\t\t\t").arg(text("limited")),
        QStringLiteral("搜索目录：\n%1\t\t\t").arg(text("dirs")),
        QStringLiteral("忽略目录：\n%1\t\t\t").arg(text("exclude")),
        QStringLiteral("共搜索文件：%1个，满足搜索条件的文件：%2个\t\t\t")
            .arg(count("all"), count("selected")),
        QStringLiteral("其中：包含关键词的文件：%1个，处理出错的文件：%2个\t\t\t")
            .arg(count("haskey"), count("error")),
    };
    return segments.join(QStringLiteral("\n\n"));
}

void MainWindow::UpdateSearchInfo_() {
    SearchInfo = SearchInfoText(SearchInfoDict);
}

void MainWindow::UpdateSearchInfo(const QVariantMap& info) {
    for (auto it = info.constBegin(); it != info.constEnd(); ++it) {
        if (SearchInfoDict.contains(it.key())) {
            SearchInfoDict.insert(it.key(), it.value());
        }
    }
    UpdateSearchInfo_();
}

QString MainWindow::TipsText(const QString& cacheDir, bool cacheBesideProgram) {
    // The fifth tip tells where the cache is; it sits beside the program only in the portable layout.
    const QString tip5 =
        cacheBesideProgram
            ? QStringLiteral(
                  "5. "
                  "更新版本时，不用重新建立索引，直接将上一版本安装目录下."
                  "temp文件夹复制到本版本的安装目录下。")
            : QStringLiteral("5. 更新版本时，不用重新建立索引：索引缓存保存在 %1 ，新版本会直接使用它。")
                  .arg(QDir::toNativeSeparators(cacheDir));
    return QStringList{
        QStringLiteral("使用提示："),
        QStringLiteral(
            "1. 请尽量选择具体的文件夹进行搜索，不要直接搜索整个磁盘：读取整个磁盘的目录结构非常慢。"),
        QStringLiteral("2. 利用空闲时间，提前建立索引缓存，第一次搜索某目录速度很慢，但是下次搜索将会很快。"),
        QStringLiteral("3. 在搜索时，必须退出word、excel等文档，因为搜索中强行关闭Office会影响你的文档。"),
        QStringLiteral("4. 点击右上角“搜索就绪”或者“搜索进度”，可以查看搜索信息。"),
        tip5,
    }
        .join(QStringLiteral("\n\n"));
}

// ---- searching --------------------------------------------------------------------------------------

void MainWindow::onClickedSearch() {
    if (isSearchRunning()) {
        const auto answer = qutils::MessageBoxes::information(this, QStringLiteral("注意"),
                                                              QStringLiteral("是否要停止搜索？"),
                                                              QMessageBox::Yes | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            LOG_INFO(logger, QStringLiteral("开始停止搜索线程"));
            search_thread->stop();
        }
        return;
    }
    if (!mysetting_dict) {
        return;  // the window is disabled until the store arrives; Return in the keyword box too
    }

    const QString dirText = ui.comboBox_dir->text();
    const QString keyword = ui.textEdit_keywords->text();
    const QString typeText = ui.comboBox_type->text();
    const QStringList types = typeText.split(QLatin1Char(';'), Qt::SkipEmptyParts);

    const auto refuse = [this](const QString& message, const QString& logText) {
        ui.bottom_lable->setText(message);
        qutils::MessageBoxes::information(this, QStringLiteral("提示"), message, QMessageBox::Ok);
        LOG_INFO(logger, logText);
    };
    if (dirText.isEmpty()) {
        refuse(QStringLiteral("请先选择文件夹！"), QStringLiteral("文件夹为空"));
        return;
    }
    if (keyword.trimmed().isEmpty()) {
        refuse(QStringLiteral("请先输入关键词！"), QStringLiteral("关键词为空"));
        return;
    }
    if (typeText.isEmpty()) {
        refuse(QStringLiteral("请先指定文件类型！"), QStringLiteral("文件类型为空"));
        return;
    }

    LOG_INFO(logger, QStringLiteral("开启搜索线程"));
    ui.comboBox_type->saveState();
    QStringList exclude;
    int sizeLimit = 100;
    try {
        mysetting_dict->setValue(QStringLiteral("_last_dir"), dirText);
        exclude = mysetting_dict->getList(QStringLiteral("_exclude_dir"));
        sizeLimit = mysetting_dict->getInt(QStringLiteral("_limit_file_size"));
    } catch (const std::exception& e) {
        LOG_INFO(logger, QStringLiteral("读写设置失败：%1").arg(QString::fromStdString(e.what())));
    }

    // An empty piece ("a||b", a trailing "|") names no folder; it is dropped rather than searched as
    // the working folder.
    const QStringList folders = dirText == kAllDirs ? ui.comboBox_dir->get_devices()
                                                    : dirText.split(QLatin1Char('|'), Qt::SkipEmptyParts);

    const QVariantMap info{
        {QStringLiteral("start_time"),
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))},
        {QStringLiteral("types"), types.join(QLatin1Char(' '))},
        {QStringLiteral("limited"), QString::number(sizeLimit) + QLatin1Char('M')},
        {QStringLiteral("dirs"), folders.join(QLatin1Char('\n'))},
        {QStringLiteral("exclude"), exclude.join(QLatin1Char('\n'))},
        {QStringLiteral("all"), 0},
        {QStringLiteral("selected"), 0},
        {QStringLiteral("haskey"), 0},
        {QStringLiteral("error"), 0},
    };
    LOG_INFO(logger, SearchInfoText(info));

    textEdit_keywords_text = keyword;
    // Empty the views before the worker exists. Doing it when its `started` arrives would race with the
    // 150 ms drain: rows the worker posted before that queued call ran would be wiped. Whatever the
    // previous run left in the queue is handled first, so that none of it lands in the new lists.
    UpdateUi();
    previewTimer_.stop();
    pendingPreview_ = QPersistentModelIndex();
    ui.tableView->selectionModel()->clear();
    ui.listView_error->selectionModel()->clear();
    ui.listView_all->selectionModel()->clear();
    ui.tableView->tableModel()->remove_all();
    // The file names come first: a table scrolled sideways by the last search starts at the left.
    ui.tableView->horizontalScrollBar()->setValue(0);
    ui.listView_error->listModel()->clear();
    ui.listView_all->listModel()->clear();
    queue->post(QStringLiteral("update_search_info"), {info});
    if (search_thread) {
        search_thread->deleteLater();  // finished: nothing left to wait for
    }
    auto* worker = new qutils::SearchThread(folders, DataPath, IconDict, types, logger.get(), queue,
                                            mysetting_dict.get(), keyword, this);
    search_thread = worker;
    ui.tableView->setContextSource(DataPath, keyword, worker->modes());
    connect(worker, &QThread::started, this, &MainWindow::SearchStartUi);
    connect(worker, &QThread::finished, this, [this] { queue->post(QStringLiteral("completed"), {1}); });
    connect(worker, &qutils::SearchThread::stoped, this, &MainWindow::SearchStopUi);
    worker->start();
}

void MainWindow::SearchStartUi() {
    // The result views were emptied when the run was started (onClickedSearch); the preview keeps
    // nothing of the last search either.
    ui.textframe->reset(Tips);
    ui.progressBar->start();
    ui.progressBar->show();
    ui.top_lable->setText(QStringLiteral("搜索中"));
    ui.bottom_lable->setText(QStringLiteral("搜索中·····"));
    ui.search_button->setText(QStringLiteral("停止"));
}

void MainWindow::SearchStopUi() {
    ui.search_button->setText(QStringLiteral("停止中···"));
    ui.search_button->setEnabled(false);
}

void MainWindow::SearchComplete() {
    // A `completed` of the previous run that is drained after the next run has started belongs to a
    // finished worker; the running one will post its own.
    if (isSearchRunning()) {
        return;
    }
    ui.search_button->setEnabled(true);
    ui.progressBar->hide();
    ui.progressBar->stop();
    ui.top_lable->setText(QStringLiteral("搜索就绪"));
    ui.bottom_lable->setText(QStringLiteral("搜索完毕!") +
                             qutils::search_summary(ui.tableView->tableModel()->rowCount(),
                                                    ui.listView_error->listModel()->rowCount()));
    ui.search_button->setText(QStringLiteral("搜索"));
    LOG_INFO(logger, QStringLiteral("搜索完成"));
    // Ready for the next keyword, unless the user has gone on to read the results meanwhile.
    QWidget* focus = QApplication::focusWidget();
    const bool reading =
        focus != nullptr && (ui.tableView->isAncestorOf(focus) || focus == ui.tableView ||
                             ui.listView_error->isAncestorOf(focus) || focus == ui.listView_error ||
                             ui.listView_all->isAncestorOf(focus) || focus == ui.listView_all ||
                             ui.textframe->isAncestorOf(focus));
    if (!reading) {
        ui.textEdit_keywords->setFocus(Qt::OtherFocusReason);
    }
    bool remind = false;
    try {
        remind = mysetting_dict && mysetting_dict->getBool(QStringLiteral("_remind"));
    } catch (const std::exception& e) {
        LOG_INFO(logger, QStringLiteral("读取设置失败：%1").arg(QString::fromStdString(e.what())));
    }
    if (remind) {
        backend_thread->ShowToast(QStringLiteral("当前搜索完成"));
    }
}

// ---- result clicks ----------------------------------------------------------------------------------

void MainWindow::currentResultChanged(const QModelIndex& index, int view) {
    if (!index.isValid()) {
        previewTimer_.stop();
        pendingPreview_ = QPersistentModelIndex();
        return;
    }
    pendingPreview_ = index;
    pendingView_ = view;
    previewTimer_.start();
}

void MainWindow::loadResult(const QModelIndex& index, int view) {
    previewTimer_.stop();
    pendingPreview_ = QPersistentModelIndex();
    fromCurrentRow_ = true;
    switch (view) {
        case TableView:
            onClickedTableView(index);
            break;
        case ErrorList:
            onClickedListView(index);
            break;
        default:
            onClickedListView_(index);
            break;
    }
    fromCurrentRow_ = false;
}

void MainWindow::onClickedTableView(const QModelIndex& index) {
    // A click loads at once; the load its row change asked for is not needed any more.
    previewTimer_.stop();
    if (!index.isValid()) {
        return;
    }
    const QString path = index.sibling(index.row(), 2).data(Qt::DisplayRole).toString();
    if (path.isEmpty()) {
        return;
    }
    queue->post(QStringLiteral("loading"),
                {QFileInfo(path).absoluteFilePath(), false,
                 QByteArray::fromStdString(QFileTableView::nativePathAt(index)), fromCurrentRow_});
}

void MainWindow::onClickedListView(const QModelIndex& index) {
    previewTimer_.stop();
    const QString path = QFileListView::pathOfEntry(index.data(Qt::DisplayRole).toString());
    if (!path.isEmpty()) {
        queue->post(
            QStringLiteral("loading"),
            {path, true, QByteArray::fromStdString(QFileListView::nativePathAt(index)), fromCurrentRow_});
    }
}

void MainWindow::onClickedListView_(const QModelIndex& index) {
    previewTimer_.stop();
    const QString path = QFileListView::pathOfEntry(index.data(Qt::DisplayRole).toString());
    if (!path.isEmpty()) {
        queue->post(
            QStringLiteral("loading"),
            {path, false, QByteArray::fromStdString(QFileListView::nativePathAt(index)), fromCurrentRow_});
    }
}

// ---- other slots ------------------------------------------------------------------------------------

void MainWindow::onClickedZoomIn() {
    ui.textframe->zoomIn(1);
}

void MainWindow::onClickedZoomOut() {
    ui.textframe->zoomIn(-1);
}

void MainWindow::onClickedShowErrorListView() {
    ui.listView_error->setVisible(ui.listView_error->isHidden());
}

void MainWindow::onClickedShowAllListView() {
    bool showAll = false;
    try {
        showAll = mysetting_dict && mysetting_dict->getBool(QStringLiteral("_show_all"));
    } catch (const std::exception& e) {
        LOG_INFO(logger, QStringLiteral("读取设置失败：%1").arg(QString::fromStdString(e.what())));
    }
    if (showAll) {
        ui.frame_center_left->setVisible(ui.frame_center_left->isHidden());
        return;
    }
    qutils::MessageBoxes::information(this, QStringLiteral("注意"),
                                      QStringLiteral("当前未开启显示全部文件功能（请在设置中开启）"),
                                      QMessageBox::Ok);
}

void MainWindow::onClickedShowSearchInfo() {
    qutils::MessageBoxes::information(this, QStringLiteral("搜索信息"), SearchInfo, QMessageBox::Ok);
}

// ---- dialogs ----------------------------------------------------------------------------------------

// Constructs the non-modal dialog `which` with this window as its parent (the dialog takes what it
// needs from the window's public members and deletes itself when closed). Returns nullptr for a dialog
// this build does not have yet.
QWidget* MainWindow::createDialog(Dialog which) {
    // The dialogs that read the store need it, and the start-up worker may not have handed it over yet.
    const bool needsStore = which == Dialog::Setting || which == Dialog::File ||
                            which == Dialog::CustomType || which == Dialog::Index;
    if (needsStore && !mysetting_dict) {
        return nullptr;
    }
    switch (which) {
        case Dialog::Setting:
            return new SettingWindow({mysetting_dict, queue, Name, Name_, LogoPath, ExePath, LnkPath,
                                      LnkPath2, [this] { typesChanged(); }},
                                     this);
        case Dialog::File:
            return new FileWindow({CurPath, IconDir, mysetting_dict, queue}, this);
        case Dialog::CustomType:
            return new CustomTypeWindow(
                mysetting_dict, [this](const qutils::SettingStorePtr& store) { InitComboBox(store); }, this);
        case Dialog::Index:
            return new IndexWindow({DataPath, IconDir, IconDict, logger, mysetting_dict}, this);
        case Dialog::Help:
            return new HelpWindow(HelpPath, this, CurPath);
        case Dialog::Update:
            return new UpdateWindow(
                {Version, UpdateUrl, DataPath, joinPath(CurPath, QStringLiteral("cacert.pem")), logger},
                this);
    }
    return nullptr;
}

void MainWindow::openDialog(Dialog which) {
    onClickedShow(false);
    QWidget* dialog = createDialog(which);
    if (dialog == nullptr) {
        LOG_INFO(logger, QStringLiteral("此窗口尚不可用"));
        return;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    qutils::exposeObjectNames(dialog);
    placeDialog(dialog);
    dialog->show();
}

void MainWindow::placeDialog(QWidget* dialog) {
    constexpr int kStep = 24;  // the offset of each window from the one opened before it
    constexpr int kSteps = 8;  // after this many the offsets start again
    int open = 0;
    for (const QPointer<QWidget>& other : openDialogs_) {
        open += other && other->isVisible() ? 1 : 0;
    }
    openDialogs_.erase(std::remove_if(openDialogs_.begin(), openDialogs_.end(),
                                      [](const QPointer<QWidget>& other) { return other.isNull(); }),
                       openDialogs_.end());
    openDialogs_ << dialog;

    QScreen* screen = this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // The window manager's frame is not known before the window is shown: that of this window stands
    // in for it.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(0, 0);
    // Never larger than the screen: a window taller than it could not be moved or closed.
    const QSize size = dialog->size().boundedTo(area.size() - frame);
    dialog->resize(size);
    const QSize outer = size + frame;
    const QRect owner = isVisible() && !isMinimized() ? frameGeometry() : area;
    const int shift = kStep * (open % kSteps);
    QPoint topLeft = owner.center() - QPoint(outer.width() / 2, outer.height() / 2) + QPoint(shift, shift);
    topLeft.setX(std::max(area.left(), std::min(topLeft.x(), area.right() + 1 - outer.width())));
    topLeft.setY(std::max(area.top(), std::min(topLeft.y(), area.bottom() + 1 - outer.height())));
    dialog->move(topLeft);
}

void MainWindow::typesChanged() {
    // The ticks the user made in the selector are kept; the catalogue's entries are the store's.
    ui.comboBox_type->saveState();
    ui.comboBox_type->InitComboBox(mysetting_dict);
}

void MainWindow::onClickedUpdate() {
    openDialog(Dialog::Update);
}

void MainWindow::onClickedShowSettingWindow() {
    openDialog(Dialog::Setting);
}

void MainWindow::onClickedHelpWindow() {
    openDialog(Dialog::Help);
}

void MainWindow::onClickedIndexWindow() {
    openDialog(Dialog::Index);
}

void MainWindow::onClickedFileWindow() {
    openDialog(Dialog::File);
}

void MainWindow::onClickedCustomTypeWindow() {
    ui.comboBox_type->saveState();
    ui.comboBox_type->Clear();
    openDialog(Dialog::CustomType);
}

QStringList MainWindow::restartArguments(const QStringList& current, const QString& exePath) {
    // The command line with argument 0 replaced by the program's absolute path: the new process sees
    // the program path followed by the previous arguments, so a restart without arguments ends in the
    // program path (the restart marker), whatever working folder the first start came from.
    QStringList arguments = current;
    if (arguments.isEmpty()) {
        arguments << exePath;
    } else {
        arguments[0] = exePath;
    }
    return arguments;
}

// ---- window visibility ------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    isMax = isMaximized();
    showMinimized();
    if (backend_thread->isAvailable()) {
        // Splash screen and frameless: the window and its task-bar button disappear; the tray brings
        // it back.
        setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    }
    // Without a tray there would be no way back from a hidden window: it stays minimised.
}

void MainWindow::bringBack() {
    setWindowFlags(Qt::Window);
    activateWindow();
    if (isMax) {
        showMaximized();
    } else {
        showNormal();
    }
}

void MainWindow::onClickedShow(bool close) {
    if (isMinimized() || !isVisible()) {
        bringBack();
    } else if (close) {
        isMax = isMaximized();
        this->close();
    }
}

void MainWindow::UpdateDir(const QString& dir) {
    if (isMinimized() || !isVisible()) {
        bringBack();
    }
    ui.comboBox_dir->setCurrentText(dir);
}

// ---- exit and restart -------------------------------------------------------------------------------

void MainWindow::saveSettingIni() {
    QSettings& ini = *SettingsIni;
    ini.setValue(QStringLiteral("geometry"), saveGeometry());
    ini.setValue(QStringLiteral("state"), saveState());
    ini.setValue(QStringLiteral("splitter_geometry"), ui.splitter->saveGeometry());
    ini.setValue(QStringLiteral("splitter_state"), ui.splitter->saveState());
    ini.setValue(QStringLiteral("splitter_2_geometry"), ui.splitter_2->saveGeometry());
    ini.setValue(QStringLiteral("splitter_2_state"), ui.splitter_2->saveState());
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        LOG_INFO(logger, QStringLiteral("无法写入 %1").arg(ini.fileName()));
    }
}

void MainWindow::onClickedExit() {
    saveSettingIni();
    backend_thread->OnDestroy();
    exitProcess(0);
}

void MainWindow::ProgramExit() {
    try {
        backend_thread->OnDestroy();
    } catch (const std::exception& e) {
        LOG_INFO(logger, QStringLiteral("移除托盘图标失败：%1").arg(QString::fromStdString(e.what())));
    }
    exitProcess(0);
}

void MainWindow::onClickedRestart() {
    saveSettingIni();
    backend_thread->OnDestroy();
    exitProcess(0);
    // Release the relay port first: a new process that found it still taken would only relay its
    // arguments to this instance, which is ending, and nothing would be left running.
    delete relay_thread;
    relay_thread = nullptr;
    if (!QProcess::startDetached(ExePath, restartArguments(QCoreApplication::arguments(), ExePath))) {
        LOG_INFO(logger, QStringLiteral("重新启动失败：无法启动 %1").arg(ExePath));
    }
}
