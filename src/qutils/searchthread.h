// The search worker: one keyword search or one index run over the text cache. It collects the candidate
// files of the requested folders, takes each file's text from the cache (.temp, keyed by the MD5 digest
// of the file's bytes) or from the extraction dispatcher, stores new texts, tests the keyword and reports
// everything through its owner's UI message queue. Failures are recorded in .errortemp.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qutils/filerow.h"
#include "qutils/textcache.h"

namespace qutils {

class DigestMemo;
class Logger;
class UiQueue;
class SettingStore;

// The counters of one run, readable once the thread has finished.
struct SearchCounters {
    qlonglong all = 0;        // files met by the walk
    qlonglong selected = 0;   // files that passed the name and suffix rules
    qlonglong haskey = 0;     // keyword search: files whose text holds the keyword
    qlonglong error = 0;      // files that failed (index runs included)
    qlonglong hits = 0;       // files whose digest was in the cache listing
    qlonglong extracted = 0;  // texts newly written to the cache
    qlonglong memo = 0;       // files whose digest came from the digest memo, unread
};

namespace textcache {

// MD5 of all bytes of a regular file, streamed; 32 lowercase hexadecimal digits. Raises ExtractError
// when the file cannot be opened or read, or is not a regular file (a FIFO would block forever).
std::string md5_file(const std::string& path);

}  // namespace textcache

class SearchThread : public QThread {
    Q_OBJECT

  public:
    // Result codes of write_temp.
    enum Code { Failed = 0, Found = 1, NotFound = 2 };

    // `CurPath` is the data folder: the cache .temp and the error records .errortemp live in it.
    // `keywords` is the keyword of a search, std::nullopt for an index run. The settings
    // (_image_types_list, _text_types_list, _limit_office_time, _limit_file_size, _exclude_dir,
    // _show_all) are read here, once; `mysetting_dict` may be null (the defaults are used then).
    // The folders are text here (the window's choosers and the stored lists hold text); setDirPaths
    // takes them as the file system's bytes.
    SearchThread(const QStringList& DirPaths, const QString& CurPath, const IconDict& IconDict,
                 const QStringList& types, Logger* logger, UiQueue* queue, SettingStore* mysetting_dict,
                 std::optional<QString> keywords, QObject* parent = nullptr);
    // Asks a running run to stop and waits for it.
    ~SearchThread() override;

    // Sets the stop flag and emits stoped(); returns at once. The run ends at its next test of the flag:
    // at the next folder visit while collecting, before the next file while processing.
    void stop();

    // Overrides of the stored settings for this run only (the command-line front end); call before start().
    void setSizeLimit(int megabytes) { size_limit_ = megabytes; }
    void setExcludeDirs(const QStringList& dirs);
    void setExcludeDirs(const std::vector<std::string>& dirs) { exclude_ = dirs; }
    // The folders to search, as the file system's bytes (a folder whose name is not text).
    void setDirPaths(const std::vector<std::string>& dirs) { dir_paths_ = dirs; }
    void setOfficeTime(int seconds) { office_time_ = seconds; }
    void setShowAll(bool on) { show_all_ = on; }

    bool isIndexRun() const { return !keywords_.has_value(); }
    QString cacheDir() const { return temp_dir_; }
    QString errorDir() const { return error_dir_; }
    QString antiwordPath() const { return antiword_path_; }

    // Valid after finished().
    SearchCounters counters() const { return counters_; }

    // One file, named by the file system's bytes: digest, cache hit or extraction and cache write, keyword
    // test. Returns a Code; in an index run a successful call returns NotFound. Public so that it can be
    // exercised on its own; the run calls it on the worker's thread. Uses the cache listing taken by
    // listCache().
    int write_temp(const std::string& absolute_path, const QString& file_suffix = QStringLiteral(".txt"));
    int write_temp(const QString& absolute_path, const QString& file_suffix = QStringLiteral(".txt"));
    // Takes the cache listing (names of the regular files directly in .temp) into a hash set, after
    // removing the temporaries that dead writers left in .temp and .errortemp.
    void listCache();

    // "index/total" with the index right-aligned to the width of the total ("  0/120").
    static QString progressText(int index, int total);

  signals:
    void stoped();

  protected:
    void run() override;

  private:
    void post(const QString& kind, const QVariantList& payload = {});
    void logInfo(const QString& message);
    // The digest of a file's bytes: from the run's digest memo when it knows the file unchanged, else
    // hashed (textcache::md5_file).
    std::string digest_of(const std::string& path);

    std::vector<std::string> dir_paths_;
    QString cur_path_;
    IconDict icon_dict_;
    QStringList types_;
    Logger* logger_;
    UiQueue* queue_;
    std::optional<QString> keywords_;
    std::string keyword_utf8_;

    QStringList image_types_;
    QStringList text_types_;
    int office_time_ = 5;
    int size_limit_ = 100;
    std::vector<std::string> exclude_;
    bool show_all_ = false;

    QString temp_dir_;
    QString error_dir_;
    QString antiword_path_;

    std::atomic<bool> search_running_{true};
    std::unordered_set<std::string> cache_listing_;
    std::unique_ptr<DigestMemo> memo_;  // open while run() runs
    SearchCounters counters_;
};

}  // namespace qutils
