/*
 * Runs a background search over the chosen folders and types and reports its progress. One button
 * both starts a worker and, while that worker runs, offers to stop it. The worker's lines travel
 * through the shared queue_, which a timer in the window's thread drains into the widgets, so the
 * worker does not touch them itself. The end of the thread posts a last message that resets the
 * controls and prints the totals. Closing the window detaches a running worker instead of waiting
 * for it.
 */
#include "qcustomdialog/IndexWindow.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>

#include "qutils/logger.h"
#include "qutils/messagebox.h"
#include "qutils/searchthread.h"
#include "qutils/types.h"
#include "qutils/uiqueue.h"
#include "qutils/util.h"
#include "ui_index.h"

IndexWindow::IndexWindow(const Inputs& inputs, QWidget* parent)
    : QMainWindow(parent),
      child(std::make_unique<Ui_IndexWindow>()),
      in_(inputs),
      queue_(std::make_shared<qutils::UiQueue>()) {
    // Closing deletes the window, so it must be created with new, and a pointer to it is invalid
    // once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    child->setupUi(this);
    setWindowTitle(QStringLiteral("建立索引"));
    if (!in_.logger) {
        in_.logger = std::make_shared<qutils::Logger>();
    }
    Init();
}

// After releaseWorker() the pointer is null if a worker was still running, so the delete below
// only meets a finished worker or null.
IndexWindow::~IndexWindow() {
    releaseWorker();
    delete search_thread;  // a finished worker, if any
}

void IndexWindow::Init() {
    child->progressBar->hide();
    child->progressBar->stop();
    connect(child->pushButton, &QPushButton::clicked, this, &IndexWindow::onClickedSearch);
    child->comboBox_type->InitComboBox(qutils::GetIndexTypesDict(in_.IconDir));
    // The timer also ticks while no search runs; UpdateUi() then returns at once on the empty
    // queue.
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &IndexWindow::UpdateUi);
    timer_.start();
}

bool IndexWindow::isRunning() const {
    return search_thread != nullptr && search_thread->isRunning();
}

// The whole text must equal the "all folders" entry to select the devices. "C:/a||D:/b" gives
// "C:/a" and "D:/b", while that entry followed by "|D:/b" is split like any other text and its
// first piece is taken as a folder name.
QStringList IndexWindow::folderList(const QString& folderText, const QStringList& devices) {
    if (folderText == QStringLiteral("全部目录")) {
        return devices;
    }
    return folderText.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

// {"pdf", "txt"} becomes ['pdf', 'txt'] and an empty list becomes []. Quotes inside an item are
// not escaped, as the result is only displayed.
QString IndexWindow::bracketed(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) {
        quoted.append(QLatin1Char('\'') + item + QLatin1Char('\''));
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void IndexWindow::append(const QString& line) {
    // As plain text: paths may hold "&" or "<", which the browser would otherwise read as markup.
    child->textBrowser->append(Qt::convertFromPlainText(line, Qt::WhiteSpaceNormal));
}

void IndexWindow::UpdateUi() {
    if (queue_->isEmpty()) {
        return;
    }
    // A message without a payload gives an empty text, and a message of another kind is dropped
    // without notice.
    for (const qutils::UiMessage& message : queue_->drain()) {
        const QString text = message.payload.value(0).toString();
        if (message.kind == QStringLiteral("append_text")) {
            append(text);
        } else if (message.kind == QStringLiteral("update_top_lable")) {
            child->top_lable->setText(text);
        } else if (message.kind == QStringLiteral("completed")) {
            SearchComplete();
        }
    }
}

void IndexWindow::SearchStartUi() {
    child->progressBar->start();
    child->progressBar->show();
    child->top_lable->setText(QStringLiteral("搜索中"));
    child->pushButton->setText(QStringLiteral("停止"));
}

// Runs on the worker's stoped signal, not on the click itself. The button stays disabled until
// SearchComplete() enables it again, so a stop cannot be requested twice.
void IndexWindow::SearchStopUi() {
    child->pushButton->setText(QStringLiteral("停止中···"));
    child->pushButton->setEnabled(false);
}

void IndexWindow::SearchComplete() {
    child->progressBar->hide();
    child->progressBar->stop();
    child->top_lable->setText(QStringLiteral("搜索就绪"));
    child->pushButton->setText(QStringLiteral("开始"));
    child->pushButton->setEnabled(true);
    LOG_INFO(in_.logger, QStringLiteral("搜索完成"));
    // What the run found and what of it could not be read; the worker's counters are final once its
    // thread has finished, which is when `completed` was posted.
    if (search_thread != nullptr && search_thread->isFinished()) {
        const qutils::SearchCounters counters = search_thread->counters();
        append(QStringLiteral("搜索完毕!") + qutils::search_summary(counters.selected, counters.error));
    }
}

void IndexWindow::onClickedSearch() {
    // A click during a run only ever leads to a stop request, and the return below keeps a second
    // worker from starting beside the first.
    if (isRunning()) {
        const auto answer = qutils::MessageBoxes::information(this, QStringLiteral("注意"),
                                                              QStringLiteral("是否要停止搜索？"),
                                                              QMessageBox::Yes | QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            LOG_INFO(in_.logger, QStringLiteral("开始停止搜索线程"));
            search_thread->stop();
        }
        return;
    }

    const QString folderText = child->comboBox_dir->text();
    const QStringList types = child->comboBox_type->get_text().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QStringList folders = folderList(folderText, child->comboBox_dir->get_devices());
    // Both values serve only the lines printed below; the worker reads its limits from the
    // settings object it is given. Without settings the lines show 100M and [].
    int limit = 100;
    QStringList exclude;
    if (in_.mysetting_dict) {
        limit = in_.mysetting_dict->getInt(QStringLiteral("_limit_file_size"));
        exclude = in_.mysetting_dict->getList(QStringLiteral("_exclude_dir"));
    }

    append(QStringLiteral("开启搜索线程······"));
    append(QStringLiteral("搜索目录：") + folderText);
    append(QStringLiteral("搜索类型：") + bracketed(types));
    append(QStringLiteral("文件限制：%1M").arg(limit));
    append(QStringLiteral("忽略目录：") + bracketed(exclude));
    append(QStringLiteral("由于磁盘文件较多，读取文件列表耗时较长，请耐心等待······"));

    // The previous worker has finished: its thread ended before the button offered a new start.
    delete search_thread;
    // The worker gets plain pointers to the log and the queue, so their owners must outlive its
    // thread; releaseWorker() sees to that once the window is gone.
    search_thread = new qutils::SearchThread(folders, in_.DataPath, in_.IconDict, types, in_.logger.get(),
                                             queue_.get(), in_.mysetting_dict.get(), std::nullopt);
    connect(search_thread, &QThread::started, this, &IndexWindow::SearchStartUi);
    // Posted from the worker's thread into the queue the worker holds on to, so that it needs no
    // window to arrive.
    std::shared_ptr<qutils::UiQueue> queue = queue_;
    // The direct connection runs the lambda in the finishing thread. With the default type it
    // would wait for the event loop of the thread that owns the worker object.
    connect(
        search_thread, &QThread::finished, search_thread,
        [queue] { queue->post(QStringLiteral("completed"), {1}); }, Qt::DirectConnection);
    connect(search_thread, &qutils::SearchThread::stoped, this, &IndexWindow::SearchStopUi);
    search_thread->start();
}

void IndexWindow::releaseWorker() {
    if (!isRunning()) {
        return;
    }
    qutils::SearchThread* worker = search_thread;
    search_thread = nullptr;
    // Cuts only the connections that lead to this window. The one that posts "completed" has the
    // worker as its receiver and stays.
    disconnect(worker, nullptr, this, nullptr);
    worker->stop();
    // The lambda holds the queue and the log; it is released together with the worker.
    connect(worker, &QThread::finished, worker, [queue = queue_, logger = in_.logger] {});
    // The connections come first and the check afterwards, so a thread that ends in between is
    // still deleted; a second deleteLater() on the same object does no harm.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) {
        worker->deleteLater();  // ended before the connection was made
    }
}

// The destructor calls releaseWorker() again, which then finds no running worker and returns.
void IndexWindow::closeEvent(QCloseEvent* event) {
    releaseWorker();
    timer_.stop();
    event->accept();
}
