/*
 * Chooses the converter for a file by its suffix. get_text runs the full route; get_library_text
 * and get_office_text split it in two, the first raising NeedsOfficeWay for a document that has to
 * go to the second. Archives bring their members back into this dispatch: read_archive calls
 * get_text, get_library_text calls itself, and both read members from memory through
 * library_text_of_bytes where reads_bytes accepts the suffix. The suffix tests recur in several
 * functions, so a new format has to be added to each one that applies, with the order of the tests
 * kept.
 */
#include "qutils/extract.h"

#include <algorithm>
#include <new>

#include "qutils/archive2txt/archive2txt.h"
#include "qutils/chm2txt/chm2txt.h"
#include "qutils/com/com.h"
#include "qutils/common.h"
#include "qutils/doc2txt/doc2txt.h"
#include "qutils/docx2txt_/docx2txt_.h"
#include "qutils/epub2txt/epub2txt.h"
#include "qutils/et2txt/et2txt.h"
#include "qutils/image2txt/image2txt.h"
#include "qutils/mht2txt/mht2txt.h"
#include "qutils/mobi2txt/mobi2txt.h"
#include "qutils/odf2txt/odf2txt.h"
#include "qutils/ofd2txt/ofd2txt.h"
#include "qutils/pdf2txt/pdf2txt.h"
#include "qutils/ppt2txt/ppt2txt.h"
#include "qutils/pptx2txt/pptx2txt.h"
#include "qutils/rtf2txt/rtf2txt.h"
#include "qutils/wps2txt/wps2txt.h"
#include "qutils/xls2txt/xls2txt.h"
#include "qutils/xlsx2txt/xlsx2txt.h"

namespace qutils {

namespace {

// Compares exactly, case included: ".PDF" does not match ".pdf".
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The suffixes of the routes before the image and plain-text lists.
const std::vector<std::string>& document_suffixes() {
    // A suffix listed here needs its own branch in get_text. has_converter reports it as readable,
    // and without the branch it would fall through to the image and text lists or to the final
    // error.
    static const std::vector<std::string> suffixes{
        ".docx", ".doc", ".xls",   ".xlsx", ".pptx", ".ppt", ".wps", ".et",  ".pdf", ".epub",
        ".mobi", ".mht", ".mhtml", ".chm",  ".ofd",  ".odt", ".ods", ".odp", ".rtf"};
    return suffixes;
}

// The cast tests the real type of the exception behind the base reference and gives null, without
// throwing, for any other type.
bool is_office_way_failure(const std::exception& e) {
    return dynamic_cast<const NeedsOfficeWay*>(&e) != nullptr;
}

// The archive members that are read from memory, without a copy: those whose reader takes bytes. The
// suffix goes to the same reader as in get_text (a document suffix before the image and text lists).
bool reads_bytes(const std::vector<std::string>& image_types_list,
                 const std::vector<std::string>& text_types_list, const std::string& suffix) {
    static const std::vector<std::string> packages{".docx", ".xlsx", ".pptx", ".epub", ".ofd",   ".odt",
                                                   ".ods",  ".odp",  ".rtf",  ".mht",  ".mhtml", ".pdf"};
    // Has to come before the next test: every suffix in `packages` is also a document suffix and
    // would be refused there.
    if (contains(packages, suffix)) {
        return true;
    }
    // What is left of the documents (.doc or .chm, for example) and the images are read from a
    // file. A suffix in both the image and the text lists is refused here too, because get_text
    // gives it to the image reader.
    if (contains(document_suffixes(), suffix) || contains(builtin_image_types(), suffix) ||
        contains(image_types_list, suffix)) {
        return false;
    }
    return contains(builtin_text_types(), suffix) || contains(text_types_list, suffix);
}

// The library reader of get_text over a member's bytes, for the suffixes reads_bytes accepts.
std::string library_text_of_bytes(const std::string& suffix, std::string_view bytes,
                                  const std::string& name) {
    if (suffix == ".docx") {
        return docx2txt_::docx2txt_from_bytes(bytes, name);
    }
    if (suffix == ".xlsx") {
        return xlsx2txt::xlsx2txt_from_bytes(bytes, name);
    }
    if (suffix == ".pptx") {
        return pptx2txt::pptx2txt_from_bytes(bytes, name);
    }
    if (suffix == ".epub") {
        return epub2txt::from_bytes(bytes, name);
    }
    if (suffix == ".ofd") {
        return ofd2txt::from_bytes(bytes, name);
    }
    if (suffix == ".odt" || suffix == ".ods" || suffix == ".odp") {
        return odf2txt::from_bytes(bytes, name);
    }
    if (suffix == ".rtf") {
        return rtf2txt::rtf_text(bytes, name);
    }
    if (suffix == ".mht" || suffix == ".mhtml") {
        // This reader takes a std::string, so the member's bytes are copied here, unlike in the
        // other branches, which pass the view on.
        return mht2txt::from_bytes(std::string(bytes), name);
    }
    if (suffix == ".pdf") {
        return pdf2txt::from_bytes(bytes, name);
    }
    // Whatever matched no branch is decoded as plain text. That holds only for suffixes that
    // reads_bytes accepted: one added to `packages` without a branch here would come out as
    // decoded binary instead of an error.
    return decode_text(bytes.data(), bytes.size(), detect_encoding_bytes(bytes.data(), bytes.size()));
}

// An archive whose members are read by get_text, the office way included: each member's office copy
// is made beside the member's own private copy.
std::string read_archive(const std::vector<std::string>& image_types_list,
                         const std::vector<std::string>& text_types_list, const std::string& path,
                         const std::string& antiword_path, int limit_office_time) {
    archive2txt::MemberReader reader;
    // The lambdas hold references to this function's parameters, so `reader` must not outlive the
    // call.
    reader.can_read = [&](const std::string& suffix) {
        return has_converter(image_types_list, text_types_list, suffix);
    };
    reader.read = [&](const std::string& suffix, const std::string& copy) {
        // Splits the copy's path: "/tmp/a1/report.doc" with ".doc" has its last slash at 7, so the
        // folder is "/tmp/a1" and the stem has 18 - 7 - 1 - 4 = 6 characters, "report". The path
        // must hold a slash and end in `suffix`. The stem with "-office" added takes the place of
        // the MD5 in get_text, which keeps the name of the converted file apart from the member's
        // own.
        const std::size_t slash = copy.rfind('/');
        const std::string folder = copy.substr(0, slash);
        const std::string stem = copy.substr(slash + 1, copy.size() - slash - 1 - suffix.size());
        return get_text(image_types_list, text_types_list, suffix, copy, stem + "-office", folder,
                        antiword_path, limit_office_time);
    };
    reader.reads_bytes = [&](const std::string& suffix) {
        return reads_bytes(image_types_list, text_types_list, suffix);
    };
    // A document the library reader fails on goes the office way, which converts a copy.
    reader.read_bytes = [](const std::string& suffix, std::string_view bytes, const std::string& name) {
        try {
            return library_text_of_bytes(suffix, bytes, name);
        } catch (const std::bad_alloc&) {
            // bad_alloc derives from std::exception, so this handler has to stand first; otherwise
            // a shortage of memory in a .docx would be turned into a request for a copy.
            throw;
        } catch (const std::exception&) {
            // Of the suffixes read from bytes, only these three have an office way. For the others
            // the reader's failure is final and passes through unchanged.
            if (suffix == ".docx" || suffix == ".xlsx" || suffix == ".pptx") {
                throw archive2txt::MemberNeedsCopy();
            }
            throw;
        }
    };
    return archive2txt::process(path, reader);
}

}  // namespace

// Covers the same suffixes as the branches of get_text, archives included, and has to stay in step
// with them. True means that a route exists, not that the file can be read. It also decides which
// archive members are tried.
bool has_converter(const std::vector<std::string>& image_types_list,
                   const std::vector<std::string>& text_types_list, const std::string& file_suffix) {
    return contains(document_suffixes(), file_suffix) || archive2txt::is_archive_suffix(file_suffix) ||
           contains(builtin_image_types(), file_suffix) || contains(image_types_list, file_suffix) ||
           contains(builtin_text_types(), file_suffix) || contains(text_types_list, file_suffix);
}

// The built-in document and archive suffixes are tested before the caller's lists, so an entry in
// those lists cannot redirect them. `file_md5` only names the office copies; read_archive passes a
// file stem in its place.
std::string get_text(const std::vector<std::string>& image_types_list,
                     const std::vector<std::string>& text_types_list, const std::string& file_suffix,
                     const std::string& file_absolute_path, const std::string& file_md5,
                     const std::string& temp_path, const std::string& antiword_path, int limit_office_time) {
    // The extension is that of the format converted to, not of the source: .docx for .doc and
    // .wps, .xlsx for .xls and .et, .pptx for .ppt.
    const std::string temp_docx = com::copy_path(temp_path, file_md5, ".docx");
    const std::string temp_xlsx = com::copy_path(temp_path, file_md5, ".xlsx");
    const std::string temp_pptx = com::copy_path(temp_path, file_md5, ".pptx");
    const std::string& path = file_absolute_path;

    if (file_suffix == ".docx") {
        return docx2txt_::process(path, temp_docx, limit_office_time);
    }
    if (file_suffix == ".doc") {
        return doc2txt::process(path, temp_docx, antiword_path, limit_office_time);
    }
    if (file_suffix == ".xls") {
        return xls2txt::process(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".xlsx") {
        return xlsx2txt::process(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".pptx") {
        return pptx2txt::process(path, temp_pptx, limit_office_time);
    }
    if (file_suffix == ".ppt") {
        return ppt2txt::process(path, temp_pptx, limit_office_time);
    }
    if (file_suffix == ".wps") {
        return wps2txt::process(path, temp_docx, antiword_path, limit_office_time);
    }
    if (file_suffix == ".et") {
        return et2txt::process(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".pdf") {
        return pdf2txt::process(path);
    }
    if (file_suffix == ".epub") {
        return epub2txt::process(path);
    }
    if (file_suffix == ".mobi") {
        return mobi2txt::process(path);
    }
    if (file_suffix == ".ofd") {
        return ofd2txt::process(path);
    }
    if (file_suffix == ".odt" || file_suffix == ".ods" || file_suffix == ".odp") {
        return odf2txt::process(path);
    }
    if (file_suffix == ".rtf") {
        return rtf2txt::process(path);
    }
    if (archive2txt::is_archive_suffix(file_suffix)) {
        return read_archive(image_types_list, text_types_list, path, antiword_path, limit_office_time);
    }
    if (file_suffix == ".mht" || file_suffix == ".mhtml") {
        return mht2txt::process(path);
    }
    if (file_suffix == ".chm") {
        return chm2txt::process(path);
    }
    // Tested before the text lists, so a suffix named in both goes to the image reader.
    // reads_bytes relies on this order.
    if (contains(builtin_image_types(), file_suffix) || contains(image_types_list, file_suffix)) {
        return image2txt::process(path);
    }
    if (contains(builtin_text_types(), file_suffix) || contains(text_types_list, file_suffix)) {
        return read_text_file(path);
    }
    throw ExtractError("没有可处理 " + file_suffix + " 文件的转换器：" + path);
}

namespace {

// The library reader's text, or NeedsOfficeWay with its failure.
template <class Read>
std::string read_or_defer(Read read) {
    try {
        return read();
    } catch (const NeedsOfficeWay&) {
        // Has to come before the general handler, which would wrap this exception again and keep
        // nothing but its message.
        throw;
    } catch (const std::bad_alloc&) {
        // Out of memory is the run's limit, not the reader's verdict on the document: the office way
        // would not help, and the caller must see it for what it is.
        throw;
    } catch (const std::exception& e) {
        // Only the message survives; the type of the original exception is lost to the caller.
        throw NeedsOfficeWay(e.what());
    }
}

}  // namespace

// Ends in one of three ways: the text; NeedsOfficeWay, after which the caller can turn to
// get_office_text; or another exception, which the office way would not cure. Suffixes with an
// office way therefore call the library reader itself and not the converter's process, which takes
// a copy path and a time limit for the conversion.
std::string get_library_text(const std::vector<std::string>& image_types_list,
                             const std::vector<std::string>& text_types_list, const std::string& file_suffix,
                             const std::string& file_absolute_path, const std::string& antiword_path) {
    const std::string& path = file_absolute_path;
    if (file_suffix == ".docx") {
        return read_or_defer([&] { return docx2txt_::docx2txt(path); });
    }
    if (file_suffix == ".doc") {
        // Without antiword there is no library reader to try for a .doc, so it is deferred at
        // once, and no reader's failure exists to report.
        if (antiword_path.empty()) {
            throw NeedsOfficeWay(std::string());
        }
        return read_or_defer([&] { return doc2txt::doc2txt_win(path, antiword_path, true); });
    }
    if (file_suffix == ".xls") {
        return read_or_defer([&] { return xls2txt::xls2txt(path); });
    }
    if (file_suffix == ".xlsx") {
        return read_or_defer([&] { return xlsx2txt::xlsx2txt(path); });
    }
    if (file_suffix == ".pptx") {
        return read_or_defer([&] { return pptx2txt::pptx2txt(path); });
    }
    if (file_suffix == ".ppt") {
        return read_or_defer([&] { return ppt2txt::ppt2txt(path); });
    }
    if (file_suffix == ".wps") {
        // Older WPS formats have only the office way; a Word 97 document is read as a .doc.
        if (antiword_path.empty() || !wps2txt::is_word_document(path)) {
            throw NeedsOfficeWay(std::string());
        }
        return read_or_defer([&] { return doc2txt::doc2txt_win(path, antiword_path, true); });
    }
    if (file_suffix == ".et") {
        return read_or_defer([&] { return et2txt::et2txt(path); });
    }
    if (archive2txt::is_archive_suffix(file_suffix)) {
        // Members by their library readers; a member that needs the office way sends the whole archive
        // there (get_office_text), where every member is read again with that way open.
        archive2txt::MemberReader reader;
        // The same test as in read_archive, so a member that only the office way can read is still
        // tried here, and its NeedsOfficeWay comes up instead of the member being passed over as
        // unsupported.
        reader.can_read = [&](const std::string& suffix) {
            return has_converter(image_types_list, text_types_list, suffix);
        };
        reader.read = [&](const std::string& suffix, const std::string& copy) {
            // Calls itself, so a .doc or .ppt in an archive follows the same rules as one outside,
            // and its failure arrives as NeedsOfficeWay.
            return get_library_text(image_types_list, text_types_list, suffix, copy, antiword_path);
        };
        reader.reads_bytes = [&](const std::string& suffix) {
            return reads_bytes(image_types_list, text_types_list, suffix);
        };
        reader.read_bytes = [](const std::string& suffix, std::string_view bytes, const std::string& name) {
            // Only these three have an office way. Wrapping the failure of, say, an .epub as well
            // would send the whole archive there for a member that it cannot help.
            if (suffix == ".docx" || suffix == ".xlsx" || suffix == ".pptx") {
                return read_or_defer([&] { return library_text_of_bytes(suffix, bytes, name); });
            }
            return library_text_of_bytes(suffix, bytes, name);
        };
        // Singles out NeedsOfficeWay from the other failures of members; the catch below depends
        // on it leaving archive2txt::process with its type intact.
        reader.fatal = is_office_way_failure;
        try {
            return archive2txt::process(path, reader);
        } catch (const NeedsOfficeWay&) {
            // The archive is retried as a whole, so the member's own message is replaced by one
            // that names the archive.
            throw NeedsOfficeWay("压缩包中有成员需要办公软件转换：" + path);
        }
    }
    // Every suffix with an office way, and every archive, has returned or thrown above. The
    // readers left take neither a copy path, an antiword path nor a time limit, so the blank
    // arguments reach none of them. An unknown suffix ends in get_text's error.
    return get_text(image_types_list, text_types_list, file_suffix, path, std::string(), std::string(),
                    std::string(), 0);
}

// The second half of the split route: it accepts the suffixes for which get_library_text can raise
// NeedsOfficeWay, eight document types and the archives, and refuses all others. No library reader
// is tried first for a document, since that has already been done.
std::string get_office_text(const std::string& file_suffix, const std::string& file_absolute_path,
                            const std::string& file_md5, const std::string& temp_path,
                            int limit_office_time) {
    const std::string& path = file_absolute_path;
    // Built as in get_text, so the same folder and MD5 give the same copy paths on either route.
    const std::string temp_docx = com::copy_path(temp_path, file_md5, ".docx");
    const std::string temp_xlsx = com::copy_path(temp_path, file_md5, ".xlsx");
    const std::string temp_pptx = com::copy_path(temp_path, file_md5, ".pptx");
    if (file_suffix == ".docx") {
        return docx2txt_::docx2txt_win32(path, temp_docx, limit_office_time);
    }
    if (file_suffix == ".doc") {
        return doc2txt::doc2txt_win32(path, temp_docx, limit_office_time);
    }
    if (file_suffix == ".wps") {
        return wps2txt::wps2txt_win32(path, temp_docx, limit_office_time);
    }
    if (file_suffix == ".xls") {
        return xls2txt::xls2txt_win32(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".xlsx") {
        return xlsx2txt::xlsx2txt_win32(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".et") {
        return et2txt::et2txt_win32(path, temp_xlsx, limit_office_time);
    }
    if (file_suffix == ".pptx") {
        return pptx2txt::pptx2txt_win32(path, temp_pptx, limit_office_time);
    }
    if (file_suffix == ".ppt") {
        return ppt2txt::ppt2txt_win32(path, temp_pptx, limit_office_time);
    }
    // Unlike the documents above, archive members take the full route of get_text again, with no
    // antiword path, so a member that a library reader can handle need not be converted.
    if (archive2txt::is_archive_suffix(file_suffix)) {
        // The engine's lists of extra suffixes do not come this way; the built-in ones do.
        return read_archive({}, {}, path, std::string(), limit_office_time);
    }
    throw ExtractError("没有可处理 " + file_suffix + " 文件的转换器：" + path);
}

}  // namespace qutils
