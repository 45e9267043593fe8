/*
 * Joins the two routes for a .ppt file: process() hands com::read_else_convert the record reader
 * and the office re-save as two callables, so that the slower second one can wait until the first
 * has failed.
 */
#include "qutils/ppt2txt/ppt2txt.h"

#include "qutils/com/com.h"
#include "qutils/pptx2txt/pptx2txt.h"

namespace qutils::ppt2txt {

std::string process(const std::string& ppt_path, const std::string& temp_pptx_path, int limit_office_time) {
    return com::read_else_convert(
        ppt_path, [&] { return ppt2txt(ppt_path); },
        [&] { return ppt2txt_win32(ppt_path, temp_pptx_path, limit_office_time); });
}

// The only conversion whose duration is logged.
std::string ppt2txt_win32(const std::string& ppt_path, const std::string& temp_pptx_path,
                          int limit_office_time) {
    // The .pptx extractor goes along as a callback, to get the text from the re-saved
    // presentation.
    return com::watchdog_convert(com::Getter::PowerPoint, ppt_path, temp_pptx_path, limit_office_time,
                                 &pptx2txt::pptx2txt, /*timed=*/true);
}

}  // namespace qutils::ppt2txt
