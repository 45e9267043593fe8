// Speed and accuracy of text recognition on the pages of make_pages.py: character accuracy per set
// (1 - edit distance / reference length, over code points, blanks removed), the share of the marker
// phrases found by a plain substring test in the recognised text, and pages per second with one
// thread and with two (one engine per thread, each loaded before the clock starts), with the
// processor time each pass took and the machine's load average around it.
//   bench_ocr --pages DIR [--threads 1,2] [--limit N] [--dump DIR]
// Every marker missed is printed with the recognised line that stands where it was drawn, so that a
// miss can be told apart as misread, spaced differently or missing.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qutils/ocr/ocr.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::u32string code_points(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c = b;
        int n = 0;
        if (b >= 0xF0) {
            c = b & 0x07;
            n = 3;
        } else if (b >= 0xE0) {
            c = b & 0x0F;
            n = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            n = 1;
        }
        for (int k = 1; k <= n && i + k < s.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n + 1;
        if (c != U' ' && c != U'\n' && c != U'\r' && c != U'\t' && c != 0x3000) {
            out += c;
        }
    }
    return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Page {
    std::string name;  // clean-01
    std::string set;   // clean, degraded, turned
    std::string reference;
    std::string recognised;
};

// Recognises every page with `threads` threads; returns the wall time of the whole pass.
std::mutex print_mutex;
bool verbose = std::getenv("BENCH_OCR_VERBOSE") != nullptr;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The recognised line closest to `line` of the reference (by edit distance, blanks removed).
std::string closest_line(const std::string& recognised, const std::string& line) {
    const std::u32string want = code_points(line);
    std::string best;
    std::size_t best_distance = std::string::npos;
    for (const std::string& candidate : lines_of(recognised)) {
        const std::size_t d = edit_distance(want, code_points(candidate));
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

std::string without_blanks(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\n' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// Whether `mark` is in the recognised text of `page`; when not, says so with the line around it.
bool marker_found(const std::string& mark, const Page& page) {
    if (page.recognised.find(mark) != std::string::npos) {
        return true;
    }
    std::string drawn;
    for (const std::string& line : lines_of(page.reference)) {
        if (line.find(mark) != std::string::npos) {
            drawn = line;
        }
    }
    const bool spaced = without_blanks(page.recognised).find(without_blanks(mark)) != std::string::npos;
    std::printf("  missed %-10s \"%s\"%s\n    drawn      %s\n    recognised %s\n", page.name.c_str(),
                mark.c_str(), spaced ? " (there with other blanks)" : "", drawn.c_str(),
                closest_line(page.recognised, drawn).c_str());
    return false;
}

double run(std::vector<Page>& pages, const fs::path& dir, int threads) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    const auto warm = (dir / (pages.front().name + ".png")).string();
    Clock::time_point start;
    auto work = [&] {
        // Loading the models is the engine's one-off cost, kept out of the figure.
        (void)qutils::ocr::recognise_document(warm, ".png", {});
        ++ready;
        while (!go) {
            std::this_thread::yield();
        }
        for (std::size_t i; (i = next++) < pages.size();) {
            const auto page_start = Clock::now();
            pages[i].recognised = qutils::ocr::entry_body(
                qutils::ocr::recognise_document((dir / (pages[i].name + ".png")).string(), ".png", {}));
            if (verbose) {
                // As each page ends, so that a long run on a busy machine shows where it is.
                const std::u32string ref = code_points(pages[i].reference);
                const double accuracy =
                    1.0 - double(edit_distance(ref, code_points(pages[i].recognised))) / double(ref.size());
                std::lock_guard<std::mutex> lock(print_mutex);
                std::printf("  %s  %.2f%%  %.1f s\n", pages[i].name.c_str(), 100.0 * accuracy,
                            std::chrono::duration<double>(Clock::now() - page_start).count());
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    while (ready < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    start = Clock::now();
    go = true;
    for (auto& t : pool) {
        t.join();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    std::vector<int> thread_counts{1, 2};
    std::size_t limit = 0;
    fs::path dump;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pages") && i + 1 < argc) {
            dir = argv[++i];
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            thread_counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) {
                thread_counts.push_back(std::stoi(n));
            }
        } else if (!std::strcmp(argv[i], "--limit") && i + 1 < argc) {
            limit = std::stoul(argv[++i]);
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            dump = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_ocr --pages DIR [--threads 1,2] [--limit N] [--dump DIR]\n");
            return 2;
        }
    }
    std::vector<Page> pages;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".png") {
            const std::string name = entry.path().stem().string();
            pages.push_back({name, name.substr(0, name.find('-')), read(dir / (name + ".txt")), {}});
        }
    }
    std::sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.name < b.name; });
    if (limit > 0 && pages.size() > limit) {
        pages.resize(limit);
    }
    if (pages.empty()) {
        std::fprintf(stderr, "no pages in %s\n", dir.c_str());
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("%zu pages, %s\n", pages.size(), qutils::ocr::version_line().c_str());
    for (const int threads : thread_counts) {
        const std::string load_before = load_average();
        const double cpu_before = cpu_seconds();
        const double seconds = run(pages, dir, threads);
        // Includes each thread's warm-up page and model loading; the figure per page is the upper bound.
        const double cpu = cpu_seconds() - cpu_before;
        std::printf(
            "threads=%d  %.1f s  %.3f pages/s  %.2f s/page  processor %.1f s (%.2f s/page)  "
            "load %s -> %s\n",
            threads, seconds, pages.size() / seconds, seconds / pages.size(), cpu, cpu / pages.size(),
            load_before.c_str(), load_average().c_str());
    }
    if (!dump.empty()) {
        fs::create_directories(dump);
        for (const Page& p : pages) {
            std::ofstream(dump / (p.name + ".txt"), std::ios::binary) << p.recognised << "\n";
        }
    }

    // Accuracy per set, over the last pass's text (every pass recognises the same way).
    std::map<std::string, std::pair<std::size_t, std::size_t>> errors;  // set -> (distance, length)
    for (const Page& p : pages) {
        const std::u32string ref = code_points(p.reference);
        const std::size_t d = edit_distance(ref, code_points(p.recognised));
        errors[p.set].first += d;
        errors[p.set].second += ref.size();
    }
    for (const auto& [set, e] : errors) {
        std::printf("accuracy %-9s %.2f%%  (%zu edits over %zu characters)\n", set.c_str(),
                    100.0 * (1.0 - double(e.first) / double(e.second)), e.first, e.second);
    }

    // Markers: in their page as drawn, and in the degraded copy of a clean page.
    std::map<std::string, const Page*> page_of;
    for (const Page& p : pages) {
        page_of[p.name] = &p;
    }
    std::ifstream markers(dir / "markers.tsv");
    int found = 0, total = 0, found_degraded = 0, total_degraded = 0;
    for (std::string line; std::getline(markers, line);) {
        const auto tab = line.find('\t');
        const std::string mark = line.substr(0, tab);
        const std::string page = line.substr(tab + 1);
        if (page_of.count(page)) {
            ++total;
            found += marker_found(mark, *page_of[page]);
        }
        const std::string degraded = "degraded" + page.substr(page.find('-'));
        if (page.rfind("clean-", 0) == 0 && page_of.count(degraded)) {
            ++total_degraded;
            found_degraded += marker_found(mark, *page_of[degraded]);
        } else if (page.rfind("turned-", 0) == 0 && page_of.count(page)) {
            ++total_degraded;
            found_degraded += page_of[page]->recognised.find(mark) != std::string::npos;
        }
    }
    std::printf("markers found (clean and turned pages)    %d of %d\n", found, total);
    std::printf("markers found (degraded and turned pages) %d of %d\n", found_degraded, total_degraded);
    return 0;
}
