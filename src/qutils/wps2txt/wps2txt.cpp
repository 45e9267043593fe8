/*
 * Chooses between reading a .wps file directly with antiword and converting it through the office
 * application, by looking for one stream in the file.
 */
#include "qutils/wps2txt/wps2txt.h"

#include "qutils/doc2txt/doc2txt.h"
#include "qutils/ole2/olefile.h"

namespace qutils::wps2txt {

bool is_word_document(const std::string& wps_path) {
    return ole2::has_stream(wps_path, "WordDocument");
}

std::string route(const std::string& wps_path, const std::string& temp_docx_path,
                  const std::string& antiword_path, int limit_office_time, const com::Reader& read_copy) {
    const auto office = [&] {
        return com::watchdog_convert(com::Getter::WpsWord, wps_path, temp_docx_path, limit_office_time,
                                     read_copy);
    };
    // The path is tested first, so the file is not probed when antiword is unavailable anyway.
    if (antiword_path.empty() || !is_word_document(wps_path)) {
        return office();
    }
    return com::read_else_convert(
        wps_path, [&] { return doc2txt::doc2txt_win(wps_path, antiword_path, true); }, office);
}

}  // namespace qutils::wps2txt
