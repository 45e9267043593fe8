// The search worker: one keyword search or one index run over the text cache. It collects the candidate
// files of the requested folders, takes each file's text from the cache (.temp, keyed by the MD5 digest
// of the file's bytes) or from the extraction workers, stores new texts, tests the keyword and reports
// everything through its owner's UI message queue. Failures are recorded in .errortemp.
//
// The files are processed in parallel lanes, each with its own `lumadex-extract` process, and what each
// file produces (messages and log lines) is held back and given out in walk order, so that the owner
// sees exactly what a one-at-a-time run would show. Documents that only the office way reads are
// converted in this process, one at a time, while the lanes go on.
//
// With recognition on (`_ocr`), every picture and PDF also gets its recognised text in .ocrtemp (see
// qutils/ocr/ocr.h), made once in the same lane after the main text, and a keyword search matches a
// document whose main text or recognised text holds the keyword. A recognition failure is written into
// the entry and never makes the document an error.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qutils/filerow.h"
#include "qutils/keyword/keyword.h"
#include "qutils/textcache.h"

namespace platform {
class InputFile;
}  // namespace platform

namespace qutils {

namespace contentindex {
class ContentIndex;
}  // namespace contentindex

class DigestMemo;
class Logger;
class UiQueue;
class SettingStore;

// The counters of one run, readable once the thread has finished.
struct SearchCounters {
    qlonglong all = 0;         // files met by the walk
    qlonglong selected = 0;    // files that passed the name and suffix rules
    qlonglong haskey = 0;      // keyword search: files whose text holds the keyword
    qlonglong error = 0;       // files that failed (index runs included)
    qlonglong hits = 0;        // files whose digest was in the cache listing
    qlonglong extracted = 0;   // texts newly written to the cache
    qlonglong memo = 0;        // files whose digest came from the digest memo, unread
    qlonglong recognised = 0;  // recognition entries newly written (.ocrtemp), failure entries included
    qlonglong indexed = 0;     // keyword search: cached files whose keyword test the content index answered
};

namespace textcache {

// MD5 of all bytes of a regular file, streamed; 32 lowercase hexadecimal digits. Raises ExtractError
// when the file cannot be opened or read, or is not a regular file (a FIFO would block forever).
std::string md5_file(const std::string& path);

// The raw 16-byte MD5 of the rest of an open file, read to its end; `path` names it in failures, and
// `bytes` (when given) receives how many bytes were read.
QByteArray md5_open_file(platform::InputFile& file, const std::string& path, std::uint64_t* bytes = nullptr);

}  // namespace textcache

class SearchThread : public QThread {
    Q_OBJECT

  public:
    // Result codes of write_temp.
    enum Code { Failed = 0, Found = 1, NotFound = 2 };

    // `CurPath` is the data folder: the cache .temp and the error records .errortemp live in it.
    // `keywords` is the keyword of a search, std::nullopt for an index run. The settings
    // (_image_types_list, _text_types_list, _limit_office_time, _limit_file_size, _exclude_dir,
    // _show_all, _ocr) are read here, once; `mysetting_dict` may be null (the defaults are used then).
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
    // Text recognition of pictures and scanned PDF pages for this run.
    void setOcr(bool on) { ocr_ = on; }
    bool ocr() const { return ocr_; }
    // The longest a recognising worker may go without a sign of progress (tests shorten it).
    void setRecogniseQuiet(std::chrono::milliseconds quiet) { recognise_quiet_ = quiet; }
    // The count of extraction workers (lanes); 0 or less means the default (online processors, at most 4).
    void setJobs(int jobs);
    // The search modes the keyword is tested under; the settings' modes unless set here (before start).
    void setModes(const keyword::Modes& modes);
    const keyword::Modes& modes() const { return modes_; }
    int jobs() const { return jobs_; }
    // The worker executable; by default `lumadex-extract` beside the program. When it is not there the
    // run extracts in this process, one file at a time, as a program without workers must.
    void setWorkerProgram(const QString& path) { worker_program_ = path; }
    QString workerProgram() const { return worker_program_; }
    // The time every document gets before its size allowance (30 s by default).
    void setDocumentTimeBase(std::chrono::milliseconds base) { time_base_ = base; }

    bool isIndexRun() const { return !keywords_.has_value(); }
    QString cacheDir() const { return temp_dir_; }
    QString errorDir() const { return error_dir_; }
    QString ocrDir() const { return ocr_dir_; }
    QString antiwordPath() const { return antiword_path_; }

    // Valid after finished().
    SearchCounters counters() const { return counters_; }

    // One file, named by the file system's bytes: digest, cache hit or extraction and cache write, keyword
    // test, with the extraction in this process (a run hands its cache misses to the workers, through
    // the same steps). Returns a Code; in an index run a successful call returns NotFound. Posts and logs
    // at once. Uses the cache listing taken by listCache().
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
    // What one file gave: its code and, in order, the log lines (empty kind) and messages it produced.
    struct Step {
        QString kind;
        QVariantList payload;
    };
    struct FileResult {
        int code = Failed;
        bool hit = false;
        bool extracted = false;
        bool recognised = false;
        bool indexed = false;
        std::vector<Step> steps;
        void log(const QString& line) { steps.push_back(Step{QString(), QVariantList{QVariant(line)}}); }
        void post(const QString& kind, const QString& text) {
            steps.push_back(Step{kind, QVariantList{QVariant(text)}});
        }
    };
    struct Lane;
    struct OfficeJob;
    struct Schedule;

    // Sets the stop flag and wakes the lanes that wait for room in the reorder window.
    void stopRun();
    void post(const QString& kind, const QVariantList& payload = {});
    void logInfo(const QString& message);
    // The digest of a file's bytes: from the run's digest memo when it knows the file unchanged, else
    // hashed (textcache::md5_file).
    // `stamp` is the walk's look at the file, when it had one.
    std::string digest_of(const std::string& path, const std::optional<platform::FileStamp>& stamp) const;

    // The steps of one file. lookUp: digest, cache hit and keyword test; true when the file is done.
    bool lookUp(const std::string& path, const std::optional<platform::FileStamp>& stamp, FileResult& r,
                std::string& digest) const;
    void extractHere(const std::string& path, const QString& suffix, const std::string& digest,
                     FileResult& r) const;
    // Returns true when the document waits for the office way (`job` filled in).
    bool extractInLane(const std::string& path, const QString& suffix, const std::string& digest,
                       std::unique_ptr<Lane>& lane, FileResult& r, OfficeJob& job) const;
    void extractByOffice(const OfficeJob& job, FileResult& r) const;
    void storeText(const std::string& path, std::string text, FileResult& r) const;
    void storeTemporary(const std::string& path, const std::string& temporary, bool found,
                        FileResult& r) const;
    // Logs and posts a text newly written to `cachePath`, and sets the file's code.
    void stored(const QString& cachePath, bool found, FileResult& r) const;
    void recordFailure(const std::string& path, const QString& what, FileResult& r) const;
    // Starts the lane's worker when it has none.
    void ensureWorker(Lane& lane) const;
    // The recognition step of a document: makes its entry when it has no current one (in the lane's
    // worker, or here when `lane` is null) and, in a search the main text did not satisfy, tests the
    // entry's body for the keyword. `digest` is the one lookUp took (empty when it failed).
    void recogniseStep(const std::string& path, const QString& suffix, const std::string& digest, Lane* lane,
                       FileResult& r) const;
    // Make the entry of `digest`; false when nothing was written (a stop cancelled it).
    bool recogniseHere(const std::string& path, const QString& suffix, const std::string& digest,
                       FileResult& r) const;
    bool recogniseInLane(const std::string& path, const QString& suffix, const std::string& digest,
                         Lane& lane, FileResult& r) const;
    // Writes an entry that says recognition failed, so that the document is not tried again until the
    // models change.
    // Whether the file still holds the content of `digest`; logs why not.
    bool sameContent(const std::string& path, const std::string& digest, FileResult& r) const;
    void writeFailedEntry(const std::string& digest, const std::string& reason, FileResult& r) const;
    // Gives out one file's messages as the run does, in order, and counts it.
    void emitFile(const FileRow& row, int index, int total, FileResult& r);
    void replay(FileResult& r);
    void runSequential(const QList<FileRow>& candidates);
    void runPool(const QList<FileRow>& candidates);

    std::vector<std::string> dir_paths_;
    QString cur_path_;
    IconDict icon_dict_;
    QStringList types_;
    Logger* logger_;
    UiQueue* queue_;
    std::optional<QString> keywords_;
    std::string keyword_utf8_;
    keyword::Modes modes_;
    keyword::Query query_;

    QStringList image_types_;
    QStringList text_types_;
    int office_time_ = 5;
    int size_limit_ = 100;
    std::vector<std::string> exclude_;
    bool show_all_ = false;
    bool ocr_ = false;
    std::chrono::milliseconds recognise_quiet_;

    QString temp_dir_;
    QString error_dir_;
    QString ocr_dir_;
    QString antiword_path_;

    int jobs_ = 0;
    QString worker_program_;
    std::chrono::milliseconds time_base_;

    std::atomic<bool> search_running_{true};
    // Set by a stop: recognition under way is abandoned (no entry is written for it).
    std::atomic<bool> cancel_recognition_{false};
    // The running schedule, so that stop() wakes the lanes waiting for room in the reorder window.
    std::mutex wake_mutex_;
    Schedule* schedule_ = nullptr;
    std::unordered_set<std::string> cache_listing_;
    std::unique_ptr<DigestMemo> memo_;  // open while run() runs
    // The content index, open while run() runs, and what it says of this run's keyword: the digests
    // whose text may hold it, among those it knew at the start (none when it cannot narrow the keyword).
    std::unique_ptr<contentindex::ContentIndex> index_;
    std::optional<std::unordered_set<std::string>> candidates_;
    std::atomic<bool> stopping_{false};  // set by a stop: an index run stops waiting for the index
    // Whether the index rules the cached text `digest` out (it cannot hold the keyword).
    bool ruledOutByIndex(const std::string& digest, FileResult& r) const;
    // Opens the content index, asks it for the keyword's candidates and sets it adding what it lacks.
    void openIndex();
    SearchCounters counters_;
};

}  // namespace qutils
