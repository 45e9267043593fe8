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
#include <memory>

#include "platform/fs.h"
#include "platform/office.h"
#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/extract.h"
#include "qutils/killwindow.h"
#include "qutils/logger.h"
#include "qutils/paths.h"
#include "qutils/settingstore.h"
#include "qutils/uiqueue.h"
#include "qutils/util.h"

namespace qutils {

namespace textcache {

namespace {

constexpr qint64 kChunk = 256 * 1024;
const char kTempPrefix[] = ".lumadex-tmp-";

// An open file that is removed again unless it was renamed into place. Written with the C library
// rather than QFile: QFile forgets the reason of a failed flush when it closes ("Unknown error"), and
// a full disk must be reported as such.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        static std::atomic<quint64> counter{0};
        const std::size_t slash = target.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
        name_ = folder + "/" + kTempPrefix + std::to_string(QCoreApplication::applicationPid()) + "-" +
                std::to_string(reinterpret_cast<quintptr>(QThread::currentThreadId())) + "-" +
                std::to_string(counter.fetch_add(1));
        file_ = std::fopen(name_.c_str(), "wbx");
        if (file_ == nullptr) {
            throw ExtractError("无法创建临时文件（" + platform::error_text(errno) + "）：" + name_);
        }
    }
    ~TempFile() {
        if (!committed_) {
            if (file_ != nullptr) {
                std::fclose(file_);
            }
            std::remove(name_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const char* data, std::size_t size) {
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) {
            fail(errno);
        }
    }

    void commit(const std::string& target) {
        // The last buffered bytes reach the disk here: a full disk may only show now.
        errno = 0;
        if (std::fflush(file_) != 0) {
            fail(errno);
        }
        const int closed = std::fclose(file_);
        const int closeError = errno;
        file_ = nullptr;
        if (closed != 0) {
            fail(closeError);
        }
        std::string error;
        if (!platform::replace_file(name_, target, &error)) {
            throw ExtractError("无法写入文件（" + error + "）：" + target);
        }
        committed_ = true;
    }

  private:
    [[noreturn]] void fail(int error) const {
        throw ExtractError("写入文件失败（" +
                           (error != 0 ? platform::error_text(error) : std::string("未知错误")) + "）：" +
                           name_);
    }

    std::string name_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace

std::string md5_file(const std::string& path) {
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法打开文件（" + error + "）：" + path);
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    std::uint64_t total = 0;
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
    return hash.result().toHex().toStdString();
}

bool is_digest(const std::string& name) {
    if (name.size() != 32) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void fold_line_ends(std::string& text) {
    if (text.find('\r') == std::string::npos) {
        return;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

void write_atomically(const std::string& path, const std::string& text) {
    TempFile temp(path);
    std::unique_ptr<char[]> buffer(new char[kChunk * 2]);
    std::size_t used = 0;
    for (const char c : text) {
        if (c == '\n') {
            buffer[used++] = '\r';
        }
        buffer[used++] = c;
        if (used >= static_cast<std::size_t>(kChunk)) {
            temp.write(buffer.get(), used);
            used = 0;
        }
    }
    if (used > 0) {
        temp.write(buffer.get(), used);
    }
    temp.commit(path);
}

bool is_temporary_name(const std::string& name) {
    return name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0;
}

void remove_stale_temporaries(const std::string& folder) {
    std::vector<platform::DirEntry> entries;
    if (!platform::list_dir(folder, entries)) {
        return;
    }
    for (const platform::DirEntry& entry : entries) {
        if (entry.type != platform::EntryType::File || !is_temporary_name(entry.name)) {
            continue;
        }
        const long pid = std::strtol(entry.name.c_str() + sizeof kTempPrefix - 1, nullptr, 10);
        if (!platform::process_exists(pid)) {
            std::remove((folder + "/" + entry.name).c_str());
        }
    }
}

bool text_contains(std::string_view text, std::string_view keyword) {
    return text.find(keyword) != std::string_view::npos;
}

namespace {

// Folds one piece of a stream in place (CR LF and lone CR to LF) and returns its new length. `afterCr`
// carries a CR that ended the previous piece, whose LF may open this one.
std::size_t fold_piece(char* piece, std::size_t length, bool& afterCr) {
    if (afterCr && length > 0 && piece[0] == '\n') {
        std::memmove(piece, piece + 1, --length);
    }
    afterCr = false;
    char* cr = static_cast<char*>(std::memchr(piece, '\r', length));
    if (cr == nullptr) {
        return length;
    }
    char* out = cr;
    const char* end = piece + length;
    for (const char* in = cr; in < end; ++in) {
        if (*in != '\r') {
            *out++ = *in;
            continue;
        }
        *out++ = '\n';
        if (in + 1 == end) {
            afterCr = true;
        } else if (in[1] == '\n') {
            ++in;
        }
    }
    return static_cast<std::size_t>(out - piece);
}

}  // namespace

bool file_contains(const std::string& path, const std::string& keyword) {
    if (keyword.find('\r') != std::string::npos) {
        return false;
    }
    platform::InputFile file;
    std::string error;
    if (!file.open(path, error)) {
        throw ExtractError("无法读取缓存文件（" + error + "）：" + path);
    }
    if (keyword.empty()) {
        return true;
    }
    // A keyword without line ends matches the raw bytes exactly where it matches the folded text, since
    // folding changes CR and LF bytes only; so only a keyword holding LF needs the fold.
    const bool fold = keyword.find('\n') != std::string::npos;
    // The buffer holds the last keyword-length-minus-one bytes before the new piece, so that a match
    // across two pieces is seen; each piece is read behind them.
    const std::size_t keep = keyword.size() - 1;
    std::unique_ptr<char[]> buffer(new char[static_cast<std::size_t>(kChunk) + keep]);
    std::size_t carried = 0;
    bool afterCr = false;
    for (;;) {
        char* piece = buffer.get() + carried;
        const long long n = file.read(piece, kChunk, error);
        if (n < 0) {
            throw ExtractError("读取缓存文件失败（" + error + "）：" + path);
        }
        if (n == 0) {
            return false;
        }
        std::size_t length = static_cast<std::size_t>(n);
        if (fold) {
            length = fold_piece(piece, length, afterCr);
        }
        const std::size_t filled = carried + length;
        if (text_contains(std::string_view(buffer.get(), filled), keyword)) {
            return true;
        }
        carried = std::min(keep, filled);
        std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
    }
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
        } catch (const std::exception& e) {
            logInfo(QStringLiteral("读取设置失败，使用默认值：") + describe(e));
        }
    }
    const QDir data(CurPath);
    temp_dir_ = QDir::cleanPath(data.absoluteFilePath(QStringLiteral(".temp")));
    error_dir_ = QDir::cleanPath(data.absoluteFilePath(QStringLiteral(".errortemp")));
    antiword_path_ = paths::programDir() + QStringLiteral("/antiword/antiword");
}

SearchThread::~SearchThread() {
    search_running_.store(false);
    wait();
}

void SearchThread::setExcludeDirs(const QStringList& dirs) {
    exclude_.clear();
    for (const QString& dir : dirs) {
        exclude_.push_back(encodePath(dir));
    }
}

void SearchThread::stop() {
    search_running_.store(false);
    emit stoped();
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

int SearchThread::write_temp(const QString& absolute_path, const QString& file_suffix) {
    return write_temp(encodePath(absolute_path), file_suffix);
}

int SearchThread::write_temp(const std::string& path, const QString& file_suffix) {
    const QString shownPath = display_path(path);
    std::string digest;
    try {
        digest = textcache::md5_file(path);
        const QString cachePath = temp_dir_ + QLatin1Char('/') + QString::fromStdString(digest);
        if (cache_listing_.count(digest) != 0) {
            ++counters_.hits;
            logInfo(QStringLiteral("存在缓存文件：") + cachePath + QLatin1Char('\n'));
            if (!keywords_) {
                return NotFound;
            }
            if (textcache::file_contains(encodePath(cachePath), keyword_utf8_)) {
                return Found;
            }
            logInfo(QStringLiteral("没找到\n"));
            return NotFound;
        }
    } catch (const std::exception& e) {
        logInfo(QStringLiteral("发生了无法记录的错误。无法获取文件md5，需要用表格来记录。") +
                describe(e, path));
        return Failed;
    }

    try {
        std::string text = get_text(toStd(image_types_), toStd(text_types_), file_suffix.toStdString(), path,
                                    digest, encodePath(temp_dir_), encodePath(antiword_path_), office_time_);
        textcache::fold_line_ends(text);
        // The file may have changed while it was converted: the entry is named by what is there now.
        const std::string again = textcache::md5_file(path);
        const QString cachePath = temp_dir_ + QLatin1Char('/') + QString::fromStdString(again);
        textcache::write_atomically(encodePath(cachePath), text);
        ++counters_.extracted;
        const QString done = QStringLiteral("写入完成:") + cachePath + QLatin1Char('\n');
        logInfo(done);
        post(QStringLiteral("append_text"), {done});
        if (!keywords_) {
            return NotFound;
        }
        if (textcache::text_contains(text, keyword_utf8_)) {
            logInfo(QStringLiteral("写入完成:找到关键词\n"));
            return Found;
        }
        logInfo(QStringLiteral("写入完成:没找到\n"));
        return NotFound;
    } catch (const std::exception& e) {
        // The record is UTF-8 text: it names the file as the rows show it.
        const QString description =
            QStringLiteral("提取或缓存文本失败：") + shownPath + QLatin1Char('\n') + describe(e, path);
        try {
            const std::string errorDigest = textcache::md5_file(path);
            const QString head = QStringLiteral("处理文件时发生错误");
            post(QStringLiteral("append_text"), {head});
            post(QStringLiteral("append_text"), {description});
            logInfo(head);
            logInfo(description);
            const QString record = shownPath + QStringLiteral("\n\n") + description;
            textcache::write_atomically(
                encodePath(error_dir_ + QLatin1Char('/') + QString::fromStdString(errorDigest)),
                record.toStdString());
        } catch (const std::exception& inner) {
            logInfo(QStringLiteral("发生了无法记录的错误。无法获取文件md5，需要用表格来记录。") +
                    description + QLatin1Char('\n') + describe(inner, path));
        }
        return Failed;
    }
}

void SearchThread::run() {
    // The office conversions of this run are driven from this thread (a COM apartment on Windows).
    platform::prepare_office_thread(&console_log);
    counters_ = SearchCounters();
    for (const QString& folder : {temp_dir_, error_dir_}) {
        if (!QFileInfo(folder).isDir()) {
            QDir().mkpath(folder);
            logInfo(QStringLiteral("不存在就创建目录：") + folder);
        }
    }
    listCache();

    QList<FileRow> candidates;
    for (std::size_t i = 0; i < dir_paths_.size(); ++i) {
        if (!search_running_.load()) {
            cache_listing_.clear();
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
    for (const FileRow& row : candidates) {
        listing += QLatin1Char('\n') + row.path;
    }
    logInfo(listing);
    post(QStringLiteral("update_search_info"),
         {QVariantMap{{QStringLiteral("all"), counters_.all},
                      {QStringLiteral("selected"), counters_.selected}}});
    post(QStringLiteral("append_text"), {listing});

    const int total = candidates.size();
    for (int i = 0; i < total; ++i) {
        if (!search_running_.load()) {
            cache_listing_.clear();
            candidates.clear();
            break;
        }
        const FileRow& row = candidates[i];
        const QString current = QStringLiteral("当前正搜索文件:") + row.path;
        logInfo(current);
        post(QStringLiteral("append_text"), {current});
        post(QStringLiteral("update_top_lable"), {progressText(i, total)});
        if (!keywords_) {
            if (write_temp(row.native, row.suffix) == Failed) {
                ++counters_.error;
            }
            continue;
        }
        if (show_all_) {
            post(QStringLiteral("all"),
                 {QVariant::fromValue(ListItem{row.icon, listEntryText(row.name, row.path), row.native})});
        }
        const int code = write_temp(row.native, row.suffix);
        if (code == Found) {
            post(QStringLiteral("trigger"), {QVariant::fromValue(row)});
            ++counters_.haskey;
        } else if (code == Failed) {
            post(QStringLiteral("error"),
                 {QVariant::fromValue(ListItem{row.icon, listEntryText(row.name, row.path), row.native})});
            ++counters_.error;
        }
        post(QStringLiteral("update_search_info"), {QVariantMap{{QStringLiteral("haskey"), counters_.haskey},
                                                                {QStringLiteral("error"), counters_.error}}});
    }
    KillAllOffice();
}

}  // namespace qutils
