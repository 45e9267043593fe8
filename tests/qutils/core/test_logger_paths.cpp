// The program log's file name and line format, and the choice of the data folder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "qutils/logger.h"
#include "qutils/paths.h"

// Runs the logger on a temporary folder and compares the one line it writes with an exact pattern,
// then checks the order in which decideDataDir chooses: a given override first, then the program
// folder, then a folder under XDG_DATA_HOME.
TEST(Logger, FileNameAndLineFormat) {
    EXPECT_EQ(qutils::Logger::fileNameFor(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))),
              "2026_03_04_05_06_07.txt");

    QTemporaryDir dir;
    const QString logs = dir.filePath("logs");
    qutils::Logger logger(logs);
    logger.setConsoleEnabled(false);
    LOG_INFO(&logger, QStringLiteral("开启搜索线程"));
    // LOG_INFO records the line it stands on, so this has to stay directly below it; a line put
    // between them would make the pattern fail.
    const int line = __LINE__ - 1;

    const QStringList files = QDir(logs).entryList(QDir::Files);
    // Stops the test here when there is no file, since files[0] may not be read on an empty list.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(
        QRegularExpression("^\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{2}\\.txt$").match(files[0]).hasMatch());
    QFile f(QDir(logs).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    const QRegularExpression format(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2},\\d{3} - "
                       "test_logger_paths\\.cpp\\[line:%1\\] - INFO:开启搜索线程\n$")
            .arg(line));
    EXPECT_TRUE(format.match(text).hasMatch()) << text.toStdString();
}

TEST(Paths, DataFolderChoice) {
    QTemporaryDir program;
    EXPECT_EQ(qutils::paths::decideDataDir(program.path(), "/tmp/lumadex-home"), "/tmp/lumadex-home");
    EXPECT_EQ(qutils::paths::decideDataDir(program.path(), QString()), QDir(program.path()).absolutePath());

    // The last choice depends on this variable, so it has to be set before the call below.
    qputenv("XDG_DATA_HOME", "/tmp/xdg-data");
    // A program folder where no file can be created (here: one that does not exist).
    EXPECT_EQ(qutils::paths::decideDataDir(program.filePath("missing/sub"), QString()),
              "/tmp/xdg-data/Lumadex");
}
