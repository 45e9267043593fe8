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
#include "qutils/digestmemo.h"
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

std::string SearchThread::digest_of(const std::string& path) {
    return memo_ ? memo_->digest_of(path) : textcache::md5_file(path);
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
        digest = digest_of(path);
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
    memo_ = std::make_unique<DigestMemo>(
        encodePath(QDir(cur_path_).absoluteFilePath(QString::fromUtf8(DigestMemo::kFileName))));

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
    memo_->flush();
    counters_.memo = memo_->reused();
    memo_.reset();
    logInfo(QStringLiteral("摘要复用：%1 个文件").arg(counters_.memo));
}

}  // namespace qutils
