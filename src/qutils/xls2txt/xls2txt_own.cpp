// The .xls reader's way into a file over our own compound-file reader (OleFile), for the build without
// libgsf: the same workbook stream, the same BIFF reader, the same texts as xls2txt.cpp gives.
#include <string>
#include <string_view>

#include "qutils/common.h"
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
    try {
        return file.read(name);
    } catch (const ole2::Failure& e) {
        throw biff::Failure(e.what());
    }
}

template <class Open>
std::string read_workbook(const Open& open, const std::string& name, bool csv) {
    return workbook::read_guarded(name, [&] {
        std::string stream;
        {
            const ole2::OleFile file = open();
            stream = workbook_stream(file);
        }
        return csv ? biff::workbook_csv(stream, kOutputLimit) : biff::workbook_text(stream, kOutputLimit);
    });
}

// The container of the file at `path`; a file that cannot be opened gets the message libgsf's way
// gives, one that is not a container the reader's own.
ole2::OleFile open_file(const std::string& path) {
    try {
        return ole2::OleFile::open(path);
    } catch (const ole2::Failure& e) {
        if (std::string_view(e.what()) == "文件不存在或无法打开") {
            throw ExtractError("无法读取 xls 工作簿（文件不存在或无法打开）：" + path);
        }
        throw biff::Failure(e.what());
    }
}

}  // namespace

std::string xls2txt(const std::string& xls_path) {
    return read_workbook([&] { return open_file(xls_path); }, xls_path, false);
}

std::string xls2csv(const std::string& xls_path) {
    return read_workbook([&] { return open_file(xls_path); }, xls_path, true);
}

std::string xls2txt_bytes(std::string_view bytes, const std::string& name) {
    return read_workbook(
        [&] {
            try {
                return ole2::OleFile::open_bytes(bytes);
            } catch (const ole2::Failure& e) {
                throw biff::Failure(e.what());
            }
        },
        name, false);
}

}  // namespace qutils::xls2txt
