// The entries of recognised text: where they live and how their version line is checked. Nothing here
// recognises, so that the engine can look entries up without loading the recognisers.
#include "qutils/ocr/ocr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/syserror.h"
#include "qutils/common.h"
#include "qutils/textcache.h"
#include "qutils/textcodec.h"

namespace qutils::ocr {

// TESSDATA_PREFIX counts as unset when it is empty. Trailing slashes are cut so that callers can
// append "/" and a file name: "/models//" becomes "/models", while the size check keeps a lone "/"
// intact.
std::string models_dir() {
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        std::string dir = prefix;
        while (dir.size() > 1 && dir.back() == '/') {
            dir.pop_back();
        }
        return dir;
    }
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// The comparison is exact and includes the dot, so ".PDF" does not match ".pdf". The caller's
// `image_types` only add to the built-in list.
bool is_recognised_type(const std::string& suffix, const std::vector<std::string>& image_types) {
    const auto& builtin = builtin_image_types();
    return suffix == ".pdf" || std::find(builtin.begin(), builtin.end(), suffix) != builtin.end() ||
           std::find(image_types.begin(), image_types.end(), suffix) != image_types.end();
}

// Drops the version line and returns the rest: "v\nabc" gives "abc". An entry without a line feed
// has no body and gives an empty string.
std::string entry_body(std::string_view entry) {
    const std::size_t end = entry.find('\n');
    if (end == std::string_view::npos) {
        return std::string();
    }
    std::string body(entry.substr(end + 1));
    textcache::fold_line_ends(body);
    return body;
}

std::string entry_path(const std::string& data_folder, const std::string& digest) {
    return data_folder + "/.ocrtemp/" + digest;
}

void write_entry(const std::string& data_folder, const std::string& digest, const std::string& entry) {
    const std::string folder = data_folder + "/.ocrtemp";
    // EEXIST is accepted because the folder stays after the first entry, and another writer may
    // create it between two calls. Only the last level is made, so `data_folder` itself must
    // exist.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        throw ExtractError("无法创建文件夹（" + platform::error_text(errno) + "）：" + folder);
    }
    textcache::write_atomically(entry_path(data_folder, digest), entry);
}

bool first_line_is(std::string_view first_line, std::string_view version) {
    if (!first_line.empty() && first_line.back() == '\r') {
        first_line.remove_suffix(1);
    }
    return first_line == version;
}

// Reads no further than the first line, so a long entry costs little to check. A file that is
// missing or empty gives false.
bool entry_file_has_version(const std::string& path, std::string_view version) {
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) {
        return false;
    }
    return first_line_is(first, version);
}

}  // namespace qutils::ocr
