// The index builder: what it offers when opened, an index run from the window filling the cache, the
// stop question, and a close during a run that leaves only whole cache entries behind.
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QtTest>

#include "qcombodirbox/ClickableLineEdit.h"
#include "qcustomdialog/IndexWindow.h"
#include "qutils/logger.h"
#include "qutils/messagebox.h"
#include "qutils/searchthread.h"
#include "ui_index.h"

namespace {

QString iconDir() {
    return qEnvironmentVariable("LUMADEX_PROGRAM_DIR") + QStringLiteral("/icon");
}

qutils::SettingStorePtr freshStore(const QString& dir) {
    auto store = std::make_shared<qutils::SettingStore>(dir + QStringLiteral("/setting.db"), iconDir());
    store->writeDefaults(iconDir());
    return store;
}

// `count` small PNG pictures, each different, so each has its own digest.
void makePictures(const QString& folder, int count) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(i % 256, (i / 256) % 256, 7));
        image.setText(QStringLiteral("Comment"), QStringLiteral("picture %1").arg(i));
        QVERIFY(image.save(QStringLiteral("%1/p%2.png").arg(folder).arg(i), "PNG"));
    }
}

QStringList cacheNames(const QString& dataDir) {
    return QDir(dataDir + QStringLiteral("/.temp")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ticks exactly the rows whose label names `suffix`.
void tickOnly(IndexWindow& window, const QString& suffix) {
    for (QCheckBox* box : window.child->comboBox_type->typeBoxes()) {
        box->setChecked(box->text().contains(suffix));
    }
}

}  // namespace

class TestIndexWindow : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        logger_ = std::make_shared<qutils::Logger>();
        logger_->setConsoleEnabled(false);
    }
    void cleanup() { qutils::MessageBoxes::setAnswerer({}); }

    void opensWithTheIndexTypes() {
        IndexWindow window(inputs(home_->path()));
        QCOMPARE(window.windowTitle(), QStringLiteral("建立索引"));
        QCOMPARE(window.child->top_lable->text(), QStringLiteral("准备就绪"));
        QCOMPARE(window.child->pushButton->text(), QStringLiteral("开始"));
        QVERIFY(window.child->progressBar->isHidden());
        const QString types = window.child->comboBox_type->get_text();
        for (const char* ticked : {".doc;", ".docx;", ".pdf;", ".mobi;", ".wps;", ".psd;"}) {
            QVERIFY2(types.contains(QLatin1String(ticked)), qPrintable(types));
        }
        for (const char* unticked : {".png;", ".jpg;", ".txt;"}) {
            QVERIFY2(!types.contains(QLatin1String(unticked)), qPrintable(types));
        }
    }

    void folderListDropsEmptyPieces() {
        const QStringList devices{QStringLiteral("/"), QStringLiteral("/data")};
        QCOMPARE(IndexWindow::folderList(QStringLiteral("全部目录"), devices), devices);
        QCOMPARE(IndexWindow::folderList(QString(), devices), QStringList());
        QCOMPARE(IndexWindow::folderList(QStringLiteral("/a||/b"), devices),
                 (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
        QCOMPARE(IndexWindow::bracketed({QStringLiteral(".png"), QStringLiteral(".jpg")}),
                 QStringLiteral("['.png', '.jpg']"));
        QCOMPARE(IndexWindow::bracketed({}), QStringLiteral("[]"));
    }

    // A run to its end fills the cache, prints the start lines and the worker's lines, and a second run
    // over the same files appends below the first.
    void runFillsTheCache() {
        // A folder name the browser must not read as markup.
        const QString docs = home_->filePath(QStringLiteral("docs & <b>x</b>"));
        makePictures(docs, 5);
        IndexWindow window(inputs(home_->path()));
        window.child->comboBox_dir->field()->setText(docs);
        tickOnly(window, QStringLiteral(".png"));

        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QTRY_COMPARE(window.child->pushButton->text(), QStringLiteral("停止"));
        QTRY_COMPARE_WITH_TIMEOUT(window.child->top_lable->text(), QStringLiteral("搜索就绪"), 60000);
        QCOMPARE(window.child->pushButton->text(), QStringLiteral("开始"));
        QVERIFY(window.child->pushButton->isEnabled());
        QVERIFY(window.child->progressBar->isHidden());
        QCOMPARE(cacheNames(home_->path()).size(), 5);

        const QString log = window.child->textBrowser->toPlainText();
        for (const QString& line : {QStringLiteral("开启搜索线程······"), QStringLiteral("搜索目录：") + docs,
                                    QStringLiteral("搜索类型：['.png']"), QStringLiteral("文件限制：100M"),
                                    QStringLiteral("忽略目录：[]"),
                                    QStringLiteral("当前正搜索文件:") + docs + QStringLiteral("/p4.png")}) {
            QVERIFY2(log.contains(line), qPrintable(line));
        }
        // The run ends with what it found and, when some failed, how many.
        QVERIFY2(log.trimmed().endsWith(QStringLiteral("搜索完毕!共找到 5 个文件")),
                 qPrintable(log.right(80)));

        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.child->top_lable->text(), QStringLiteral("搜索就绪"), 60000);
        QCOMPARE(window.child->textBrowser->toPlainText().count(QStringLiteral("开启搜索线程")), 2);
        QVERIFY(window.child->textBrowser->toPlainText().startsWith(log));
    }

    // The stop question: Cancel leaves the run going, Yes stops it and the button waits for the end.
    void stopAsksFirst() {
        const QString docs = home_->filePath(QStringLiteral("many"));
        makePictures(docs, 1500);
        IndexWindow window(inputs(home_->path()));
        window.child->comboBox_dir->field()->setText(docs);
        tickOnly(window, QStringLiteral(".png"));
        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QTRY_COMPARE(window.child->pushButton->text(), QStringLiteral("停止"));

        QStringList asked;
        QMessageBox::StandardButton answer = QMessageBox::Cancel;
        qutils::MessageBoxes::setAnswerer(
            [&](const QString& title, const QString& text, QMessageBox::StandardButtons buttons) {
                asked << title + QLatin1Char('/') + text;
                [&] { QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::Cancel); }();
                return answer;
            });
        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QCOMPARE(asked, QStringList{QStringLiteral("注意/是否要停止搜索？")});
        QVERIFY(window.isRunning());
        QCOMPARE(window.child->pushButton->text(), QStringLiteral("停止"));

        answer = QMessageBox::Yes;
        QTest::mouseClick(window.child->pushButton, Qt::LeftButton);
        QCOMPARE(window.child->pushButton->text(), QStringLiteral("停止中···"));
        QVERIFY(!window.child->pushButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(window.child->pushButton->text(), QStringLiteral("开始"), 60000);
        QVERIFY(window.child->pushButton->isEnabled());
        QVERIFY(cacheNames(home_->path()).size() < 1500);
    }

    // Closing during a run: the window goes at once, the worker ends on its own and is released, and
    // every cache entry it left is whole: byte for byte the entry a complete run writes.
    void closeDuringRunLeavesWholeEntries() {
        const QString docs = home_->filePath(QStringLiteral("many"));
        makePictures(docs, 1500);
        QTemporaryDir stoppedHome;
        QTemporaryDir fullHome;

        QPointer<IndexWindow> window = new IndexWindow(inputs(stoppedHome.path()));
        window->show();
        window->child->comboBox_dir->field()->setText(docs);
        tickOnly(*window, QStringLiteral(".png"));
        QTest::mouseClick(window->child->pushButton, Qt::LeftButton);
        QPointer<qutils::SearchThread> worker = window->searchThread();
        QVERIFY(worker);
        // Close as soon as the first entry is written: waiting for the log drain (150 ms) lets a fast
        // machine finish all the files first, and then nothing would be closed mid-run.
        QElapsedTimer waited;
        waited.start();
        while (cacheNames(stoppedHome.path()).isEmpty() && waited.elapsed() < 60000) {
            QThread::usleep(200);
        }
        QVERIFY(window->close());
        QTRY_VERIFY(window.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 60000);

        const QStringList stopped = cacheNames(stoppedHome.path());
        QVERIFY(!stopped.isEmpty());
        QVERIFY(stopped.size() < 1500);

        IndexWindow full(inputs(fullHome.path()));
        full.child->comboBox_dir->field()->setText(docs);
        tickOnly(full, QStringLiteral(".png"));
        QTest::mouseClick(full.child->pushButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(full.child->top_lable->text(), QStringLiteral("搜索就绪"), 120000);
        for (const QString& name : stopped) {
            QVERIFY2(qutils::textcache::is_digest(name.toStdString()), qPrintable(name));
            QCOMPARE(readAll(stoppedHome.filePath(QStringLiteral(".temp/") + name)),
                     readAll(fullHome.filePath(QStringLiteral(".temp/") + name)));
        }
    }

  private:
    IndexWindow::Inputs inputs(const QString& dataDir) {
        return {dataDir, iconDir(), {}, logger_, freshStore(dataDir)};
    }

    std::unique_ptr<QTemporaryDir> home_;
    std::shared_ptr<qutils::Logger> logger_;
};

QTEST_MAIN(TestIndexWindow)
#include "test_indexwindow.moc"
