// The .ppt reader alone: the two streams from the OLE2 container, the records read by pptrecords.
// Plain C++ over OleFile, so that the build without libgsf has it too.
#include <new>

#include "qutils/common.h"
#include "qutils/ole2/olefile.h"
#include "qutils/ppt2txt/ppt2txt.h"
#include "qutils/ppt2txt/pptrecords.h"

namespace qutils::ppt2txt {

namespace {

// Turns each failure of the container or the records into an ExtractError that carries `name`. The
// document stream is read first, so a container without it is reported by that stream's name
// before "Current User" is looked for.
std::string read_presentation(const ole2::OleFile& file, const std::string& name) {
    try {
        const std::string document = file.read("PowerPoint Document");
        return records::slides_text(file.read("Current User"), document, kTextLimit);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    } catch (const records::Encrypted&) {
        throw ExtractError("ppt 演示文稿有密码保护，无法读取：" + name);
    } catch (const records::TooLarge&) {
        // The shift by 20 turns the limit from bytes into MB for the message.
        throw ExtractError("演示文稿文本超过 " + std::to_string(kTextLimit >> 20) + " MB，疑似恶意文件：" +
                           name);
    } catch (const records::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    } catch (const std::bad_alloc&) {
        // Both streams are held in memory whole next to the growing text, so running out of memory
        // is reported as a failure of this one file.
        throw ExtractError("无法读取 ppt 演示文稿（内存不足）：" + name);
    }
}

}  // namespace

// The handler here is for open(), which runs before read_presentation() enters its own try block;
// failures while reading the streams have become ExtractError by then.
std::string ppt2txt(const std::string& ppt_path) {
    try {
        return read_presentation(ole2::OleFile::open(ppt_path), ppt_path);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + ppt_path);
    }
}

// The bytes need to stay valid only during this call, because the OleFile over them is a temporary
// that ends with it.
std::string ppt2txt_bytes(std::string_view bytes, const std::string& name) {
    try {
        return read_presentation(ole2::OleFile::open_bytes(bytes), name);
    } catch (const ole2::Failure& e) {
        throw ExtractError(std::string("无法读取 ppt 演示文稿（") + e.what() + "）：" + name);
    }
}

}  // namespace qutils::ppt2txt
