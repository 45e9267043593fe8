// Office Open XML package structure shared by the readers of .docx and .xlsx files: the check that a
// file is a ZIP package at all, and the relationships that name its parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qutils/zipfile.h"

namespace qutils::docx2txt_ {

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // the part name inside the package, resolved against the source part
    bool external = false;
};

// Raises ExtractError when the file is an OLE compound file: an encrypted Office document, or an old
// binary one under a new name. Such files would otherwise only be reported as "not a ZIP archive".
void check_not_ole(const std::string& path);
// The same check of a package held in memory; `name` stands for its path in the message.
void check_not_ole(std::string_view bytes, const std::string& name);

// The relationships of `part` ("" for the package itself), in file order; empty when it has none.
// `budget` is the number of inflated bytes still allowed; what is read is taken from it.
std::vector<Relationship> relationships(const ZipFile& zip, const std::string& part, std::uint64_t& budget);

// The target of the package relationship whose type ends with `type_suffix`, else `fallback`.
std::string main_part(const ZipFile& zip, const std::string& type_suffix, const std::string& fallback,
                      std::uint64_t& budget);

// A part's bytes, counted against `budget`.
std::string read_part(const ZipFile& zip, const std::string& name, std::uint64_t& budget);

// `target` of a relationship of `source`, as a part name ("xl/worksheets/sheet1.xml").
std::string resolve_target(const std::string& source, const std::string& target);

bool ends_with(const std::string& text, const std::string& suffix);

}  // namespace qutils::docx2txt_
