// One XML part of an otherwise fixed .docx or .pptx package comes from the input, so that mutations
// reach the part readers instead of breaking the ZIP container: the first byte chooses the part (the
// document body, a slide, the slide list), the rest is its content. Each package is read twice, with
// its parts parsed whole (pugixml) and streamed (libxml2's SAX parser): the two must give the same
// text whenever both read the part, since the size of a part must never change its text.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzzfile.h"
#include "qutils/common.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/pptx2txt/pptx2txt.h"

namespace {

const char kPresentation[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<p:sldIdLst><p:sldId id="256" r:id="rId1"/><p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>)";
const char kPresentationRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide2.xml"/>)"
    R"(</Relationships>)";
const char kSlide[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree>)"
    R"(<p:sp><p:txBody><a:p><a:r><a:t>two</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>)";

using Member = std::pair<const char*, std::string>;

void write_package(const std::string& path, const std::vector<Member>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    bool ok = archive != nullptr;
    for (const auto& [name, data] : members) {
        if (!ok) {
            break;
        }
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            zip_source_free(source);
            ok = false;
        } else {
            ok = zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) == 0;
        }
    }
    if (!ok || zip_close(archive) != 0) {
        std::abort();  // writing a small package in memory-backed storage cannot fail
    }
}

template <class Read>
std::optional<std::string> text_or_error(Read read) {
    try {
        return read();
    } catch (const qutils::ExtractError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static fuzz::InputFile file("fuzz.zip");
    const std::string part(reinterpret_cast<const char*>(data + 1), size - 1);
    const int choice = data[0] % 3;
    std::optional<std::string> whole, streamed;
    if (choice == 0) {
        write_package(file.path(), {{"word/document.xml", part}});
        qutils::docx2txt_::Limits limits;
        limits.package_limit = 2u << 20;
        limits.text_limit = 1u << 20;
        whole = text_or_error([&] { return qutils::docx2txt_::docx2txt_with_limits(file.path(), limits); });
        limits.whole_part_limit = 0;
        streamed =
            text_or_error([&] { return qutils::docx2txt_::docx2txt_with_limits(file.path(), limits); });
    } else {
        write_package(file.path(), {{"ppt/presentation.xml", choice == 1 ? std::string(kPresentation) : part},
                                    {"ppt/_rels/presentation.xml.rels", kPresentationRels},
                                    {"ppt/slides/slide1.xml", choice == 1 ? part : std::string(kSlide)},
                                    {"ppt/slides/slide2.xml", kSlide}});
        qutils::pptx2txt::Limits limits;
        limits.package_limit = 2u << 20;
        limits.text_limit = 1u << 20;
        whole = text_or_error([&] { return qutils::pptx2txt::pptx2txt_with_limits(file.path(), limits); });
        limits.whole_part_limit = 0;
        streamed = text_or_error([&] { return qutils::pptx2txt::pptx2txt_with_limits(file.path(), limits); });
    }
    if (whole && streamed && *whole != *streamed) {
        __builtin_trap();
    }
    return 0;
}
