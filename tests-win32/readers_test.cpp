// The .ppt reader in the Windows build: our own compound-file reader instead of libgsf, the same
// record reader, the same text as on Linux (tests/qutils/ppt2txt).
#include <doctest.h>

#include <string>

#include "qutils/common.h"
#include "qutils/ppt2txt/ppt2txt.h"

namespace {

const std::string kPpt = std::string(LUMADEX_FIXTURES_WIN) + "/ppt/";

}  // namespace

TEST_CASE("a .ppt written by LibreOffice is read without an office application") {
    const std::string text = qutils::ppt2txt::ppt2txt(kPpt + "deck.ppt");
    CHECK(text.rfind("\n第1页\n演示文稿标题 deck-title-3301\n第一个要点 first-point-1102\n", 0) == 0);
    CHECK(text.find("\n第2页\n表格页 table-slide-4406\n名称\n数量\n备注\n") != std::string::npos);
    CHECK(text.find("\n第5页\n结束语 closing-5505\n谢谢 thanks-5506") != std::string::npos);
    CHECK(text.find("notes-only-9913") == std::string::npos);
    CHECK_THROWS_AS(qutils::ppt2txt::ppt2txt(kPpt + "damaged-cycle.ppt"), qutils::ExtractError);
    CHECK_THROWS_AS(qutils::ppt2txt::ppt2txt(kPpt + "damaged-cut.ppt"), qutils::ExtractError);
}
