// One XML part of an otherwise fixed OpenDocument or OFD package comes from the input, so that mutations
// reach the part readers instead of breaking the ZIP container: the first byte chooses the part
// (content.xml or styles.xml of a text document; OFD.xml, Document.xml or a page of an OFD), the rest is
// its content. Each package is read with its parts parsed whole and streamed: the two must give the same
// text whenever both read the part.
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
#include "qutils/odf2txt/odf2txt.h"
#include "qutils/ofd2txt/ofd2txt.h"

namespace {

// Builds a small valid package around one fuzzed XML part and checks that two ways of reading it
// agree. The constants are the well-formed parts that fill every place the input does not take.
// For each input write_package replaces the file on disk, then compare reads it twice through the
// same function, changing only whole_part_limit between the reads. text_or_error turns an expected
// refusal into an empty optional, so a trap means that both reads succeeded with different texts.
const char kOdfNs[] = R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")";
const std::string kContent = std::string(R"(<?xml version="1.0"?><office:document-content )") + kOdfNs +
                             R"(><office:body><office:text><text:p>body</text:p></office:text></office:body>)"
                             R"(</office:document-content>)";
const std::string kStyles =
    std::string(R"(<?xml version="1.0"?><office:document-styles )") + kOdfNs +
    R"(><office:master-styles><style:master-page><style:header><text:p>head</text:p>)"
    R"(</style:header></style:master-page></office:master-styles></office:document-styles>)";

// DocRoot must match the member name Doc_0/Document.xml used when the package is written, or the
// reader could not get from here to the document.
const char kOfd[] =
    R"(<?xml version="1.0"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocInfo>)"
    R"(<ofd:CustomDatas><ofd:CustomData Name="n">v</ofd:CustomData></ofd:CustomDatas></ofd:DocInfo>)"
    R"(<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>)";
// The BaseLoc paths are relative to Doc_0, the folder of this part, so Pages/Page_0/Content.xml is
// stored as Doc_0/Pages/Page_0/Content.xml.
const char kDocument[] =
    R"(<?xml version="1.0"?><ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData>)"
    R"(<ofd:TemplatePage ID="5" BaseLoc="Tpls/Tpl_0/Content.xml"/></ofd:CommonData><ofd:Pages>)"
    R"(<ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/><ofd:Page ID="2" BaseLoc="Pages/Page_1/Content.xml"/>)"
    R"(</ofd:Pages></ofd:Document>)";
// TemplateID 5 refers to the TemplatePage with ID 5 in kDocument. The same text also serves as
// that template's content, which therefore names itself.
const char kPage[] =
    R"(<?xml version="1.0"?><ofd:Page xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Template TemplateID="5"/>)"
    R"(<ofd:Content><ofd:Layer><ofd:TextObject><ofd:TextCode X="0" Y="1">page</ofd:TextCode></ofd:TextObject>)"
    R"(</ofd:Layer></ofd:Content></ofd:Page>)";

using Member = std::pair<const char*, std::string>;

void write_package(const std::string& path, const std::vector<Member>& members) {
    int error = 0;
    // ZIP_TRUNCATE drops the members left by the previous input, since the same path is used for
    // every run.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    bool ok = archive != nullptr;
    for (const auto& [name, data] : members) {
        if (!ok) {
            break;
        }
        // The last argument 0 leaves the buffer with the caller: libzip does not copy it and reads
        // it only in zip_close, so members must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            // A successful zip_file_add takes over the source; after a failure it is still ours to
            // free. Freeing a null source does nothing.
            zip_source_free(source);
            ok = false;
        } else {
            // Stored without compression, so no time goes into deflating each input.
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

// Both ways of reading one package, with small bounds.
template <class Limits, class Read>
void compare(Read read, const std::string& path) {
    Limits limits;
    limits.package_limit = 2u << 20;
    limits.text_limit = 1u << 20;
    const std::optional<std::string> whole = text_or_error([&] { return read(path, limits); });
    // With a limit of 0 the parts are streamed, where the first read used the default limit; the
    // package and text bounds stay at 2 MiB and 1 MiB for both.
    limits.whole_part_limit = 0;
    const std::optional<std::string> streamed = text_or_error([&] { return read(path, limits); });
    // If either read gave an error there is nothing to compare, as one way may hit a bound or a
    // fault in the XML that the other does not.
    if (whole && streamed && *whole != *streamed) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qutils::set_console_log_enabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without a first byte there is no part to choose. A single byte is enough and gives an empty
    // part.
    if (size == 0) {
        return 0;
    }
    static fuzz::InputFile file("fuzz.zip");
    const std::string part(reinterpret_cast<const char*>(data + 1), size - 1);
    // A first byte of 7 gives 7 % 5 = 2, so the rest becomes OFD.xml; 0 and 1 choose the
    // OpenDocument parts, 2 to 4 the OFD ones.
    const int choice = data[0] % 5;
    if (choice < 2) {
        write_package(file.path(), {{"content.xml", choice == 0 ? part : kContent},
                                    {"styles.xml", choice == 1 ? part : kStyles}});
        compare<qutils::odf2txt::Limits>(&qutils::odf2txt::odf2txt_with_limits, file.path());
        return 0;
    }
    // Only the first page can come from the input; the second page and the template stay fixed, so
    // there is known content beside a mutated page.
    write_package(file.path(), {{"OFD.xml", choice == 2 ? part : std::string(kOfd)},
                                {"Doc_0/Document.xml", choice == 3 ? part : std::string(kDocument)},
                                {"Doc_0/Pages/Page_0/Content.xml", choice == 4 ? part : std::string(kPage)},
                                {"Doc_0/Pages/Page_1/Content.xml", kPage},
                                {"Doc_0/Tpls/Tpl_0/Content.xml", kPage}});
    compare<qutils::ofd2txt::Limits>(&qutils::ofd2txt::ofd2txt_with_limits, file.path());
    return 0;
}
