// lumadex-cli: the headless front end over the same engine as the desktop program.
//   lumadex-cli [--home DIR] extract [--text-types LIST] [--image-types LIST] [--office-time S]
//                                    [--ocr|--no-ocr] FILE
//   lumadex-cli [--home DIR] search --keyword KW [--types LIST] [--size-limit MB] [--office-time S]
//                                   [--exclude DIR]... [--jobs N] [--ocr|--no-ocr] [--json] [--context]
//                                   [--multi] [--ignore-case] [--fold-width] [--fold-chinese] DIR...
//   lumadex-cli [--home DIR] index [--types LIST] [--size-limit MB] [--office-time S] [--exclude DIR]...
//                                  [--jobs N] [--ocr|--no-ocr] DIR...
// Exit status: 0 when the command completed, 1 on a fatal error (output that cannot be written
// included) or a folder that could not be searched, 2 on a usage error. SIGINT, SIGTERM and SIGHUP end the
// run at once, with the programs it started and the extract command's scratch folder, and then end the
// process by that signal.
//
// Folders are taken as the bytes of the command line, not as text: a name that is not UTF-8 (GBK from
// an archive made on Windows) still names its folder exactly. Matches are printed as bytes too; the JSON
// output gives a text path and, where it is not exact, the bytes in base64 ("path_bytes").
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <QtGlobal>
#ifndef Q_OS_WIN
#include <pthread.h>
#include <signal.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/office.h"
#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/keyword/context.h"
#include "qutils/logger.h"
#include "qutils/ocr/ocr.h"
#include "qutils/paths.h"
#include "qutils/readers.h"
#include "qutils/searchthread.h"
#include "qutils/settingstore.h"
#include "qutils/subprocess.h"
#include "qutils/textcodec.h"
#include "qutils/types.h"
#include "qutils/uiqueue.h"
#include "qutils/util.h"

namespace {

const char kUsage[] =
    "usage: lumadex-cli [--home DIR] extract [--text-types LIST] [--image-types LIST] [--office-time S]\n"
    "                                        [--ocr|--no-ocr] FILE\n"
    "       lumadex-cli [--home DIR] search --keyword KW [--types LIST] [--size-limit MB] [--office-time S]\n"
    "                                       [--exclude DIR]... [--jobs N] [--ocr|--no-ocr] [--json] "
    "[--context]\n"
    "                                       [--multi] [--ignore-case] [--fold-width] [--fold-chinese] "
    "DIR...\n"
    "       lumadex-cli [--home DIR] index [--types LIST] [--size-limit MB] [--office-time S]\n"
    "                                      [--exclude DIR]... [--jobs N] [--ocr|--no-ocr] DIR...\n"
    "       lumadex-cli --help\n"
    "LIST is a type text such as \".docx;.pdf;\". Without --types, the types ticked in the stored\n"
    "catalogue are searched, the custom text and image types included.\n"
    "--size-limit MB is 0 to 199 (files of that size or more are left out); the stored limit otherwise.\n"
    "--exclude DIR, repeatable: these folders replace the stored excluded folders for this run.\n"
    "--jobs N is 1 to 64: documents read at the same time, each by its own worker process; by default\n"
    "the count of processors, at most 4.\n"
    "A DIR that does not exist is reported; the others are searched and the status is 1.\n"
    "--ocr / --no-ocr: recognise text in pictures and scanned PDF pages, or not, for this run; the stored\n"
    "setting otherwise. extract --ocr prints the file's text, a line \"—— 图片文字识别 ——\" and the text\n"
    "recognised in it.\n"
    "--multi: the keyword is split at blanks and every part must occur (\"a part in quotes\" keeps its\n"
    "blanks); --ignore-case: English (Latin, Greek, Cyrillic) without case; --fold-width: full-width and\n"
    "half-width forms alike; --fold-chinese: traditional and simplified characters alike. Each is off\n"
    "unless given, whatever the stored settings say.\n"
    "--context: after each match, up to three lines of its text that hold the keyword (cut to about 120\n"
    "characters, \"…\" where cut): indented lines, or \"context\":[...] in the JSON match event.\n";

struct UsageError {
    std::string message;
};

struct Options {
    QString command;
    std::optional<QString> home;
    std::optional<QString> keyword;
    std::optional<QStringList> types;
    std::optional<QStringList> textTypes;
    std::optional<QStringList> imageTypes;
    std::optional<int> sizeLimit;
    std::optional<int> officeTime;
    std::optional<int> jobs;
    std::optional<std::vector<std::string>> exclude;  // absolute, as the file system's bytes
    std::optional<bool> ocr;                          // --ocr / --no-ocr, the last one given
    bool json = false;
    bool context = false;
    qutils::keyword::Modes modes;
    bool help = false;
    QStringList operands;                     // as text
    std::vector<std::string> nativeOperands;  // the same, as the command line's bytes
};

// Standard output that cannot be written: a reader that went away (SIGPIPE is ignored, so that shows
// as EPIPE here instead of ending the process), a full disk. The command then fails.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void printErr(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void printOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        const int e = errno;
        std::clearerr(stdout);
        throw OutputError(std::string("无法写出结果（") + platform::error_text(e) + "）");
    }
}

// What a terminating signal must not leave behind, and the one place that ends the process for it.
// The signals are blocked in every thread and taken by one watcher thread, which may then do what a
// signal handler may not (kill program groups, remove a folder) before ending the process by the same
// signal, so that the caller sees how it ended.
namespace ending {

std::mutex g_mutex;
bool g_exiting = false;  // main has returned: the normal end cleans up and is not interrupted
std::string g_scratch;   // the extract command's scratch folder, while it exists

#ifndef Q_OS_WIN
sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void endBy(int sig) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_exiting) {
        // The programs last: once they are killed the run goes on (to the office way, which writes into
        // the scratch folder) until the raise below ends it, so what it could still use goes first.
        if (!g_scratch.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(g_scratch, ec);
        }
        platform::kill_all_office({}, nullptr);
        qutils::kill_running_programs();
    }
    std::fflush(stderr);  // the log lines a search had collected
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // not reached: the default action of these signals ends the process
}

// Called first thing in main, before any other thread exists, so that every thread inherits the mask.
void install() {
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (::sigwait(&set, &sig) == 0) {
                std::unique_lock<std::mutex> lock(g_mutex);
                if (g_exiting) {
                    continue;  // the process is ending anyway, through its own clean-up
                }
                lock.unlock();
                endBy(sig);
            }
        }
    }).detach();
}
#else
// Windows has no such signals to watch; the console's Ctrl+C ends the process as the system does.
void install() {}
#endif

// From here on a signal no longer interrupts: the static destructors end what is left.
void markExiting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_exiting = true;
}

// The extract command's private folder, removed however the run ends: by the destructor on a return or
// an exception, by endBy on a signal. Office copies go there, so that the cache is not touched.
class ScratchDir {
  public:
    ScratchDir() : dir_(QDir::temp().filePath(QStringLiteral("lumadex-cli-XXXXXX"))) {
        if (dir_.isValid()) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_scratch = QFile::encodeName(dir_.path()).toStdString();
        }
    }
    ~ScratchDir() {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_scratch.clear();
        dir_.remove();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool isValid() const { return dir_.isValid(); }
    QString errorString() const { return dir_.errorString(); }
    QString path() const { return dir_.path(); }

  private:
    QTemporaryDir dir_;
};

}  // namespace ending

QStringList splitTypes(const QString& text) {
    return text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

int parseWhole(const QString& option, const QString& value, int minimum, int maximum) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < minimum || n > maximum) {
        throw UsageError{option.toStdString() + " needs a whole number from " + std::to_string(minimum) +
                         " to " + std::to_string(maximum) + ", not \"" + value.toStdString() + "\""};
    }
    return n;
}

// An absolute, normalised form of a path given on the command line, without turning it into text.
std::string absoluteNative(const std::string& path) {
    return platform::absolute_path(path);
}

// `args` are the command line's bytes; option names and values other than folders are text.
Options parse(const std::vector<std::string>& args) {
    Options o;
    std::size_t i = 1;
    auto text = [](const std::string& bytes) {
        return QString::fromLocal8Bit(bytes.data(), int(bytes.size()));
    };
    auto rawValue = [&](const QString& option) {
        if (i + 1 >= args.size()) {
            throw UsageError{option.toStdString() + " needs a value"};
        }
        return args[++i];
    };
    auto value = [&](const QString& option) { return text(rawValue(option)); };
    // --help anywhere before the operands answers at once, whatever else is on the line.
    for (std::size_t k = 1; k < args.size() && args[k] != "--"; ++k) {
        if (args[k] == "--help" || args[k] == "-h") {
            o.help = true;
            return o;
        }
    }
    // Options before the command: --home only.
    for (; i < args.size(); ++i) {
        const QString a = text(args[i]);
        if (a == QLatin1String("--home")) {
            o.home = value(a);
        } else if (a.startsWith(QLatin1String("--"))) {
            throw UsageError{"unknown option before the command: " + a.toStdString()};
        } else {
            o.command = a;
            ++i;
            break;
        }
    }
    if (o.command.isEmpty()) {
        throw UsageError{"a command is needed: extract, search or index"};
    }
    if (o.command != QLatin1String("extract") && o.command != QLatin1String("search") &&
        o.command != QLatin1String("index")) {
        throw UsageError{"unknown command: " + o.command.toStdString()};
    }
    const bool extract = o.command == QLatin1String("extract");
    const bool search = o.command == QLatin1String("search");
    bool operandsOnly = false;
    for (; i < args.size(); ++i) {
        const QString a = text(args[i]);
        if (operandsOnly || !a.startsWith(QLatin1String("--"))) {
            o.operands.append(a);
            o.nativeOperands.push_back(args[i]);
        } else if (a == QLatin1String("--")) {
            operandsOnly = true;
        } else if (a == QLatin1String("--home")) {
            o.home = value(a);
        } else if (a == QLatin1String("--ocr") || a == QLatin1String("--no-ocr")) {
            o.ocr = a == QLatin1String("--ocr");
        } else if (a == QLatin1String("--office-time")) {
            o.officeTime = parseWhole(a, value(a), 1, std::numeric_limits<int>::max());
        } else if (extract && a == QLatin1String("--text-types")) {
            o.textTypes = splitTypes(value(a));
        } else if (extract && a == QLatin1String("--image-types")) {
            o.imageTypes = splitTypes(value(a));
        } else if (!extract && a == QLatin1String("--types")) {
            o.types = splitTypes(value(a));
        } else if (!extract && a == QLatin1String("--size-limit")) {
            // What the settings dialog accepts.
            o.sizeLimit = parseWhole(a, value(a), 0, 199);
        } else if (!extract && a == QLatin1String("--jobs")) {
            o.jobs = parseWhole(a, value(a), 1, 64);
        } else if (!extract && a == QLatin1String("--exclude")) {
            if (!o.exclude) {
                o.exclude = std::vector<std::string>();
            }
            o.exclude->push_back(absoluteNative(rawValue(a)));
        } else if (search && a == QLatin1String("--keyword")) {
            o.keyword = value(a);
        } else if (search && a == QLatin1String("--json")) {
            o.json = true;
        } else if (search && a == QLatin1String("--context")) {
            o.context = true;
        } else if (search && a == QLatin1String("--multi")) {
            o.modes.multi = true;
        } else if (search && a == QLatin1String("--ignore-case")) {
            o.modes.ignore_case = true;
        } else if (search && a == QLatin1String("--fold-width")) {
            o.modes.fold_width = true;
        } else if (search && a == QLatin1String("--fold-chinese")) {
            o.modes.fold_chinese = true;
        } else {
            throw UsageError{"unknown option for " + o.command.toStdString() + ": " + a.toStdString()};
        }
    }
    if (extract && o.operands.size() != 1) {
        throw UsageError{"extract takes exactly one FILE"};
    }
    if (!extract && o.operands.isEmpty()) {
        throw UsageError{o.command.toStdString() + " needs at least one DIR"};
    }
    if (search && (!o.keyword || o.keyword->isEmpty())) {
        throw UsageError{"search needs a non-empty --keyword"};
    }
    return o;
}

std::string jsonString(const QString& text) {
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The JSON members that name a file: "path" as text, exact when the bytes are UTF-8; otherwise the text
// with U+FFFD for the bytes that are not, and "path_bytes", the exact bytes in base64.
std::string jsonPath(const std::string& native) {
    const QByteArray bytes = QByteArray::fromStdString(native);
    std::string out = "\"path\":" + jsonString(QString::fromUtf8(bytes));
    if (!qutils::is_utf8(native)) {
        out += ",\"path_bytes\":\"" + bytes.toBase64().toStdString() + "\"";
    }
    return out;
}

QString iconDir() {
    return qutils::paths::programDir() + QStringLiteral("/icon");
}

// The store of the data folder, created with the defaults when missing. A store that cannot be opened
// is reported and the run goes on with the built-in defaults, leaving the file as it is.
std::unique_ptr<qutils::SettingStore> openStore(const QString& home, bool create) {
    const QString path = QDir(home).filePath(QStringLiteral("setting.db"));
    const bool exists = QFileInfo::exists(path);
    if (!exists && !create) {
        return nullptr;
    }
    try {
        auto store = std::make_unique<qutils::SettingStore>(path, iconDir());
        if (!exists) {
            store->writeDefaults(iconDir());
        } else if (!store->repairedKeys().isEmpty()) {
            qutils::console_log("设置文件缺少 " + std::to_string(store->repairedKeys().size()) +
                                " 项，已写入默认值：" +
                                store->repairedKeys().join(QStringLiteral(", ")).toStdString());
        }
        return store;
    } catch (const std::exception& e) {
        printErr(std::string("设置库无法打开，使用默认设置：") + e.what() + "\n");
        return nullptr;
    }
}

std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// Recognition for this run: the command line's choice, or the stored `_ocr` (off without a store).
bool ocrWanted(const Options& o, const qutils::SettingStore* store) {
    if (o.ocr) {
        return *o.ocr;
    }
    if (store != nullptr) {
        try {
            return store->getBool(QStringLiteral("_ocr"));
        } catch (const std::exception& e) {
            printErr(std::string("读取设置失败，不识别图片文字：") + e.what() + "\n");
        }
    }
    return false;
}

const char kOcrSeparator[] = "—— 图片文字识别 ——";

int runExtract(const Options& o, const QString& home) {
    const auto store = openStore(home, false);
    QStringList textTypes, imageTypes;
    int officeTime = 5;
    if (store) {
        try {
            textTypes = store->getList(QStringLiteral("_text_types_list"));
            imageTypes = store->getList(QStringLiteral("_image_types_list"));
            officeTime = store->getInt(QStringLiteral("_limit_office_time"));
        } catch (const std::exception& e) {
            printErr(std::string("读取设置失败，使用默认设置：") + e.what() + "\n");
        }
    }
    if (o.textTypes) {
        textTypes = *o.textTypes;
    }
    if (o.imageTypes) {
        imageTypes = *o.imageTypes;
    }
    if (o.officeTime) {
        officeTime = *o.officeTime;
    }
    const QString file = QDir::cleanPath(QDir::current().absoluteFilePath(o.operands.first()));
    const std::string path = file.toStdString();
    ending::ScratchDir scratch;
    if (!scratch.isValid()) {
        printErr("无法创建临时目录：" + scratch.errorString().toStdString() + "\n");
        return 1;
    }
    const std::string suffix = qutils::file_suffix(QFileInfo(file).fileName()).toStdString();
    const bool ocr = ocrWanted(o, store.get()) && qutils::ocr::is_recognised_type(suffix, toStd(imageTypes));
    int status = 0;
    try {
        const std::string digest = qutils::textcache::md5_file(path);
        const std::string text = qutils::readers::table().get_text(
            toStd(imageTypes), toStd(textTypes), suffix, path, digest, scratch.path().toStdString(),
            (qutils::paths::programDir() + QStringLiteral("/antiword/antiword")).toStdString(), officeTime);
        printOut(ocr && !text.empty() && text.back() != '\n' ? text + "\n" : text);
    } catch (const OutputError&) {
        throw;
    } catch (const std::exception& e) {
        printErr(std::string(e.what()) + "\n");
        status = 1;
    }
    if (!ocr) {
        return status;
    }
    // The main text failing (a picture without readable metadata) leaves its pixels to recognise; the
    // status still tells of the failure. Recognition itself never fails the command.
    std::string recognised = qutils::ocr::entry_body(qutils::readers::table().recognise_document(
        path, suffix, toStd(imageTypes), qutils::ocr::kPageDeadline, nullptr));
    if (!recognised.empty() && recognised.back() != '\n') {
        recognised += '\n';
    }
    printOut(std::string(kOcrSeparator) + "\n" + recognised);
    return status;
}

// What a match's line says of its context (--context): the JSON member, or the indented lines.
std::string contextOf(const std::string& path, const QString& home, const qutils::keyword::Query& query,
                      bool json) {
    std::string out;
    for (const auto& line : qutils::keyword::document_context(home, path, query)) {
        const QString text = qutils::keyword::context_text(line);
        out += json ? (out.empty() ? "" : ",") + jsonString(text) : "  " + text.toStdString() + "\n";
    }
    return json ? ",\"context\":[" + out + "]" : out;
}

// The lines of a search's matches (and, in JSON, of its failures); with `query`, each match's context.
void printMessages(const QList<qutils::UiMessage>& messages, bool json, const QString& home = QString(),
                   const qutils::keyword::Query* query = nullptr) {
    for (const qutils::UiMessage& m : messages) {
        if (m.kind == QLatin1String("trigger") && !m.payload.isEmpty()) {
            const std::string path = qutils::nativePath(m.payload.first().value<qutils::FileRow>());
            const std::string context =
                query != nullptr ? contextOf(path, home, *query, json) : std::string();
            printOut(json ? "{\"event\":\"match\"," + jsonPath(path) + context + "}\n"
                          : path + "\n" + context);
        } else if (json && m.kind == QLatin1String("error") && !m.payload.isEmpty()) {
            // The row's own path: the list text cannot be split back safely, since a name may hold its
            // separator.
            const std::string path = m.payload.first().value<qutils::ListItem>().native;
            printOut("{\"event\":\"error\"," + jsonPath(path) + "}\n");
        }
    }
}

// The stored catalogue's ticked types (the custom text and image types are part of its groups), or the
// built-in catalogue's when there is no store or it holds none.
QStringList defaultTypes(const qutils::SettingStore* store) {
    if (store != nullptr) {
        try {
            const qutils::TypeCatalogue stored = store->getCatalogue(QStringLiteral("_types_dict"));
            if (!stored.isEmpty()) {
                return splitTypes(qutils::typeText(stored));
            }
        } catch (const std::exception& e) {
            printErr(std::string("读取类型设置失败，使用内置类型：") + e.what() + "\n");
        }
    }
    return splitTypes(qutils::typeText(qutils::GetTypesDict(iconDir())));
}

// The folders to walk, absolute; each one that is not a folder is reported and left out.
std::vector<std::string> searchableFolders(const std::vector<std::string>& operands, bool& allFound) {
    std::vector<std::string> dirs;
    allFound = true;
    for (const std::string& operand : operands) {
        const std::string dir = absoluteNative(operand);
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(dir, ec);
        const std::string shown = qutils::display_path(dir).toStdString();
        if (ec) {
            printErr("lumadex-cli: 目录不存在（" + platform::error_text(ec.value()) + "）：" + shown + "\n");
        } else if (!std::filesystem::is_directory(status)) {
            printErr("lumadex-cli: 不是目录：" + shown + "\n");
        } else {
            dirs.push_back(dir);
            continue;
        }
        allFound = false;
    }
    return dirs;
}

int runWorker(const Options& o, const QString& home) {
    const bool index = o.command == QLatin1String("index");
    const auto store = openStore(home, true);
    const QStringList types = o.types ? *o.types : defaultTypes(store.get());
    const bool ocr = ocrWanted(o, store.get());
    bool allFound = true;
    const std::vector<std::string> dirs = searchableFolders(o.nativeOperands, allFound);

    qutils::Logger logger;
    qutils::UiQueue queue;
    qutils::SearchThread worker(QStringList(), home, qutils::IconDict(), types, &logger, &queue, store.get(),
                                index ? std::nullopt : o.keyword);
    worker.setDirPaths(dirs);
    if (o.sizeLimit) {
        worker.setSizeLimit(*o.sizeLimit);
    }
    if (o.officeTime) {
        worker.setOfficeTime(*o.officeTime);
    }
    if (o.jobs) {
        worker.setJobs(*o.jobs);
    }
    if (o.exclude) {
        worker.setExcludeDirs(*o.exclude);
    }
    worker.setShowAll(false);
    worker.setOcr(ocr);
    worker.setModes(o.modes);
    std::optional<qutils::keyword::Query> contextQuery;
    if (o.context && o.keyword) {
        contextQuery.emplace(o.keyword->toStdString(), o.modes);
    }

    // A write that fails stops the run; the exception cannot cross the event loop.
    std::optional<std::string> outputError;
    auto drain = [&queue, &o, &outputError, &worker, &contextQuery, &home]() {
        qutils::flush_console_log();
        if (outputError) {
            queue.drain();
            return;
        }
        try {
            printMessages(queue.drain(), o.json, home, contextQuery ? &*contextQuery : nullptr);
        } catch (const OutputError& e) {
            outputError = e.what();
            worker.stop();
        }
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, drain);
    QObject::connect(&worker, &QThread::finished, QCoreApplication::instance(), &QCoreApplication::quit);
    QElapsedTimer clock;
    clock.start();
    timer.start(50);
    qutils::set_console_log_buffered(true);
    worker.start();
    QCoreApplication::exec();
    worker.wait();
    timer.stop();
    drain();
    qutils::set_console_log_buffered(false);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    if (outputError) {
        printErr("lumadex-cli: " + *outputError + "\n");
        return 1;
    }
    const qutils::SearchCounters c = worker.counters();
    char counts[256];
    std::snprintf(
        counts, sizeof counts,
        "all=%lld selected=%lld haskey=%lld error=%lld hits=%lld extracted=%lld memo=%lld indexed=%lld "
        "seconds=%.3f",
        c.all, c.selected, c.haskey, c.error, c.hits, c.extracted, c.memo, c.indexed, seconds);
    // Recognition's count only when it was on: a run without it prints what it always printed.
    std::string recognised;
    if (ocr) {
        recognised = " recognised=" + std::to_string(c.recognised);
    }
    if (o.json) {
        char summary[320];
        std::snprintf(summary, sizeof summary,
                      "{\"event\":\"summary\",\"all\":%lld,\"selected\":%lld,\"haskey\":%lld,\"error\":%lld,"
                      "\"hits\":%lld,\"extracted\":%lld,\"memo\":%lld,\"indexed\":%lld,\"seconds\":%.3f",
                      c.all, c.selected, c.haskey, c.error, c.hits, c.extracted, c.memo, c.indexed, seconds);
        printOut(std::string(summary) +
                 (ocr ? ",\"recognised\":" + std::to_string(c.recognised) : std::string()) + "}\n");
    }
    printErr(std::string(counts) + recognised + "\n");
    return allFound ? 0 : 1;
}

int runCommand(int argc, char** argv) {
    // The bytes as given, before anything can turn them into text.
    const std::vector<std::string> args(argv, argv + argc);
    QCoreApplication app(argc, argv);
    Options options;
    try {
        options = parse(args);
    } catch (const UsageError& e) {
        printErr("lumadex-cli: " + e.message + "\n" + kUsage);
        return 2;
    }
    if (options.help) {
        printOut(kUsage);
        return 0;
    }
    if (options.home) {
        qutils::paths::setDataDir(QDir::current().absoluteFilePath(*options.home));
    }
    const QString home = qutils::paths::dataDir();
    const bool extract = options.command == QLatin1String("extract");
    if (!extract && (!QFileInfo(home).isDir() || !QFileInfo(home).isWritable())) {
        printErr("数据目录不可用：" + home.toStdString() + "\n");
        return 1;
    }
    try {
        if (extract) {
            return runExtract(options, home);
        }
        return runWorker(options, home);
    } catch (const std::exception& e) {
        printErr(std::string("lumadex-cli: ") + e.what() + "\n");
        return 1;
    } catch (...) {
        printErr("lumadex-cli: 未知错误\n");
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Buffered, so that a search can collect its log lines (set_console_log_buffered); every other
    // writer flushes its own lines.
    static char errorBuffer[1 << 16];
    std::setvbuf(stderr, errorBuffer, _IOFBF, sizeof errorBuffer);
    ending::install();
    const int code = runCommand(argc, argv);
    ending::markExiting();
    return code;
}
