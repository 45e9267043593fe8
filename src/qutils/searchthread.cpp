#include "qutils/searchthread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <thread>

#include "platform/fs.h"
#include "platform/office.h"
#include "platform/syserror.h"
#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/contentindex/contentindex.h"
#include "qutils/digestmemo.h"
#include "qutils/extractpool.h"
#include "qutils/killwindow.h"
#include "qutils/logger.h"
#include "qutils/ocr/ocr.h"
#include "qutils/paths.h"
#include "qutils/readers.h"
#include "qutils/settingstore.h"
#include "qutils/textcodec.h"
#include "qutils/uiqueue.h"
#include "qutils/util.h"

namespace qutils {

namespace textcache {

namespace {

constexpr qint64 kChunk = 256 * 1024;

}  // namespace

std::string md5_file(const std::string& path) {
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法打开文件（" + error + "）：" + path);
    }
    return md5_open_file(file, path).toHex().toStdString();
}

QByteArray md5_open_file(platform::InputFile& file, const std::string& path, std::uint64_t* bytes) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::uint64_t total = 0;
    std::string error;
    for (;;) {
        const long long n = file.read(buffer.get(), kChunk, error);
        if (n < 0) {
            throw ExtractError("读取文件失败（" + error + "）：" + path);
        }
        if (n == 0) {
            break;
        }
        hash.addData(buffer.get(), static_cast<int>(n));
        total += static_cast<std::uint64_t>(n);
        if (n < kChunk && total >= file.size()) {
            break;  // a short read that reached the size the file had: the end, without one more call
        }
    }
    if (bytes != nullptr) {
        *bytes = total;
    }
    return hash.result();
}

}  // namespace textcache

namespace {

std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

bool starts_with(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// Whether a line of an entry's body is one the recogniser writes itself: a page heading "第N页", a
// failure "识别失败（…）" (after "第N页：" or alone), the note on pages left out. A keyword that
// happens to be in these ("页", "识别失败") must not match every recognised document.
bool is_marker_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::string_view page = "第";
    if (starts_with(line, page)) {
        std::size_t at = page.size();
        const std::size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            ++at;
        }
        const std::string_view rest = line.substr(at);
        if (at > digits && (rest == "页" || starts_with(rest, "页：识别失败（"))) {
            return true;
        }
    }
    return starts_with(line, "识别失败（") ||
           (starts_with(line, "（共 ") && line.find("只识别了前") != line.npos);
}

// The recognised words of an entry's body, the marker lines left out.
std::string recognised_words(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        if (!is_marker_line(line)) {
            out.append(line.data(), line.size());
            out.push_back('\n');
        }
        body.remove_prefix(end == body.npos ? body.size() : end + 1);
    }
    return out;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ExtractError("无法读取识别结果：" + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failure's description as text; the native path in it, if any, is shown as the rows show it.
QString describe(const std::exception& e, const std::string& native = std::string()) {
    return QString::fromStdString(readable_message(e.what(), native));
}

}  // namespace

SearchThread::SearchThread(const QStringList& DirPaths, const QString& CurPath, const IconDict& IconDict,
                           const QStringList& types, Logger* logger, UiQueue* queue,
                           SettingStore* mysetting_dict, std::optional<QString> keywords, QObject* parent)
    : QThread(parent),
      cur_path_(CurPath),
      icon_dict_(IconDict),
      types_(types),
      logger_(logger),
      queue_(queue),
      keywords_(std::move(keywords)) {
    for (const QString& dir : DirPaths) {
        dir_paths_.push_back(encodePath(dir));
    }
    if (keywords_) {
        keyword_utf8_ = keywords_->toStdString();
    }
    if (mysetting_dict != nullptr) {
        try {
            image_types_ = mysetting_dict->getList(QStringLiteral("_image_types_list"));
            text_types_ = mysetting_dict->getList(QStringLiteral("_text_types_list"));
            office_time_ = mysetting_dict->getInt(QStringLiteral("_limit_office_time"));
            size_limit_ = mysetting_dict->getInt(QStringLiteral("_limit_file_size"));
            setExcludeDirs(mysetting_dict->getList(QStringLiteral("_exclude_dir")));
            show_all_ = mysetting_dict->getBool(QStringLiteral("_show_all"));
            ocr_ = mysetting_dict->getBool(QStringLiteral("_ocr"));
            modes_ = mysetting_dict->searchModes();
        } catch (const std::exception& e) {
            logInfo(QStringLiteral("读取设置失败，使用默认值：") + describe(e));
        }
    }
    setModes(modes_);
    const QDir data(CurPath);
    temp_dir_ = QDir::cleanPath(data.absoluteFilePath(QStringLiteral(".temp")));
    error_dir_ = QDir::cleanPath(data.absoluteFilePath(QStringLiteral(".errortemp")));
    ocr_dir_ = QDir::cleanPath(data.absoluteFilePath(QStringLiteral(".ocrtemp")));
    recognise_quiet_ = extractpool::kRecogniseQuiet;
    antiword_path_ = paths::programDir() + QStringLiteral("/antiword/antiword");
    worker_program_ = paths::programDir() + QStringLiteral("/lumadex-extract");
    time_base_ = extractpool::kBaseTimeout;
    jobs_ = extractpool::default_jobs();
}

void SearchThread::setModes(const keyword::Modes& modes) {
    modes_ = modes;
    query_ = keyword::Query(keyword_utf8_, modes_);
}

void SearchThread::setJobs(int jobs) {
    jobs_ = jobs > 0 ? std::min(jobs, 64) : extractpool::default_jobs();
}

SearchThread::~SearchThread() {
    stopRun();
    wait();
}

std::string SearchThread::digest_of(const std::string& path,
                                    const std::optional<platform::FileStamp>& stamp) const {
    return memo_ ? memo_->digest_of(path, stamp) : textcache::md5_file(path);
}

void SearchThread::setExcludeDirs(const QStringList& dirs) {
    exclude_.clear();
    for (const QString& dir : dirs) {
        exclude_.push_back(encodePath(dir));
    }
}

QString SearchThread::progressText(int index, int total) {
    const QString all = QString::number(total);
    return QString::number(index).rightJustified(all.size(), QLatin1Char(' ')) + QLatin1Char('/') + all;
}

void SearchThread::post(const QString& kind, const QVariantList& payload) {
    if (queue_ != nullptr) {
        queue_->post(kind, payload);
    }
}

void SearchThread::logInfo(const QString& message) {
    if (logger_ != nullptr) {
        LOG_INFO(logger_, message);
    }
}

void SearchThread::listCache() {
    cache_listing_.clear();
    // Error records are written through temporaries too, and a dead writer leaves them in either folder.
    textcache::remove_stale_temporaries(encodePath(temp_dir_));
    textcache::remove_stale_temporaries(encodePath(error_dir_));
    // Office copies and LibreOffice lock files of runs that ended without removing them.
    com::remove_stale_copies(encodePath(temp_dir_));
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(encodePath(temp_dir_), entries)) {
        return;
    }
    cache_listing_.reserve(entries.size());
    for (platform::DirEntry& entry : entries) {
        if (entry.type == platform::EntryType::File && textcache::is_digest(entry.name)) {
            cache_listing_.insert(std::move(entry.name));
        }
    }
}

// One lane's worker, started at the lane's first cache miss and replaced after it failed.
struct SearchThread::Lane {
    std::unique_ptr<extractpool::Worker> worker;
};

// A document that only the office way reads, waiting for the office thread.
struct SearchThread::OfficeJob {
    int index = -1;
    std::string path;
    QString suffix;
    std::string digest;
    std::string reader_failure;
};

// The state the lanes, the office thread and the run's thread share, under `mutex`.
struct SearchThread::Schedule {
    // How far the lanes may run ahead of the messages given out.
    static constexpr int kWindow = 256;
    // The most files a lane takes at once while they come from the cache.
    static constexpr int kBatch = 64;

    struct Slot {
        bool done = false;
        bool dropped = false;
        FileResult result;
    };
    std::mutex mutex;
    // Each waiter has its own condition, and is woken only when what it waits for may have come: a
    // notice to all on every file made the idle threads wake and sleep again thousands of times a run.
    std::condition_variable room;     // lanes waiting for room in the window
    std::condition_variable ready;    // the giver waiting for the file `awaited`
    std::condition_variable offices;  // the office thread waiting for work
    std::vector<Slot> cells;
    int next = 0;        // the next file a lane takes
    int emitted = 0;     // the files whose messages were given out
    int lanes = 0;       // lanes still running
    int awaited = -1;    // the file the giver waits for, -1 when it does not wait
    int lanes_idle = 0;  // lanes waiting for room
    std::deque<OfficeJob> office;

    // Wakes everyone: the run was stopped, or the lanes have ended.
    void wake_all() {
        room.notify_all();
        ready.notify_all();
        offices.notify_all();
    }
};

void SearchThread::stop() {
    stopRun();
    emit stoped();
}

void SearchThread::stopRun() {
    search_running_.store(false);
    cancel_recognition_.store(true);
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        if (schedule_ != nullptr) {
            { std::lock_guard<std::mutex> inner(schedule_->mutex); }
            schedule_->wake_all();
        }
    }
}

int SearchThread::write_temp(const QString& absolute_path, const QString& file_suffix) {
    return write_temp(encodePath(absolute_path), file_suffix);
}

int SearchThread::write_temp(const std::string& path, const QString& file_suffix) {
    FileResult r;
    std::string digest;
    if (!lookUp(path, std::nullopt, r, digest)) {
        extractHere(path, file_suffix, digest, r);
    }
    recogniseStep(path, file_suffix, digest, nullptr, r);
    replay(r);
    return r.code;
}

bool SearchThread::lookUp(const std::string& path, const std::optional<platform::FileStamp>& stamp,
                          FileResult& r, std::string& digest) const {
    try {
        digest = digest_of(path, stamp);
        // The walk's look may be a while old by now: a file about to be extracted under the digest must
        // still be what the digest names, as when the memo looked itself.
        if (cache_listing_.count(digest) == 0 && stamp && platform::file_stamp(path) != stamp) {
            digest = textcache::md5_file(path);
        }
        if (cache_listing_.count(digest) == 0) {
            return false;
        }
        const QString cachePath = temp_dir_ + QLatin1Char('/') + QString::fromStdString(digest);
        r.hit = true;
        r.log(QStringLiteral("存在缓存文件：") + cachePath + QLatin1Char('\n'));
        r.code = NotFound;
        if (!keywords_) {
            return true;
        }
        if (!ruledOutByIndex(digest, r) && query_.file_matches(encodePath(cachePath))) {
            r.code = Found;
            return true;
        }
        r.log(QStringLiteral("没找到\n"));
    } catch (const std::exception& e) {
        r.log(QStringLiteral("发生了无法记录的错误。无法获取文件md5，需要用表格来记录。") +
              describe(e, path));
        r.code = Failed;
    }
    return true;
}

bool SearchThread::ruledOutByIndex(const std::string& digest, FileResult& r) const {
    if (!candidates_ || index_ == nullptr || index_->indexed().count(digest) == 0) {
        return false;
    }
    r.indexed = true;
    // Only a candidate can hold the keyword; it is read and tested like any text.
    return candidates_->count(digest) == 0;
}

void SearchThread::extractHere(const std::string& path, const QString& suffix, const std::string& digest,
                               FileResult& r) const {
    try {
        std::string text = readers::table().get_text(
            toStd(image_types_), toStd(text_types_), suffix.toStdString(), path, digest,
            encodePath(temp_dir_), encodePath(antiword_path_), office_time_);
        storeText(path, std::move(text), r);
    } catch (const std::exception& e) {
        recordFailure(path, describe(e, path), r);
    }
}

void SearchThread::storeText(const std::string& path, std::string text, FileResult& r) const {
    textcache::fold_line_ends(text);
    // The file may have changed while it was converted: the entry is named by what is there now.
    const std::string again = textcache::md5_file(path);
    const QString cachePath = temp_dir_ + QLatin1Char('/') + QString::fromStdString(again);
    textcache::write_atomically(encodePath(cachePath), text);
    stored(cachePath, keywords_ && query_.text_matches(text), r);
}

void SearchThread::storeTemporary(const std::string& path, const std::string& temporary, bool found,
                                  FileResult& r) const {
    std::string again;
    try {
        again = textcache::md5_file(path);
    } catch (...) {
        platform::remove_file(temporary);
        throw;
    }
    const QString cachePath = temp_dir_ + QLatin1Char('/') + QString::fromStdString(again);
    textcache::commit_temporary(temporary, encodePath(cachePath));
    if (keywords_ && !query_.plain()) {
        found = query_.file_matches(encodePath(cachePath));
    }
    stored(cachePath, found, r);
}

void SearchThread::stored(const QString& cachePath, bool found, FileResult& r) const {
    r.extracted = true;
    if (index_ != nullptr) {
        index_->add(QFileInfo(cachePath).fileName().toStdString());
    }
    const QString done = QStringLiteral("写入完成:") + cachePath + QLatin1Char('\n');
    r.log(done);
    r.post(QStringLiteral("append_text"), done);
    r.code = NotFound;
    if (!keywords_) {
        return;
    }
    if (found) {
        r.log(QStringLiteral("写入完成:找到关键词\n"));
        r.code = Found;
        return;
    }
    r.log(QStringLiteral("写入完成:没找到\n"));
}

void SearchThread::recordFailure(const std::string& path, const QString& what, FileResult& r) const {
    // The record is UTF-8 text: it names the file as the rows show it.
    const QString shownPath = display_path(path);
    const QString description = QStringLiteral("提取或缓存文本失败：") + shownPath + QLatin1Char('\n') + what;
    r.code = Failed;
    try {
        const std::string errorDigest = textcache::md5_file(path);
        const QString head = QStringLiteral("处理文件时发生错误");
        r.post(QStringLiteral("append_text"), head);
        r.post(QStringLiteral("append_text"), description);
        r.log(head);
        r.log(description);
        const QString record = shownPath + QStringLiteral("\n\n") + description;
        textcache::write_atomically(
            encodePath(error_dir_ + QLatin1Char('/') + QString::fromStdString(errorDigest)),
            record.toStdString());
    } catch (const std::exception& inner) {
        r.log(QStringLiteral("发生了无法记录的错误。无法获取文件md5，需要用表格来记录。") + description +
              QLatin1Char('\n') + describe(inner, path));
    }
}

bool SearchThread::extractInLane(const std::string& path, const QString& suffix, const std::string& digest,
                                 std::unique_ptr<Lane>& lane, FileResult& r, OfficeJob& job) const {
    static std::atomic<std::uint64_t> next_id{1};
    worker::Request request;
    request.id = next_id.fetch_add(1);
    request.path = path;
    request.suffix = suffix.toStdString();
    request.out_dir = encodePath(temp_dir_);
    request.antiword_path = encodePath(antiword_path_);
    request.image_types = toStd(image_types_);
    request.text_types = toStd(text_types_);
    // The worker tests the plain keyword as it writes the text; under the search modes the text is
    // tested here once it is in the cache.
    request.has_keyword = keywords_.has_value() && query_.plain();
    if (request.has_keyword) {
        request.keyword = query_.parts().front();
    }
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    const auto timeout = extractpool::document_timeout(size_error ? 0 : size, time_base_);
    extractpool::Outcome outcome;
    try {
        ensureWorker(*lane);
        outcome = lane->worker->extract(request, timeout);
        if (!lane->worker->usable()) {
            lane->worker.reset();  // the next document gets a fresh one
            // A text it was writing, or one it named in an answer that was refused, is nobody's now.
            textcache::remove_stale_temporaries(request.out_dir);
        }
    } catch (const std::exception& e) {
        recordFailure(path, QStringLiteral("无法启动读取进程：") + describe(e), r);
        return false;
    }
    if (!outcome.answered) {
        recordFailure(path, QString::fromStdString(outcome.failure), r);
        return false;
    }
    const worker::Answer& answer = outcome.answer;
    switch (answer.kind) {
        case worker::AnswerKind::Text:
            try {
                storeTemporary(path, answer.text_file, answer.found, r);
            } catch (const std::exception& e) {
                recordFailure(path, describe(e, path), r);
            }
            return false;
        case worker::AnswerKind::NeedsOffice:
            job.path = path;
            job.suffix = suffix;
            job.digest = digest;
            job.reader_failure = answer.message;
            return true;
        default:
            recordFailure(path, QString::fromStdString(readable_message(answer.message, path)), r);
            return false;
    }
}

void SearchThread::ensureWorker(Lane& lane) const {
    if (lane.worker) {
        return;
    }
    extractpool::WorkerSetup setup;
    setup.program = encodePath(worker_program_);
    setup.writable = {encodePath(temp_dir_)};
    if (ocr_) {
        setup.writable.push_back(encodePath(ocr_dir_));
    }
    // The worker reads nothing but the documents of this run (and what its libraries need).
    setup.readable = dir_paths_;
    if (ocr_) {
        setup.readable.push_back(ocr::models_dir());
    }
    lane.worker = std::make_unique<extractpool::Worker>(setup);
}

void SearchThread::recogniseStep(const std::string& path, const QString& suffix, const std::string& digest,
                                 Lane* lane, FileResult& r) const {
    // Without a digest the file could not be read: the main step has said so.
    if (!ocr_ || digest.empty() || !ocr::is_recognised_type(suffix.toStdString(), toStd(image_types_))) {
        return;
    }
    try {
        const std::string entry = ocr::entry_path(encodePath(QFileInfo(ocr_dir_).path()), digest);
        if (!ocr::entry_file_has_version(entry, readers::table().ocr_version_line())) {
            if (!search_running_.load()) {
                return;  // stopped: no new recognition begins
            }
            // Recognition takes seconds per picture: the progress text says what is being read, at once
            // (not in walk order, like the file's other messages).
            if (queue_ != nullptr) {
                queue_->post(QStringLiteral("update_top_lable"),
                             {QStringLiteral("正在识别：") + QFileInfo(display_path(path)).fileName()});
            }
            const bool written = lane != nullptr ? recogniseInLane(path, suffix, digest, *lane, r)
                                                 : recogniseHere(path, suffix, digest, r);
            if (!written) {
                return;
            }
        }
        // A document whose main text failed stays an error; its entry is there for the preview.
        if (!keywords_ || r.code != NotFound) {
            return;
        }
        if (query_.text_matches(recognised_words(ocr::entry_body(read_whole(entry))))) {
            r.log(QStringLiteral("识别文字:找到关键词\n"));
            r.code = Found;
        }
    } catch (const std::exception& e) {
        // The document keeps its main text and result: recognition only adds to them.
        r.log(QStringLiteral("图片文字识别失败：") + describe(e, path) + QLatin1Char('\n'));
    }
}

bool SearchThread::recogniseHere(const std::string& path, const QString& suffix, const std::string& digest,
                                 FileResult& r) const {
    std::string entry;
    try {
        entry = readers::table().recognise_document(path, suffix.toStdString(), toStd(image_types_),
                                                    ocr::kPageDeadline, &cancel_recognition_);
    } catch (const ocr::Cancelled&) {
        return false;
    } catch (const std::bad_alloc&) {
        writeFailedEntry(digest, "内存不足", r);
        return true;
    }
    if (!sameContent(path, digest, r)) {
        return false;
    }
    const std::string data = encodePath(QFileInfo(ocr_dir_).path());
    ocr::write_entry(data, digest, entry);
    r.recognised = true;
    r.log(QStringLiteral("识别完成:") + QString::fromStdString(ocr::entry_path(data, digest)) +
          QLatin1Char('\n'));
    return true;
}

bool SearchThread::recogniseInLane(const std::string& path, const QString& suffix, const std::string& digest,
                                   Lane& lane, FileResult& r) const {
    static std::atomic<std::uint64_t> next_id{1};
    worker::Request request;
    request.kind = worker::RequestKind::Recognise;
    request.id = next_id.fetch_add(1);
    request.path = path;
    request.suffix = suffix.toStdString();
    request.out_dir = encodePath(ocr_dir_);
    request.models_dir = ocr::models_dir();
    request.image_types = toStd(image_types_);
    extractpool::Outcome outcome;
    try {
        ensureWorker(lane);
    } catch (const std::exception& e) {
        // Not the document's fault: it is tried again next time.
        r.log(QStringLiteral("无法启动读取进程：") + describe(e) + QLatin1Char('\n'));
        return false;
    }
    outcome =
        lane.worker->recognise(request, recognise_quiet_, extractpool::kRecogniseMax, &cancel_recognition_);
    if (!lane.worker->usable()) {
        lane.worker.reset();
        textcache::remove_stale_temporaries(request.out_dir);
        textcache::remove_stale_temporaries(encodePath(temp_dir_));
    }
    if (outcome.cancelled) {
        return false;
    }
    if (!outcome.answered) {
        // A crash, a hang or the memory limit: the worker was replaced; the entry keeps the document
        // from costing another worker before the models change.
        writeFailedEntry(digest, outcome.failure, r);
        return true;
    }
    const worker::Answer& answer = outcome.answer;
    if (answer.kind != worker::AnswerKind::Text) {
        writeFailedEntry(digest, readable_message(answer.message, path), r);
        return true;
    }
    if (!sameContent(path, digest, r)) {
        platform::remove_file(answer.text_file);
        return false;
    }
    const std::string target = ocr::entry_path(encodePath(QFileInfo(ocr_dir_).path()), digest);
    textcache::commit_temporary(answer.text_file, target);
    r.recognised = true;
    r.log(QStringLiteral("识别完成:") + QString::fromStdString(target) + QLatin1Char('\n'));
    return true;
}

bool SearchThread::sameContent(const std::string& path, const std::string& digest, FileResult& r) const {
    // The entry is named by the digest taken before recognition: a file rewritten meanwhile would
    // give another content's text under it. Such a file is recognised by a later search.
    std::string now;
    try {
        now = textcache::md5_file(path);
    } catch (const std::exception&) {
    }
    if (now == digest) {
        return true;
    }
    r.log(QStringLiteral("识别期间文件已改变，未保存识别文字：") + display_path(path) + QLatin1Char('\n'));
    return false;
}

void SearchThread::writeFailedEntry(const std::string& digest, const std::string& reason,
                                    FileResult& r) const {
    const std::string data = encodePath(QFileInfo(ocr_dir_).path());
    ocr::write_entry(data, digest, readers::table().ocr_version_line() + "\n识别失败（" + reason + "）");
    r.recognised = true;
    r.log(QStringLiteral("识别失败:") + QString::fromStdString(ocr::entry_path(data, digest)) +
          QLatin1Char('\n') + QString::fromStdString(reason) + QLatin1Char('\n'));
}

void SearchThread::extractByOffice(const OfficeJob& job, FileResult& r) const {
    try {
        if (!job.reader_failure.empty()) {
            com::log_fallback(job.path, std::runtime_error(job.reader_failure));
        }
        std::string text = readers::table().get_office_text(job.suffix.toStdString(), job.path, job.digest,
                                                            encodePath(temp_dir_), office_time_);
        storeText(job.path, std::move(text), r);
    } catch (const std::exception& e) {
        recordFailure(job.path, describe(e, job.path), r);
    }
}

void SearchThread::replay(FileResult& r) {
    for (Step& step : r.steps) {
        if (step.kind.isEmpty()) {
            logInfo(step.payload.value(0).toString());
        } else {
            post(step.kind, step.payload);
        }
    }
    r.steps.clear();
    counters_.hits += r.hit ? 1 : 0;
    counters_.extracted += r.extracted ? 1 : 0;
    counters_.recognised += r.recognised ? 1 : 0;
    counters_.indexed += r.indexed ? 1 : 0;
}

void SearchThread::emitFile(const FileRow& row, int index, int total, FileResult& r) {
    const QString current = QStringLiteral("当前正搜索文件:") + row.path;
    logInfo(current);
    post(QStringLiteral("append_text"), {current});
    post(QStringLiteral("update_top_lable"), {progressText(index, total)});
    if (!keywords_) {
        replay(r);
        if (r.code == Failed) {
            ++counters_.error;
        }
        return;
    }
    if (show_all_) {
        post(QStringLiteral("all"),
             {QVariant::fromValue(ListItem{row.icon, listEntryText(row.name, row.path), row.native})});
    }
    replay(r);
    if (r.code == Found) {
        post(QStringLiteral("trigger"), {QVariant::fromValue(row)});
        ++counters_.haskey;
    } else if (r.code == Failed) {
        post(QStringLiteral("error"),
             {QVariant::fromValue(ListItem{row.icon, listEntryText(row.name, row.path), row.native})});
        ++counters_.error;
    }
    post(QStringLiteral("update_search_info"), {QVariantMap{{QStringLiteral("haskey"), counters_.haskey},
                                                            {QStringLiteral("error"), counters_.error}}});
}

void SearchThread::runSequential(const QList<FileRow>& candidates) {
    const int total = candidates.size();
    for (int i = 0; i < total; ++i) {
        if (!search_running_.load()) {
            break;
        }
        const FileRow& row = candidates[i];
        FileResult r;
        std::string digest;
        if (!lookUp(row.native, row.stamp, r, digest)) {
            extractHere(row.native, row.suffix, digest, r);
        }
        recogniseStep(row.native, row.suffix, digest, nullptr, r);
        emitFile(row, i, total, r);
    }
}

void SearchThread::runPool(const QList<FileRow>& candidates) {
    const int total = candidates.size();
    Schedule s;
    s.cells.resize(static_cast<std::size_t>(total));
    // The lanes read only these copies: a QString shared with this thread is never touched there.
    struct LaneFile {
        std::string path;
        QString suffix;
        std::optional<platform::FileStamp> stamp;
    };
    std::vector<LaneFile> files;
    files.reserve(static_cast<std::size_t>(total));
    for (const FileRow& row : candidates) {
        files.push_back(LaneFile{row.native, QString(row.suffix.data(), row.suffix.size()), row.stamp});
    }
    // What a lane has done, handed over at once: one lock and at most one wake-up for a run of files.
    using Done = std::vector<std::pair<int, FileResult>>;
    const auto publish = [&s](Done& done) {
        if (done.empty()) {
            return;
        }
        bool awaited = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            for (auto& [index, r] : done) {
                Schedule::Slot& slot = s.cells[static_cast<std::size_t>(index)];
                slot.result = std::move(r);
                slot.done = true;
                awaited = awaited || s.awaited == index;
            }
        }
        done.clear();
        if (awaited) {
            s.ready.notify_one();
        }
    };
    const auto lane_body = [&] {
        auto lane = std::make_unique<Lane>();
        Done done;
        // A lane takes files in runs: one at a time while they need extraction (each may take long, and
        // the others must not wait behind it), more at a time while they come from the cache.
        int batch = 1;
        for (;;) {
            int first = -1;
            int last = -1;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                ++s.lanes_idle;
                s.room.wait(lock, [&] {
                    return !search_running_.load() || s.next >= total ||
                           s.next < s.emitted + Schedule::kWindow;
                });
                --s.lanes_idle;
                if (!search_running_.load() || s.next >= total) {
                    break;
                }
                first = s.next;
                last = std::min({total, first + batch, s.emitted + Schedule::kWindow});
                s.next = last;
            }
            bool quick = true;
            for (int index = first; index < last; ++index) {
                if (!search_running_.load()) {
                    // Stopped: the files of the run not yet begun are dropped like files not yet taken.
                    publish(done);
                    {
                        std::lock_guard<std::mutex> lock(s.mutex);
                        for (int rest = index; rest < last; ++rest) {
                            s.cells[static_cast<std::size_t>(rest)].dropped = true;
                        }
                    }
                    s.ready.notify_one();
                    break;
                }
                const LaneFile& file = files[static_cast<std::size_t>(index)];
                const std::string& path = file.path;
                const QString& suffix = file.suffix;
                FileResult r;
                std::string digest;
                if (lookUp(path, file.stamp, r, digest)) {
                    recogniseStep(path, suffix, digest, lane.get(), r);
                    quick = quick && !r.recognised;
                    done.emplace_back(index, std::move(r));
                    continue;
                }
                quick = false;
                // The files before this one are not held back while it is extracted.
                publish(done);
                OfficeJob job;
                bool office = false;
                try {
                    office = extractInLane(path, suffix, digest, lane, r, job);
                } catch (const std::exception& e) {
                    // Nothing may end a lane early: its file would never be given out.
                    r = FileResult();
                    recordFailure(path, describe(e, path), r);
                }
                if (office) {
                    job.index = index;
                    {
                        std::lock_guard<std::mutex> lock(s.mutex);
                        s.office.push_back(std::move(job));
                    }
                    s.offices.notify_one();
                    continue;
                }
                recogniseStep(path, suffix, digest, lane.get(), r);
                done.emplace_back(index, std::move(r));
            }
            publish(done);
            batch = quick ? std::min(batch * 2, Schedule::kBatch) : 1;
        }
        lane.reset();  // ends its worker, so that none outlives the run
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            --s.lanes;
        }
        s.wake_all();
    };
    // The office way, one document at a time: at most one office instance runs for this run.
    const auto office_body = [&] {
        platform::prepare_office_thread(&console_log);
        for (;;) {
            OfficeJob job;
            {
                std::unique_lock<std::mutex> lock(s.mutex);
                s.offices.wait(lock, [&] { return !s.office.empty() || s.lanes == 0; });
                if (s.office.empty()) {
                    break;
                }
                job = std::move(s.office.front());
                s.office.pop_front();
                if (!search_running_.load()) {
                    // Stopped: a conversion not yet begun is dropped like a file not yet taken.
                    s.cells[static_cast<std::size_t>(job.index)].dropped = true;
                    lock.unlock();
                    s.ready.notify_one();
                    continue;
                }
            }
            Done done(1);
            done[0].first = job.index;
            extractByOffice(job, done[0].second);
            publish(done);
        }
    };

    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        schedule_ = &s;
    }
    const int lanes = std::max(1, std::min(jobs_, std::max(total, 1)));
    s.lanes = lanes;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(lanes) + 1);
    for (int i = 0; i < lanes; ++i) {
        threads.emplace_back(lane_body);
    }
    std::thread office(office_body);

    // This thread gives the files out in walk order as they are done, every file done so far at once.
    std::vector<FileResult> ready;
    for (int i = 0; i < total;) {
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            Schedule::Slot& slot = s.cells[static_cast<std::size_t>(i)];
            // A file not taken once the lanes have ended will never be: the run was stopped.
            s.awaited = i;
            s.ready.wait(lock, [&] {
                return slot.done || slot.dropped || (i >= s.next && s.lanes == 0) ||
                       (i >= s.next && !search_running_.load());
            });
            s.awaited = -1;
            if (!slot.done) {
                break;
            }
            for (int j = i; j < total && s.cells[static_cast<std::size_t>(j)].done; ++j) {
                ready.push_back(std::move(s.cells[static_cast<std::size_t>(j)].result));
            }
        }
        for (FileResult& r : ready) {
            emitFile(candidates[i], i, total, r);
            ++i;
        }
        ready.clear();
        bool lanes_wait = false;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.emitted = i;
            lanes_wait = s.lanes_idle > 0;
        }
        if (lanes_wait) {
            s.room.notify_all();
        }
    }
    for (std::thread& t : threads) {
        t.join();
    }
    office.join();
    std::lock_guard<std::mutex> lock(wake_mutex_);
    schedule_ = nullptr;
}

void SearchThread::openIndex() {
    index_ = std::make_unique<contentindex::ContentIndex>(
        encodePath(QDir(cur_path_).absolutePath()), encodePath(temp_dir_),
        [this](const std::string& line) { logInfo(QString::fromStdString(line)); });
    candidates_.reset();
    // The index knows texts as they are: it narrows only a test without folding, each part of the
    // keyword on its own (a part it cannot narrow leaves the others to do it).
    const keyword::Modes& modes = query_.modes();
    if (keywords_ && !modes.ignore_case && !modes.fold_width && !modes.fold_chinese) {
        for (const std::string& part : query_.parts()) {
            std::optional<std::unordered_set<std::string>> found = index_->candidates(part);
            if (!found) {
                continue;
            }
            if (!candidates_) {
                candidates_ = std::move(found);
                continue;
            }
            for (auto it = candidates_->begin(); it != candidates_->end();) {
                it = found->count(*it) != 0 ? std::next(it) : candidates_->erase(it);
            }
        }
    }
    // Texts dropped from the cache leave the index; those it lacks are added while the run goes on.
    index_->reconcile(cache_listing_);
}

void SearchThread::run() {
    // The office conversions of a one-at-a-time run are driven from this thread (a COM apartment on
    // Windows); a run with workers gives them a thread of their own.
    platform::prepare_office_thread(&console_log);
    counters_ = SearchCounters();
    QStringList folders{temp_dir_, error_dir_};
    if (ocr_) {
        // Made before the workers start: their sandbox opens the folders it lets them write.
        folders << ocr_dir_;
    }
    for (const QString& folder : folders) {
        if (!QFileInfo(folder).isDir()) {
            QDir().mkpath(folder);
            logInfo(QStringLiteral("不存在就创建目录：") + folder);
        }
    }
    // The cache's listing, the digest memo and the content index are read while the folders are walked:
    // none of them waits for the others, and the files are looked up only once all are there.
    stopping_.store(false);
    std::thread opening([this] {
        listCache();
        if (ocr_) {
            textcache::remove_stale_temporaries(encodePath(ocr_dir_));
        }
        memo_ = std::make_unique<DigestMemo>(
            encodePath(QDir(cur_path_).absoluteFilePath(QString::fromUtf8(DigestMemo::kFileName))));
        openIndex();
    });

    QList<FileRow> candidates;
    for (std::size_t i = 0; i < dir_paths_.size(); ++i) {
        if (!search_running_.load()) {
            candidates.clear();
            break;
        }
        const std::string& folder = dir_paths_[i];
        // A folder requested twice is walked once; a requested folder inside another one is walked on
        // its own and skipped by the other's walk, so that no file is met twice.
        const auto start = dir_paths_.begin();
        if (contains_same_path(folder,
                               std::vector<std::string>(start, start + static_cast<std::ptrdiff_t>(i)))) {
            continue;
        }
        std::vector<std::string> others = dir_paths_;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        const CollectResult result =
            file_name_list(folder, types_, icon_dict_, exclude_, size_limit_, &search_running_, others);
        candidates.append(result.list);
        counters_.all += result.all;
        counters_.selected += result.selected;
    }

    QString listing = QStringLiteral("待处理文件共%1个：").arg(candidates.size());
    // Sized once: grown by doubling, the listing of a large folder kept up to twice its size.
    qsizetype length = listing.size();
    for (const FileRow& row : candidates) {
        length += 1 + row.path.size();
    }
    listing.reserve(length);
    for (const FileRow& row : candidates) {
        listing += QLatin1Char('\n') + row.path;
    }
    logInfo(listing);
    post(QStringLiteral("update_search_info"),
         {QVariantMap{{QStringLiteral("all"), counters_.all},
                      {QStringLiteral("selected"), counters_.selected}}});
    post(QStringLiteral("append_text"), {listing});

    opening.join();
    if (!candidates.isEmpty() && search_running_.load()) {
        const QFileInfo program(worker_program_);
        if (program.isFile() && program.isExecutable()) {
            extractpool::remove_stale_private_dirs(extractpool::temp_root());
            runPool(candidates);
        } else {
            logInfo(QStringLiteral("找不到读取进程，在本进程内逐个提取：") + worker_program_);
            runSequential(candidates);
        }
    }
    KillAllOffice();
    // A search never waits for the index: what is not in it yet is added by the next run. An index
    // run is there to make the next searches fast: it waits until every cached text is in, unless
    // stopped.
    static const std::atomic<bool> kNow{true};
    index_->finish(keywords_ ? &kNow : &stopping_);
    index_.reset();
    candidates_.reset();
    cache_listing_.clear();
    memo_->flush();
    counters_.memo = memo_->reused();
    memo_.reset();
    logInfo(QStringLiteral("摘要复用：%1 个文件").arg(counters_.memo));
}

}  // namespace qutils
