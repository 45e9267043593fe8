// The .xls reader's way into a file over our own compound-file reader (OleFile), for the build without
// libgsf: the same workbook stream, the same BIFF reader, the same texts as xls2txt.cpp gives.
#include <string>
#include <string_view>

#include "qutils/ole2/olefile.h"
#include "qutils/xls2txt/biff.h"
#include "qutils/xls2txt/workbook.h"
#include "qutils/xls2txt/xls2txt.h"

namespace qutils::xls2txt {

namespace {

// The bytes of the workbook stream: "Workbook" (Excel 97 and later) before "Book" (Excel 5.0 and 95).
std::string workbook_stream(const ole2::OleFile& file) {
    const char* name = file.has("Workbook") ? "Workbook" : file.has("Book") ? "Book" : nullptr;
    if (!name) {
        throw biff::Failure("文件中没有工作簿");
    }
    return file.read(name);
}

template <class Open>
std::string read_workbook(const Open& open, const std::string& name, bool csv) {
    return workbook::read_guarded(name, [&] {
        std::string stream;
        try {
            stream = workbook_stream(open());
        } catch (const ole2::Failure& e) {
            // The container's reasons ("文件不存在或无法打开", "OLE2 扇区超出文件"...) read as libgsf's
            // way gives its own: "无法读取 xls 工作簿（文件不存在或无法打开）：<path>".
            throw biff::Failure(e.what());
        }
        return csv ? biff::workbook_csv(stream, kOutputLimit) : biff::workbook_text(stream, kOutputLimit);
    });
}

}  // namespace

std::string xls2txt(const std::string& xls_path) {
    return read_workbook([&] { return ole2::OleFile::open(xls_path); }, xls_path, false);
}

std::string xls2csv(const std::string& xls_path) {
    return read_workbook([&] { return ole2::OleFile::open(xls_path); }, xls_path, true);
}

std::string xls2txt_bytes(std::string_view bytes, const std::string& name) {
    return read_workbook([&] { return ole2::OleFile::open_bytes(bytes); }, name, false);
}

}  // namespace qutils::xls2txt
