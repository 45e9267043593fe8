#include "qutils/xls2txt/xls2txt.h"

#include <glib-object.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/ole2/gsf.h"
#include "qutils/xls2txt/biff.h"
#include "qutils/xls2txt/workbook.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils::xls2txt {

namespace {

using ole2::gsf::Infile;
using ole2::gsf::Input;

void init_gsf() {
    ole2::gsf::init();
}

void drop(GError* error) {
    ole2::gsf::drop(error);
}

// The bytes of the workbook stream: "Workbook" (Excel 97 and later) before "Book" (Excel 5.0 and 95),
// names compared without regard to case as OLE2 compares them.
std::string workbook_stream(GsfInput* file) {
    GError* error = nullptr;
    const Infile ole(gsf_infile_msole_new(file, &error));
    drop(error);
    if (!ole) {
        throw biff::Failure("不是 Excel 97-2003 工作簿，或文件已损坏");
    }
    int found = -1;
    bool workbook = false;
    const int children = gsf_infile_num_children(ole.get());
    for (int i = 0; i < children && !workbook; ++i) {
        const char* name = gsf_infile_name_by_index(ole.get(), i);
        if (name && strcasecmp(name, "Workbook") == 0) {
            found = i;
            workbook = true;
        } else if (name && strcasecmp(name, "Book") == 0 && found < 0) {
            found = i;
        }
    }
    const Input stream(found < 0 ? nullptr : gsf_infile_child_by_index(ole.get(), found));
    if (!stream) {
        throw biff::Failure("文件中没有工作簿");
    }
    // A stream's sectors lie inside the file, so a larger declared size is a lie; the bytes are read
    // as they come rather than into a buffer of the declared size.
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > gsf_input_size(file)) {
        throw biff::Failure("工作簿数据流的大小超出文件");
    }
    std::string bytes;
    std::string chunk(std::size_t{1} << 16, '\0');
    for (gsf_off_t left = size; left > 0;) {
        const auto n =
            static_cast<std::size_t>(std::min<gsf_off_t>(left, static_cast<gsf_off_t>(chunk.size())));
        if (!gsf_input_read(stream.get(), n, reinterpret_cast<guint8*>(chunk.data()))) {
            throw biff::Failure("工作簿数据流读取失败");
        }
        bytes.append(chunk, 0, n);
        left -= static_cast<gsf_off_t>(n);
    }
    return bytes;
}

std::string read_workbook(GsfInput* file, const std::string& name, bool csv = false) {
    return workbook::read_guarded(name, [&] {
        const std::string stream = workbook_stream(file);
        return csv ? biff::workbook_csv(stream, kOutputLimit) : biff::workbook_text(stream, kOutputLimit);
    });
}

}  // namespace

std::string xls2txt(const std::string& xls_path) {
    init_gsf();
    GError* error = nullptr;
    const Input file(gsf_input_stdio_new(xls_path.c_str(), &error));
    drop(error);
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（文件不存在或无法打开）：" + xls_path);
    }
    return read_workbook(file.get(), xls_path);
}

std::string xls2csv(const std::string& xls_path) {
    init_gsf();
    GError* error = nullptr;
    const Input file(gsf_input_stdio_new(xls_path.c_str(), &error));
    drop(error);
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（文件不存在或无法打开）：" + xls_path);
    }
    return read_workbook(file.get(), xls_path, /*csv=*/true);
}

std::string xls2txt_bytes(std::string_view bytes, const std::string& name) {
    init_gsf();
    const Input file(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                          static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!file) {
        throw ExtractError("无法读取 xls 工作簿（内存不足）：" + name);
    }
    return read_workbook(file.get(), name);
}

std::string process(const std::string& xls_path, const std::string& temp_xlsx_path, int limit_office_time) {
    return com::read_else_convert(
        xls_path, [&] { return xls2txt(xls_path); },
        [&] { return xls2txt_win32(xls_path, temp_xlsx_path, limit_office_time); });
}

std::string xls2txt_win32(const std::string& xls_path, const std::string& temp_xlsx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::Excel, xls_path, temp_xlsx_path, limit_office_time,
                                 &xlsx2txt::xlsx2txt);
}

}  // namespace qutils::xls2txt
