// The keyword test over cache entries: textcache::file_contains against the piecewise read with
// string_view::find that it replaced, and against the same read with glibc's memmem. Each iteration
// tests every entry of a cache folder (LUMADEX_BENCH_CACHE, e.g. the .temp of a search over the bench
// corpus) and of a Chinese text made here, for one keyword.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "qutils/textcache.h"

namespace {

// The bytes asked of each read; the buffer is larger by what is carried over from the piece
// before.
constexpr std::size_t kChunk = 256 * 1024;

// The test as it was: 256 KiB pieces, string_view::find (memchr for the keyword's first byte).
template <bool UseMemmem>
bool piecewise_contains(const std::string& path, const std::string& keyword) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A match split between two pieces has at most size - 1 bytes in the first one, so that many
    // are carried over: 10 for the 11 bytes of "quasarbloom". The keyword must not be empty. Since
    // carried never exceeds keep, a full chunk fits behind it.
    const std::size_t keep = keyword.size() - 1;
    std::unique_ptr<char[]> buffer(new char[kChunk + keep]);
    std::size_t carried = 0;
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get() + carried, kChunk);
        // End of file and a read error both end the search, with found still false.
        if (n <= 0) {
            break;
        }
        const std::size_t filled = carried + static_cast<std::size_t>(n);
        if (UseMemmem ? ::memmem(buffer.get(), filled, keyword.data(), keyword.size()) != nullptr
                      : std::string_view(buffer.get(), filled).find(keyword) != std::string_view::npos) {
            found = true;
            break;
        }
        // After a short read there may be fewer bytes than keep: 4 bytes in the buffer with keep
        // 10 carry all 4. The source and target can overlap, as with 14 bytes filled and 10
        // carried, so this has to be memmove.
        carried = std::min(keep, filled);
        std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
    }
    ::close(fd);
    return found;
}

// Gives the library's test the exact signature that run() takes as its template argument.
bool current_contains(const std::string& path, const std::string& keyword) {
    return qutils::textcache::file_contains(path, keyword);
}

// An unset variable or a folder that cannot be opened gives an empty list, which run() reports as
// a skipped benchmark.
std::vector<std::string> corpus_entries() {
    std::vector<std::string> out;
    const char* dir = std::getenv("LUMADEX_BENCH_CACHE");
    if (dir == nullptr || *dir == '\0') {
        return out;
    }
    DIR* d = ::opendir(dir);
    if (d == nullptr) {
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        // The digest test leaves out ".", ".." and whatever else is not named like a cache entry.
        if (qutils::textcache::is_digest(e->d_name)) {
            out.push_back(std::string(dir) + "/" + e->d_name);
        }
    }
    ::closedir(d);
    return out;
}

// 400 entries of 40 KiB of Chinese text drawn from common characters and punctuation: every third
// byte is one of a few lead bytes.
std::vector<std::string> chinese_entries() {
    // Kept across calls because every benchmark asks for its entries anew: the files are written
    // once and all of them read the same ones. If the folder cannot be made the list stays empty
    // and the next call tries again.
    static std::vector<std::string> paths;
    if (!paths.empty()) {
        return paths;
    }
    const std::string pool[] = {"的", "一", "是", "在", "不", "了", "有", "和", "人", "这", "中", "大",  "为",
                                "上", "个", "国", "我", "以", "要", "他", "时", "来", "用", "们", "生",  "到",
                                "作", "地", "于", "出", "就", "分", "对", "成", "会", "可", "主", "发",  "年",
                                "动", "同", "工", "也", "能", "下", "过", "子", "说", "产", "种", "面",  "而",
                                "方", "后", "多", "定", "行", "学", "法", "所", "，", "。", "、", "\r\n"};
    // The fixed seed makes the texts repeatable from run to run. The bounds of the distribution
    // are inclusive, hence the - 1.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool / sizeof pool[0] - 1);
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/lumadex-bench-keyword-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return paths;
    }
    for (int i = 0; i < 400; ++i) {
        std::string text;
        // Whole pool items are appended, so a text ends on a complete character and may pass 40960
        // bytes by up to 2: 40959 + 3 = 40962.
        while (text.size() < 40 * 1024) {
            text += pool[pick(random)];
        }
        paths.push_back(std::string(folder) + "/" + std::to_string(i));
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before anything reads it.
        std::ofstream(paths.back(), std::ios::binary) << text;
    }
    return paths;
}

// The same texts as one file each (the first 16 MiB of the corpus entries; the Chinese entries): the
// cost of opening 2700 files drops out and what is left is reading and searching.
std::vector<std::string> joined(const std::vector<std::string>& entries, const char* name) {
    std::vector<std::string> out;
    if (entries.empty()) {
        return out;
    }
    const std::string path = "/tmp/lumadex-bench-keyword-" + std::string(name);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::size_t total = 0;
    for (const std::string& entry : entries) {
        std::ifstream in(entry, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        file << text;
        total += text.size();
        // Tested after an entry is written, so no entry is cut and the file may pass 16 MiB. The
        // 400 Chinese texts come to about 16.4 million bytes, below the limit of 16777216, so all
        // of them go in.
        if (total >= 16u << 20) {
            break;
        }
    }
    out.push_back(path);
    return out;
}

std::vector<std::string> corpus_joined() {
    // The static makes the file on the first call and reuses it for the later benchmarks of the
    // same process.
    static const std::vector<std::string> one = joined(corpus_entries(), "corpus");
    return one;
}

std::vector<std::string> chinese_joined() {
    static const std::vector<std::string> one = joined(chinese_entries(), "chinese");
    return one;
}

template <bool (*Contains)(const std::string&, const std::string&)>
void run(benchmark::State& state, const std::vector<std::string>& entries, const std::string& keyword) {
    if (entries.empty()) {
        state.SkipWithError("no entries (set LUMADEX_BENCH_CACHE)");
        return;
    }
    long long found = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the files that matched in one pass, however
        // many iterations ran.
        found = 0;
        for (const std::string& path : entries) {
            found += Contains(path, keyword) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["entries"] = static_cast<double>(entries.size());
}

struct Keyword {
    // The label goes into the benchmark's name, text is what is searched for, and chinese selects
    // the generated texts instead of the cache folder.
    const char* label;
    const char* text;
    bool chinese;
};
const Keyword kKeywords[] = {
    {"marker", "quasarbloom", false},  {"capitalised", "Zephyrine", false},
    {"absent", "xylophonic", false},   {"common-letters", "the three", false},
    {"cjk-in-latin", "日本語", false}, {"cjk-present", "的人", true},
    {"cjk-absent", "的人中国", true},
};

void register_all() {
    for (const Keyword& k : kKeywords) {
        const std::string keyword = k.text;
        for (const bool one : {false, true}) {
            // A function pointer and not a list: the files are made when a benchmark runs, so one
            // that is filtered out costs nothing. The call sits outside run()'s timed loop.
            auto entries =
                k.chinese ? (one ? chinese_joined : chinese_entries) : (one ? corpus_joined : corpus_entries);
            const std::string suffix = std::string(one ? "/one-file/" : "/") + k.label;
            // Captured by value because these lambdas run from main after register_all() has
            // returned. Names come out like "find/marker" and "find/one-file/marker", which
            // --benchmark_filter can select.
            benchmark::RegisterBenchmark(("find" + suffix).c_str(), [=](benchmark::State& s) {
                run<piecewise_contains<false>>(s, entries(), keyword);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("memmem" + suffix).c_str(), [=](benchmark::State& s) {
                run<piecewise_contains<true>>(s, entries(), keyword);
            })->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("file_contains" + suffix).c_str(), [=](benchmark::State& s) {
                run<current_contains>(s, entries(), keyword);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before RunSpecifiedBenchmarks, which picks from what is registered
    // by then.
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
