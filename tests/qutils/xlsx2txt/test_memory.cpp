// The converter's memory is bounded by the text it returns, not by what a workbook declares: the heap
// is counted through the global allocation functions of this test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "qutils/common.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    const std::size_t now = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak;
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (p) {
        g_live -= malloc_usable_size(p);
        std::free(p);
    }
}

// Heap bytes above the level at the start, at their highest while `f` ran.
template <typename F>
std::size_t peak_of(F&& f) {
    const std::size_t base = g_live;
    g_peak = base;
    f();
    return g_peak - base;
}

constexpr std::size_t kMB = 1 << 20;
const std::string kXlsx = std::string(LUMADEX_FIXTURES) + "/xlsx/";
}  // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

// 2000 rows declared as wide as XFD give 32 MB of text, nearly all empty fields: the text is allocated
// once, at its size, and a text past the cap is refused before it is built.
TEST(Xlsx2txtMemory, DeclaredWidthCostsOnlyTheText) {
    std::string text;
    const std::size_t peak = peak_of([&] { text = qutils::xlsx2txt::xlsx2txt(kXlsx + "wide-rows.xlsx"); });
    std::size_t expected = std::string("-------- 1 - Wide\n").size();
    for (int r = 1; r <= 2000; ++r) {
        expected += std::to_string(r).size() + 16384;  // the number, 16 383 commas, LF
    }
    ASSERT_EQ(text.size(), expected);
    EXPECT_LT(peak, text.size() + 4 * kMB);

    qutils::xlsx2txt::Limits limits;
    limits.output_limit = 16 * kMB;
    const std::size_t refused = peak_of([&] {
        EXPECT_THROW(qutils::xlsx2txt::xlsx2txt_with_limits(kXlsx + "wide-rows.xlsx", limits),
                     qutils::ExtractError);
    });
    EXPECT_LT(refused, 4 * kMB);
}

// One cell named 200 000 times in its row, each time with a 1 KB shared string: only the last one is
// written, and only it is kept.
TEST(Xlsx2txtMemory, RepeatedCellsAreNotAllKept) {
    std::string text;
    const std::size_t peak =
        peak_of([&] { text = qutils::xlsx2txt::xlsx2txt(kXlsx + "repeated-cells.xlsx"); });
    EXPECT_EQ(text.size(), std::string("-------- 1 - Repeated\n").size() + 1024 + 6);
    EXPECT_LT(peak, 4 * kMB);
}

// A value is held whole until its cell ends; one longer than the cap is refused while it grows, by the
// narrow scanner and by the full XML parser alike. Each file holds one cell of 8 MB.
TEST(Xlsx2txtMemory, LongValuesAreRefusedWhileTheyGrow) {
    for (const char* sheet : {"Inline", "Latin"}) {
        const std::string path =
            kXlsx + (sheet == std::string("Inline") ? "long-value.xlsx" : "long-value-latin1.xlsx");
        EXPECT_EQ(qutils::xlsx2txt::xlsx2txt(path),
                  "-------- 1 - " + std::string(sheet) + "\n" + std::string(8 << 20, 'x') + "\n");
        qutils::xlsx2txt::Limits limits;
        limits.output_limit = 1 * kMB;
        const std::size_t peak = peak_of([&] {
            try {
                qutils::xlsx2txt::xlsx2txt_with_limits(path, limits);
                ADD_FAILURE() << path << " was read";
            } catch (const qutils::ExtractError& e) {
                EXPECT_THAT(e.what(), testing::HasSubstr("1 MB")) << path;
            }
        });
        EXPECT_LT(peak, 6 * kMB) << path;
    }
}
