// Measures the two candidate postings libraries of the content index (SQLite FTS5 and Xapian) on a folder
// of cached texts, with the same terms for both (termcutter.h): index size, build and delete cost, query
// time and candidates, and the term cutter alone. Every command prints one "key=value ..." line per figure
// for run.sh to collect. Document ids are the texts' positions (from 1) in the folder's sorted listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "postingsindex.h"
#include "termcutter.h"

using namespace contentindex;

namespace {

// Binary megabytes, so that the per-MB figures use the same unit as --batch-mb, which is
// multiplied by 1024 * 1024.
constexpr double kMB = 1024.0 * 1024.0;

// Exits with 2, so that a wrong command line can be told from a failed run, which gives 1. Being
// noreturn, it can stand as the last statement of open_index and main without a value returned
// after it.
[[noreturn]] void usage() {
    std::fputs(
        "usage: bench_contentindex tokenize DIR [--limit N]\n"
        "       bench_contentindex build fts5|xapian DIR INDEX [--limit N] [--no-sync] [--batch N] "
        "[--batch-mb N] [--fts5 NAME=VALUE]...\n"
        "       bench_contentindex query fts5|xapian DIR INDEX [--runs N] [--scan] [--limit N] KEYWORD...\n"
        "       bench_contentindex delete fts5|xapian DIR INDEX [--every N] [--limit N]\n"
        "       bench_contentindex compact fts5|xapian INDEX\n"
        "       bench_contentindex check fts5|xapian INDEX\n"
        "       bench_contentindex selftest\n"
        "DIR is a folder of cached texts (one file per digest); INDEX a folder the index is made in;\n"
        "--limit N takes the first N texts of DIR (give the same N to every command on one index).\n",
        stderr);
    std::exit(2);
}

// The order of this list is what ties document ids to texts: build numbers texts by position, and
// query and delete turn ids back into paths by listing again, so the folder must hold the same
// names for all of them. readdir promises no order, hence the sort, and the sort comes before the
// cut: a limit of 2 on c, a, b keeps a and b, as ids 1 and 2. A limit of 0 keeps every name.
std::vector<std::string> list_texts(const std::string& dir, std::size_t limit) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        throw std::runtime_error("cannot read folder " + dir);
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        // Drops "." and ".." along with hidden files. A subfolder stays in the list and holds a
        // position; read_file turns it away later.
        if (e->d_name[0] != '.') {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    if (limit != 0 && names.size() > limit) {
        names.resize(limit);
    }
    for (auto& n : names) {
        n = dir + "/" + n;
    }
    return names;
}

// Reuses the buffer of out from one text to the next. False means the path could not be opened or
// is not a regular file, and out is then empty.
bool read_file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may give fewer bytes than asked for, so it is repeated until the size taken from fstat
    // is reached. Should the file have shrunk meanwhile, read gives 0 and the resize below trims
    // the unused tail.
    while (got < out.size()) {
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    ::close(fd);
    return true;
}

// Adds up file lengths (not disk blocks) of the regular files directly in dir, without going into
// subfolders. A folder that cannot be opened counts as 0. A write-ahead log lying beside a
// database is counted too, so an index has to be closed before its final size is taken.
std::uint64_t folder_bytes(const std::string& dir) {
    std::uint64_t total = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat st;
            // Looks the name up relative to the open folder, so no path has to be put together;
            // flag 0 follows symbolic links.
            if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
                total += static_cast<std::uint64_t>(st.st_size);
            }
        }
        ::closedir(d);
    }
    return total;
}

// Wall and processor time of this process between start and now.
class Stopwatch {
  public:
    // Runs from construction, so where a Stopwatch is declared decides what its figures include.
    Stopwatch() { reset(); }
    void reset() {
        wall0_ = std::chrono::steady_clock::now();
        ::getrusage(RUSAGE_SELF, &ru0_);
    }
    double wall() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    }
    // Processor time of all threads of the process, as the difference from the reading kept by
    // reset().
    void cpu(double& user, double& sys) const {
        struct rusage ru;
        ::getrusage(RUSAGE_SELF, &ru);
        user = seconds(ru.ru_utime) - seconds(ru0_.ru_utime);
        sys = seconds(ru.ru_stime) - seconds(ru0_.ru_stime);
    }

  private:
    // 2 s and 500000 microseconds give 2.5.
    static double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
    std::chrono::steady_clock::time_point wall0_;
    struct rusage ru0_;
};

volatile std::uint64_t g_sink = 0;

// Processor time of the calling thread only, so waiting for the disk is left out, unlike
// Stopwatch::wall(). The value has no meaning by itself; callers subtract two readings.
double thread_cpu_now() {
    timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The highest memory use since the process started, in kilobytes on Linux. It never falls, so it
// covers the list of paths and the text buffer as well as the library's own memory.
long peak_rss_kb() {
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Any other library name ends the program through usage(), so the commands need not test the name
// themselves.
std::unique_ptr<PostingsIndex> open_index(const std::string& lib, const std::string& path,
                                          const OpenOptions& options) {
    if (lib == "fts5") {
        return open_fts5(path, options);
    }
    if (lib == "xapian") {
        return open_xapian(path, options);
    }
    usage();
}

// One set of options for all commands: each reads the fields it needs, and an option that belongs
// to another command is accepted without effect. A limit of 0 means no limit and can only come
// from the default, since parse refuses 0.
struct Args {
    std::vector<std::string> positional;
    std::size_t limit = 0;
    std::size_t batch = 256;
    std::size_t batch_mb = 16;
    std::size_t runs = 51;
    std::size_t every = 10;
    bool no_sync = false;
    bool scan = false;
    std::vector<std::string> fts5_settings;
};

// Starts at 2 because argv[1] is the command. Options may stand anywhere among the positional
// arguments. An unknown option is kept as a positional argument, so commands with a fixed count
// refuse it, while query takes it as one more keyword once its first three places are filled.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 2; i < argc; ++i) {
        const std::string s = argv[i];
        // Takes the argument after the option and moves i onto it, so that the loop does not see
        // it again. Trailing characters ("10k") and 0 are refused; a zero would make cmd_delete's
        // loop stand still (--every) and cmd_query divide by zero (--runs).
        auto number = [&]() -> std::size_t {
            if (i + 1 >= argc) {
                usage();
            }
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || v == 0) {
                usage();
            }
            return static_cast<std::size_t>(v);
        };
        if (s == "--limit") {
            a.limit = number();
        } else if (s == "--batch") {
            a.batch = number();
        } else if (s == "--batch-mb") {
            a.batch_mb = number();
        } else if (s == "--runs") {
            a.runs = number();
        } else if (s == "--every") {
            a.every = number();
        } else if (s == "--fts5") {
            if (i + 1 >= argc) {
                usage();
            }
            a.fts5_settings.emplace_back(argv[++i]);
        } else if (s == "--no-sync") {
            a.no_sync = true;
        } else if (s == "--scan") {
            a.scan = true;
        } else {
            a.positional.push_back(s);
        }
    }
    return a;
}

// Needs no index: each text is read outside the timed spans and then cut twice, so the difference
// between the two totals is the price of removing duplicates.
int cmd_tokenize(const Args& a) {
    if (a.positional.size() != 1) {
        usage();
    }
    const auto files = list_texts(a.positional[0], a.limit);
    TermCutter cutter;
    std::string text;
    std::uint64_t bytes = 0, raw = 0, distinct = 0;
    double cut_only = 0, with_set = 0;
    for (const auto& f : files) {
        if (!read_file(f, text)) {
            continue;
        }
        bytes += text.size();
        // The cutting alone (every term, duplicates included), then cutting with the per-text set.
        std::uint64_t sink = 0, n = 0;
        // Thread time is read right around each cut, so neither reading the file nor adding up the
        // totals is counted.
        double t0 = thread_cpu_now();
        cut_terms(text, [&](Term t) {
            sink += t;
            ++n;
        });
        double t1 = thread_cpu_now();
        const auto& terms = cutter.cut(text);
        double t2 = thread_cpu_now();
        cut_only += t1 - t0;
        with_set += t2 - t1;
        raw += n;
        distinct += terms.size();
        g_sink = sink;  // so that the cutting is not optimised away
    }
    // Rates are totals over totals, not averages per text: 10485760 bytes cut in 0.5 s print as
    // 20.0 MB/s, and 5000000 terms in that time as 10.00 million a second.
    std::printf(
        "tokenize texts=%zu bytes=%llu terms=%llu distinct=%llu cut_cpu=%.3f cut_mb_s=%.1f cut_mterms_s=%.2f "
        "set_cpu=%.3f set_mb_s=%.1f set_mterms_s=%.2f\n",
        files.size(), static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(raw),
        static_cast<unsigned long long>(distinct), cut_only, bytes / kMB / cut_only, raw / cut_only / 1e6,
        with_set, bytes / kMB / with_set, raw / with_set / 1e6);
    return 0;
}

// The figures cover opening, reading the texts, adding, committing and closing. Listing the folder
// is done before the watch starts and is left out.
int cmd_build(const Args& a) {
    if (a.positional.size() != 3) {
        usage();
    }
    const std::string& lib = a.positional[0];
    const auto files = list_texts(a.positional[1], a.limit);
    const std::string& path = a.positional[2];
    OpenOptions options;
    // With FTS5 this removes the database files of an earlier build in the same folder, so the
    // size measured at the end belongs to this run alone.
    options.create = true;
    options.no_sync = a.no_sync;
    options.fts5_settings = a.fts5_settings;
    Stopwatch watch;
    auto index = open_index(lib, path, options);
    std::string text;
    std::uint64_t bytes = 0, postings = 0, batch_bytes = 0;
    std::size_t in_batch = 0, commits = 0, unreadable = 0;
    index->begin();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!read_file(files[i], text)) {
            ++unreadable;
            // The skipped text keeps its position, so ids have gaps: if the third text is
            // unreadable, the ids are 1, 2, 4 and so on. Closing the gap would shift every later
            // id away from the listing that query and delete use.
            continue;
        }
        postings += index->add(static_cast<DocId>(i + 1), text);
        bytes += text.size();
        batch_bytes += text.size();
        // A batch ends at whichever limit comes first, by default 256 texts or 16 MB (16777216
        // bytes). The size is tested after adding, so one large text can carry a batch past the
        // limit.
        if (++in_batch >= a.batch || batch_bytes >= a.batch_mb * 1024 * 1024) {
            index->commit();
            ++commits;
            // A transaction is open again at once, which is why the commit after the loop is valid
            // even when no text followed. That last one is counted too: 512 small texts in batches
            // of 256 give 3 commits.
            index->begin();
            in_batch = 0;
            batch_bytes = 0;
        }
    }
    index->commit();
    ++commits;
    // This has to come before both the clock readings and folder_bytes, or the closing work would
    // be missing from the time and the size would be that of an index still in use.
    index.reset();  // closes: FTS5 checkpoints its log into the file
    double user, sys;
    watch.cpu(user, sys);
    const double wall = watch.wall();
    const std::uint64_t size = folder_bytes(path);
    std::printf(
        "build lib=%s texts=%zu unreadable=%zu bytes=%llu postings=%llu commits=%zu wall=%.3f user=%.3f "
        "sys=%.3f cpu_s_per_mb=%.4f wall_s_per_mb=%.4f index_bytes=%llu index_ratio=%.4f "
        "bytes_per_posting=%.3f peak_rss_mb=%.1f\n",
        lib.c_str(), files.size(), unreadable, static_cast<unsigned long long>(bytes),
        static_cast<unsigned long long>(postings), commits, wall, user, sys, (user + sys) / (bytes / kMB),
        wall / (bytes / kMB), static_cast<unsigned long long>(size), static_cast<double>(size) / bytes,
        static_cast<double>(size) / postings, peak_rss_kb() / 1024.0);
    return 0;
}

// The index gives only candidates, so the texts are listed as well, to confirm each candidate and,
// with --scan, to count the true matches without the index. Each keyword is run with all of its
// terms and then with the sparse choice.
int cmd_query(const Args& a) {
    if (a.positional.size() < 4) {
        usage();
    }
    const std::string& lib = a.positional[0];
    const auto files = list_texts(a.positional[1], a.limit);
    OpenOptions options;
    auto index = open_index(lib, a.positional[2], options);
    std::string text;
    for (std::size_t k = 3; k < a.positional.size(); ++k) {
        const std::string& keyword = a.positional[k];
        // True matches over all texts (the case-sensitive substring test), when asked: what the
        // candidates are compared with.
        long long matches_all = -1;
        double scan_s = 0;
        if (a.scan) {
            const double t0 = thread_cpu_now();
            matches_all = 0;
            for (const auto& f : files) {
                // The searcher is made anew for each text, here and in the verification below, so
                // both processor times include its set-up.
                if (read_file(f, text) && std::search(text.begin(), text.end(),
                                                      std::boyer_moore_horspool_searcher(
                                                          keyword.begin(), keyword.end())) != text.end()) {
                    ++matches_all;
                }
            }
            scan_s = thread_cpu_now() - t0;
        }
        // Sparse asks for fewer terms (2 instead of 7 for "中文资料" in the self-test's table), which
        // saves lookups but may let more candidates through. After verification both variants must
        // arrive at the same matches.
        for (const bool sparse : {false, true}) {
            const auto terms = keyword_terms(keyword, sparse);
            // A keyword such as "ab" is too short to have a term, so the index cannot narrow the
            // search and there is nothing to time.
            if (terms.empty()) {
                std::printf("query lib=%s keyword=%s variant=%s terms=0 (scan)\n", lib.c_str(),
                            keyword.c_str(), sparse ? "sparse" : "all");
                continue;
            }
            std::vector<double> times;
            std::vector<DocId> found;
            // One run more than asked for: the first may meet cold caches, so it is reported as
            // first_ms and taken out before minimum, median and maximum are worked out.
            for (std::size_t r = 0; r < a.runs + 1; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                found = index->query(terms);
                times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            }
            const double first = times.front();
            times.erase(times.begin());
            std::sort(times.begin(), times.end());
            // With the default 51 runs this is index 25, the exact middle. With an even number it
            // is the upper of the two middle values: index 2 of 4.
            const double median = times[times.size() / 2];
            const double cpu0 = thread_cpu_now();
            // A separate loop for processor time, with the clock read only before and after, so
            // that reading it does not weigh on short queries.
            for (std::size_t r = 0; r < a.runs; ++r) {
                found = index->query(terms);
            }
            const double cpu_each = (thread_cpu_now() - cpu0) / a.runs;
            // Verification: the candidates' texts read and tested, as a search would.
            const double v0 = thread_cpu_now();
            std::size_t matches = 0;
            for (DocId id : found) {
                // Ids count from 1 and the list from 0, so id 1 is files[0]. The bound below
                // covers an index built over more texts than this run lists.
                const std::size_t i = static_cast<std::size_t>(id - 1);
                if (i < files.size() && read_file(files[i], text) &&
                    std::search(text.begin(), text.end(),
                                std::boyer_moore_horspool_searcher(keyword.begin(), keyword.end())) !=
                        text.end()) {
                    ++matches;
                }
            }
            const double verify_s = thread_cpu_now() - v0;
            std::printf(
                "query lib=%s keyword=%s variant=%s terms=%zu candidates=%zu matches=%zu first_ms=%.3f "
                "median_ms=%.3f min_ms=%.3f max_ms=%.3f cpu_ms=%.3f verify_cpu_ms=%.1f",
                lib.c_str(), keyword.c_str(), sparse ? "sparse" : "all", terms.size(), found.size(), matches,
                first * 1e3, median * 1e3, times.front() * 1e3, times.back() * 1e3, cpu_each * 1e3,
                verify_s * 1e3);
            if (a.scan) {
                std::printf(" matches_all=%lld scan_cpu_ms=%.1f", matches_all, scan_s * 1e3);
            }
            std::printf("\n");
            // Extra candidates are normal, lost ones are not: 40 candidates with 25 matches pass
            // if the scan found 25 too, but 24 would mean the index left out a text. The command
            // then stops with status 1 and the remaining keywords are not run.
            if (a.scan && static_cast<long long>(matches) != matches_all) {
                std::fprintf(stderr, "index missed matches of %s\n", keyword.c_str());
                return 1;
            }
        }
    }
    return 0;
}

// Measures removal from an index made by build, which needs the same folder and limit so that each
// id goes with the text it was added with. Opening and closing the index are part of the time.
int cmd_delete(const Args& a) {
    if (a.positional.size() != 3) {
        usage();
    }
    const std::string& lib = a.positional[0];
    const auto files = list_texts(a.positional[1], a.limit);
    const std::string& path = a.positional[2];
    const std::uint64_t size_before = folder_bytes(path);
    Stopwatch watch;
    auto index = open_index(lib, path, OpenOptions{});
    std::string text;
    std::size_t removed = 0, in_batch = 0;
    index->begin();
    // The step picks evenly spread documents: with the default of 10, positions 0, 10, 20 are
    // removed as ids 1, 11, 21.
    for (std::size_t i = 0; i < files.size(); i += a.every) {
        // FTS5 on a contentless table needs the text the document was added with; Xapian reads its own
        // term list. Both read the text here, so the figures compare the same work around the library.
        if (!read_file(files[i], text)) {
            continue;
        }
        index->remove(static_cast<DocId>(i + 1), text);
        ++removed;
        // The batch size is fixed here; --batch and --batch-mb apply to build only.
        if (++in_batch >= 256) {
            index->commit();
            index->begin();
            in_batch = 0;
        }
    }
    index->commit();
    index.reset();
    double user, sys;
    watch.cpu(user, sys);
    // The cost per document divides by at least 1, so a run in which no text could be read prints
    // a figure instead of dividing by zero.
    std::printf(
        "delete lib=%s removed=%zu wall=%.3f user=%.3f sys=%.3f ms_per_doc=%.3f index_bytes_before=%llu "
        "index_bytes_after=%llu peak_rss_mb=%.1f\n",
        lib.c_str(), removed, watch.wall(), user, sys,
        (user + sys) * 1e3 / static_cast<double>(std::max<std::size_t>(removed, 1)),
        static_cast<unsigned long long>(size_before), static_cast<unsigned long long>(folder_bytes(path)),
        peak_rss_kb() / 1024.0);
    return 0;
}

int cmd_compact(const Args& a) {
    if (a.positional.size() != 2) {
        usage();
    }
    const std::string& lib = a.positional[0];
    const std::string& path = a.positional[1];
    const std::uint64_t before = folder_bytes(path);
    Stopwatch watch;
    {
        // The block closes the index before the clock is read and the size taken, so that closing
        // work such as FTS5's checkpoint is included in both.
        auto index = open_index(lib, path, OpenOptions{});
        index->compact();
    }
    double user, sys;
    watch.cpu(user, sys);
    // Xapian's compacted index is measured in a folder of its own beside the old one, while FTS5
    // compacts its file in place.
    const std::uint64_t after = lib == "xapian" ? folder_bytes(path + ".compact") : folder_bytes(path);
    std::printf(
        "compact lib=%s wall=%.3f user=%.3f sys=%.3f index_bytes_before=%llu index_bytes_after=%llu\n",
        lib.c_str(), watch.wall(), user, sys, static_cast<unsigned long long>(before),
        static_cast<unsigned long long>(after));
    return 0;
}

// Exit status 0 when the library finds its index sound, 1 otherwise (also when it cannot open it).
int cmd_check(const Args& a) {
    if (a.positional.size() != 2) {
        usage();
    }
    auto index = open_index(a.positional[0], a.positional[1], OpenOptions{});
    std::uint64_t docs = 0;
    // An empty string means no problem was found; docs is filled by reference whatever the
    // outcome.
    const std::string problems = index->check(docs);
    std::printf("check lib=%s docs=%llu %s\n", a.positional[0].c_str(), static_cast<unsigned long long>(docs),
                problems.empty() ? "ok" : ("FAILED " + problems).c_str());
    return problems.empty() ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------------
// Self-test: the cutter on a table of cases, the property the index's exactness rests on (a keyword's
// terms are among the terms of every text holding it), and both libraries answering like a brute force.

int failures = 0;

// Counts a failure and goes on, so that one run reports all of them; cmd_selftest turns the count
// into the exit status.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++failures;
    }
}

// Keeps the terms in the order they are cut, duplicates included, so the tables below pin down the
// order as well as the set.
std::vector<std::string> term_strings(std::string_view text) {
    std::vector<std::string> out;
    cut_terms(text, [&](Term t) { out.push_back(term_bytes(t)); });
    return out;
}

// Two terms 中 and 文 become "中|文". A list without terms gives an empty string, which is how the
// tables write "no terms".
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        out += (out.empty() ? "" : "|") + s;
    }
    return out;
}

void selftest_cutter() {
    using namespace std::literals;
    // The text is a string_view because one case holds a zero byte, at which a plain C string
    // would end.
    struct Case {
        std::string_view text;
        const char* terms;
    };
    // The cases spell out the rules: ASCII letters are folded to lower case and need a run of
    // three, a wider character is a term by itself and also forms one with each neighbour, and no
    // term crosses a line break or a zero byte. The longest term is two four-byte characters, 8
    // bytes, which is the size of the buffers in the FTS5 tokenizer.
    const Case cases[] = {
        {""sv, ""},
        {"ab"sv, ""},
        {"abc"sv, "abc"},
        {"ABcD"sv, "abc|bcd"},
        {"中"sv, "中"},
        {"中文"sv, "中|文|中文"},
        {"a中B"sv, "中|a中|中b"},
        {"中文\n中"sv, "中|文|中文|中"},
        {"ab\ncd"sv, ""},
        {"ab\r\ncde"sv, "cde"},
        {"ab\0cde"sv, "cde"},
        {"x\xE4\xB8"sv, "\xE4|x\xE4|\xB8|\xE4\xB8"},  // a cut-off character: two one-byte characters
        {"\xF0\x9F\x98\x80z"sv, "\xF0\x9F\x98\x80|\xF0\x9F\x98\x80z"},  // four bytes and one: a term of 5
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x81"sv,
         "\xF0\x9F\x98\x80|\xF0\x9F\x98\x81|\xF0\x9F\x98\x80\xF0\x9F\x98\x81"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> got = term_strings(c.text);
        check(join(got) == c.terms, "terms of '" + std::string(c.text) + "': " + join(got));
    }
    // Sparse terms are laid end to end, and the last one steps back when the length does not
    // divide: "Documents" gives doc, ume, nts, but "Document" ends with ent, overlapping ume. In
    // "ab中" the a is in no term at all, so candidates always have to be checked against the text.
    const struct {
        const char* keyword;
        bool sparse;
        const char* terms;
    } kw[] = {
        {"中", false, "中"},
        {"中文", true, "中文"},
        {"中文资料", true, "中文|资料"},
        {"中文资料", false, "中|文|中文|资|文资|料|资料"},
        {"中文资", true, "中文|文资"},
        {"ab中", false, "中|b中"},
        {"Documents", true, "doc|ume|nts"},
        {"Document", true, "doc|ume|ent"},
        {"ab", true, ""},
        {"ab中", true, "b中"},
    };
    for (const auto& k : kw) {
        std::vector<std::string> got;
        for (Term t : keyword_terms(k.keyword, k.sparse)) {
            got.push_back(term_bytes(t));
        }
        check(join(got) == k.terms,
              std::string("keyword ") + k.keyword + (k.sparse ? " sparse: " : " all: ") + join(got));
    }
}

// Draws from a small set so that terms recur across texts. Lone bytes (\xE4, \x80) produce broken
// sequences, and line breaks cut runs short. chars counts pieces, and a piece takes up to four
// bytes.
std::string random_text(std::mt19937& rng, std::size_t chars) {
    static const char* pieces[] = {
        "a",    "B",    "c", " ", "\n", "\r", "中", "文", "資", "é", "\xF0\x9F\x98\x80",
        "\xE4", "\x80", "x", "Y", "z",  "1"};
    // The distribution includes its upper end, hence the minus 1: 17 pieces are drawn as 0 to 16.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof *pieces - 1);
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
        out += pieces[pick(rng)];
    }
    return out;
}

bool is_valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = detail::char_length(s, i);
        // ASCII has been dealt with above, so a length of 1 here means a byte that starts no
        // complete character, such as the \xE4 in "x\xE4\xB8".
        if (n == 1) {
            return false;
        }
        i += n;
    }
    return true;
}

// Feeds the same random texts to both libraries, removes some again, and compares their answers
// with a plain search through each text's sorted terms.
void selftest_indexes(const std::string& scratch) {
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 rng(20261218);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        texts.push_back(random_text(rng, 1 + rng() % 200));
    }
    std::vector<std::unique_ptr<PostingsIndex>> indexes;
    OpenOptions create;
    create.create = true;
    create.no_sync = true;
    indexes.push_back(open_fts5(scratch + "/fts5", create));
    indexes.push_back(open_xapian(scratch + "/xapian", create));
    for (auto& index : indexes) {
        index->begin();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            index->add(static_cast<DocId>(i + 1), texts[i]);
        }
        index->commit();
        // Every seventh text removed again.
        index->begin();
        // Removes positions 0, 7, 14 (ids 1, 8, 15), with the same id and text as they were added.
        // The expected answers below skip the same positions, so a document that survives its
        // removal shows up as a wrong answer.
        for (std::size_t i = 0; i < texts.size(); i += 7) {
            index->remove(static_cast<DocId>(i + 1), texts[i]);
        }
        index->commit();
    }
    TermCutter cutter;
    std::vector<std::vector<Term>> sets;
    for (const auto& t : texts) {
        auto terms = cutter.cut(t);
        // binary_search below needs sorted terms.
        std::sort(terms.begin(), terms.end());
        sets.push_back(terms);
    }
    int checked = 0;
    for (int q = 0; q < 1000; ++q) {
        // Keywords taken from the texts (1 to 8 characters), valid UTF-8 as a typed keyword is.
        const std::string& from = texts[rng() % texts.size()];
        const std::string piece = random_text(rng, 1 + rng() % 8);
        std::string keyword;
        // Even rounds cut 1 to 12 bytes out of a text, so that real hits occur; the cut may fall
        // inside a character, and such keywords are dropped below. Odd rounds use a fresh random
        // piece that may occur in no text.
        if (q % 2 == 0 && from.size() > 2) {
            const std::size_t at = rng() % from.size();
            keyword = from.substr(at, 1 + rng() % 12);
        } else {
            keyword = piece;
        }
        // Terms never span a line break or a zero byte, so keywords holding one are left out. The
        // length 3 is needed for the zero byte to be part of the searched set.
        if (!is_valid_utf8(keyword) || keyword.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
            continue;
        }
        for (const bool sparse : {false, true}) {
            auto terms = keyword_terms(keyword, sparse);
            if (terms.empty()) {
                continue;
            }
            // Filled in ascending id order, so comparing whole vectors also tests that the
            // libraries answer sorted and without duplicates.
            std::vector<DocId> expect;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i % 7 == 0) {
                    continue;
                }
                bool all = true;
                for (Term t : terms) {
                    all = all && std::binary_search(sets[i].begin(), sets[i].end(), t);
                }
                if (all) {
                    expect.push_back(static_cast<DocId>(i + 1));
                }
                // Exactness: a text holding the keyword is a candidate.
                if (texts[i].find(keyword) != std::string::npos) {
                    // Tested in one direction only: terms are folded to lower case while find is
                    // exact, so a candidate that lacks the keyword is no error.
                    check(all, "text " + std::to_string(i) + " holds '" + keyword + "' but is no candidate");
                }
            }
            check(indexes[0]->query(terms) == expect, "fts5 answer for '" + keyword + "'");
            check(indexes[1]->query(terms) == expect, "xapian answer for '" + keyword + "'");
            ++checked;
        }
    }
    // Many random keywords are dropped as invalid or too short. Without this test a run that
    // compared almost nothing would pass. A keyword counts once for each variant that has terms.
    check(checked > 200, "too few keywords checked: " + std::to_string(checked));
}

int cmd_selftest() {
    // mkdtemp writes the final name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/bench_contentindex.XXXXXX";
    if (::mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    selftest_cutter();
    // An exception is counted as a failure instead of leaving the function, so that the scratch
    // folder is still removed. The indexes are closed by then, as they are local to
    // selftest_indexes.
    try {
        selftest_indexes(scratch);
    } catch (const std::exception& e) {
        check(false, e.what());
    }
    // With an error_code remove_all reports a problem without throwing; a folder left behind is
    // mentioned but does not fail the self-test.
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    if (ec) {
        std::fprintf(stderr, "could not remove %s: %s\n", scratch, ec.message().c_str());
    }
    std::printf("selftest %s (%d failures)\n", failures == 0 ? "passed" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
    }
    const std::string cmd = argv[1];
    try {
        // Options are parsed before the command is looked at, so a malformed number gives the
        // usage text whatever the command.
        const Args a = parse(argc, argv);
        if (cmd == "tokenize") {
            return cmd_tokenize(a);
        } else if (cmd == "build") {
            return cmd_build(a);
        } else if (cmd == "query") {
            return cmd_query(a);
        } else if (cmd == "delete") {
            return cmd_delete(a);
        } else if (cmd == "compact") {
            return cmd_compact(a);
        } else if (cmd == "check") {
            return cmd_check(a);
        } else if (cmd == "selftest") {
            return cmd_selftest();
        }
    } catch (const std::exception& e) {
        // Errors thrown by the libraries or by list_texts end here with status 1; an unknown
        // command falls through to usage() and status 2.
        std::fprintf(stderr, "bench_contentindex: %s\n", e.what());
        return 1;
    }
    usage();
}
