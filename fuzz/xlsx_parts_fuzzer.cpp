// One part of an otherwise fixed .xlsx workbook comes from the input, so that every mutation reaches
// the XML readers instead of breaking the ZIP container: the first byte chooses the part (a worksheet,
// the shared strings, the styles), the rest is its content. The package is written stored (no
// compression) to one file per process and read by the CSV reader as any workbook is.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace {

// Has extension defaults and no per-part overrides, so the workbook, sheet, strings and styles are
// all declared as plain application/xml.
const char kContentTypes[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
// The Target is relative to the package root and must match the workbook name that write_package
// gives to add.
const char kRootRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
// The sheet's r:id must equal the worksheet relationship's Id in kWorkbookRels, or the sheet has
// no part to lead to.
const char kWorkbook[] = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                         R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// Targets resolve against xl/, so "styles.xml" means xl/styles.xml; renaming a member in
// write_package means changing its Target here too.
const char kWorkbookRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
// Shared strings, dates, times, percentages and plain numbers under the first few styles.
const char kSheet[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
    R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)"
    R"(<row r="2"><c r="A2" s="1"><v>45000.5</v></c><c r="B2" s="2"><v>0.25</v></c><c r="C2" s="3"><v>-1.5</v></c>)"
    R"(<c r="D2" s="4"><v>1e300</v></c><c r="E2" s="5"><v>2958465.99999</v></c></row>)"
    R"(</sheetData></worksheet>)";
// The first row of kSheet indexes these items from zero: 0 is "one", 1 is "two" split over two
// runs, 2 is " 3 " with its spaces kept.
const char kShared[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">)"
    R"(<si><t>one</t></si><si><r><t>tw</t></r><r><t>o</t></r></si><si><t xml:space="preserve"> 3 </t></si></sst>)";
// A cell's s attribute indexes cellXfs from zero. A2 has s="1", which leads to numFmtId 164 and
// the custom format, so 45000.5 stands for 2023-03-15 12:00; C2 has s="3", the built-in percent
// format 10, so -1.5 stands for -150.00%.
const char kStyles[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/></numFmts>)"
    R"(<cellXfs count="6"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="21"/><xf numFmtId="10"/>)"
    R"(<xf numFmtId="14"/><xf numFmtId="22"/></cellXfs></styleSheet>)";

// Adds one stored member. The source refers to the caller's bytes without copying them (the final
// 0 also means libzip won't free them), so data must stay valid until zip_close.
bool add(zip_t* archive, const char* name, const void* data, std::size_t size) {
    zip_source_t* source = zip_source_buffer(archive, data, size, 0);
    if (!source) {
        return false;
    }
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    // A successful zip_file_add hands the source to the archive; after a failure it still belongs
    // to this function and must be freed here.
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
}

// Replaces the package at path with one where choice % 3 selects the member taken from part: 0 the
// sheet, 1 the shared strings, 2 the styles. For example, 7 selects the shared strings. A zero
// size gives an empty member.
void write_package(const std::string& path, std::uint8_t choice, const std::uint8_t* part, std::size_t size) {
    int error = 0;
    // ZIP_TRUNCATE drops what the previous input left at the same path.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    bool ok = archive != nullptr;
    const auto text = [](const char* s) { return std::string(s); };
    // Kept at function scope because libzip reads these buffers only in zip_close.
    const std::string sheet = text(kSheet), shared = text(kShared), styles = text(kStyles);
    const auto pick = [&](int which, const std::string& fixed) -> std::pair<const void*, std::size_t> {
        if (choice % 3 == which) {
            return {part, size};
        }
        // Points into fixed, so callers must pass a string that outlives the archive, not a
        // temporary.
        return {fixed.data(), fixed.size()};
    };
    const auto [sheet_data, sheet_size] = pick(0, sheet);
    const auto [shared_data, shared_size] = pick(1, shared);
    const auto [styles_data, styles_size] = pick(2, styles);
    // The chain stops at the first failure and never calls add on a null archive. Each sizeof is
    // reduced by one to leave out the terminating NUL.
    ok = ok && add(archive, "[Content_Types].xml", kContentTypes, sizeof kContentTypes - 1) &&
         add(archive, "_rels/.rels", kRootRels, sizeof kRootRels - 1) &&
         add(archive, "xl/workbook.xml", kWorkbook, sizeof kWorkbook - 1) &&
         add(archive, "xl/_rels/workbook.xml.rels", kWorkbookRels, sizeof kWorkbookRels - 1) &&
         add(archive, "xl/worksheets/sheet1.xml", sheet_data, sheet_size) &&
         add(archive, "xl/sharedStrings.xml", shared_data, shared_size) &&
         add(archive, "xl/styles.xml", styles_data, styles_size);
    if (!ok || zip_close(archive) != 0) {
        std::abort();  // writing a small package in memory-backed storage cannot fail
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no part to choose.
    if (size == 0) {
        return 0;
    }
    // Static, so one file object serves every run in the process.
    static fuzz::InputFile file("fuzz.xlsx");
    // A one-byte input is valid: it makes the chosen part empty.
    write_package(file.path(), data[0], data + 1, size - 1);
    qutils::xlsx2txt::Limits limits;
    // The budgets are 2 MiB each and the output limit is 1 MiB, which bounds the work a single
    // input can cause.
    limits.part_budget = 2u << 20;
    limits.sheet_budget = 2u << 20;
    limits.output_limit = 1u << 20;
    try {
        qutils::xlsx2txt::xlsx2txt_with_limits(file.path(), limits);
    } catch (const qutils::ExtractError&) {
    }
    return 0;
}
