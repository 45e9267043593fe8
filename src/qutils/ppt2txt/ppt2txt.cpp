#include "qutils/ppt2txt/ppt2txt.h"

#include <new>

#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/ole2/olefile.h"
#include "qutils/ppt2txt/pptrecords.h"
#include "qutils/pptx2txt/pptx2txt.h"

namespace qutils::ppt2txt {

namespace {

std::string read_presentation(const ole2::OleFile& file, const std::string& name) {
    try {
        const std::string document = file.read("PowerPoint Document");
        return records::slides_text(file.read("Current User"), document, kTextLimit);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    } catch (const records::Encrypted&) {
        throw ExtractError("ppt 演示文稿有密码保护，无法读取：" + name);
    } catch (const records::TooLarge&) {
        throw ExtractError("演示文稿文本超过 " + std::to_string(kTextLimit >> 20) + " MB，疑似恶意文件：" +
                           name);
    } catch (const records::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    } catch (const std::bad_alloc&) {
        throw ExtractError("无法读取 ppt 演示文稿（内存不足）：" + name);
    }
}

}  // namespace

std::string ppt2txt(const std::string& ppt_path) {
    try {
        return read_presentation(ole2::OleFile::open(ppt_path), ppt_path);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + ppt_path);
    }
}

std::string ppt2txt_bytes(std::string_view bytes, const std::string& name) {
    try {
        return read_presentation(ole2::OleFile::open_bytes(bytes), name);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    }
}

std::string process(const std::string& ppt_path, const std::string& temp_pptx_path, int limit_office_time) {
    return com::read_else_convert(
        ppt_path, [&] { return ppt2txt(ppt_path); },
        [&] { return ppt2txt_win32(ppt_path, temp_pptx_path, limit_office_time); });
}

// The only conversion whose duration is logged.
std::string ppt2txt_win32(const std::string& ppt_path, const std::string& temp_pptx_path,
                          int limit_office_time) {
    return com::watchdog_convert(com::Getter::PowerPoint, ppt_path, temp_pptx_path, limit_office_time,
                                 &pptx2txt::pptx2txt, /*timed=*/true);
}

}  // namespace qutils::ppt2txt
