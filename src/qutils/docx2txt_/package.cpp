/*
 * Finds the parts of an Office Open XML package by following its relationships. relationships
 * builds the name of the .rels part that belongs to a source part, and parse_part feeds its
 * elements to RelationshipList, which resolves each internal target; main_part searches the
 * package's own list for one type. Callers pass the same budget through successive calls, so the
 * limit covers these reads together.
 */
#include "qutils/docx2txt_/package.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "qutils/common.h"
#include "qutils/docx2txt_/xmlparts.h"

namespace qutils::docx2txt_ {

// The size test comes first, since the subtraction would wrap for a text shorter than the suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A file that cannot be opened or has fewer than eight bytes passes without an error here.
void check_not_ole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    if (in.read(head, sizeof head)) {
        check_not_ole(std::string_view(head, sizeof head), path);
    }
}

void check_not_ole(std::string_view bytes, const std::string& name) {
    static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (bytes.size() >= sizeof ole && std::memcmp(bytes.data(), ole, sizeof ole) == 0) {
        throw ExtractError(
            "文件是 OLE 复合文档（已加密，或是改了扩展名的旧格式文件），不是 Office Open XML 文件包：" +
            name);
    }
}

// The remaining budget is the limit of the read; the subtraction relies on read returning no more
// than that.
std::string read_part(const ZipFile& zip, const std::string& name, std::uint64_t& budget) {
    std::string data = zip.read(name, budget);
    budget -= data.size();
    return data;
}

// Keeps the slash of the source's folder: "word/document.xml" gives the base "word/", and a source
// without a slash gives an empty one.
std::string resolve_target(const std::string& source, const std::string& target) {
    const auto slash = source.rfind('/');
    return resolve_member(slash == std::string::npos ? std::string() : source.substr(0, slash + 1), target);
}

namespace {

// The Relationship elements of a relationships part, in file order.
class RelationshipList : public XmlHandler {
  public:
    // Keeps references only, so the source name and the vector must outlive the parse.
    RelationshipList(const std::string& source, std::vector<Relationship>& out)
        : source_(source), out_(out) {}

    // The root is entered; every element inside it is read from its attributes and skipped.
    bool start(std::string_view name, const XmlElement& element) override {
        if (!in_root_) {
            in_root_ = true;
            return true;
        }
        if (name == "Relationship") {
            Relationship r;
            r.id = element.plain("Id");
            r.type = element.plain("Type");
            r.external = element.plain("TargetMode") == "External";
            const std::string target(element.plain("Target"));
            // An external target names something outside the package, so it is kept as written
            // instead of being resolved to a part name.
            r.target = r.external ? target : resolve_target(source_, target);
            out_.push_back(std::move(r));
        }
        return false;
    }
    // As every child is skipped, only the root's end and text directly inside the root arrive
    // here, and neither is needed.
    void end() override {}
    void text(std::string_view) override {}

  private:
    const std::string& source_;
    std::vector<Relationship>& out_;
    bool in_root_ = false;
};

}  // namespace

std::vector<Relationship> relationships(const ZipFile& zip, const std::string& part, std::uint64_t& budget) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    // "word/document.xml" gives "word/_rels/document.xml.rels"; the empty name of the package
    // gives "_rels/.rels".
    const std::string rels_name = folder + "_rels/" + file + ".rels";
    std::vector<Relationship> result;
    if (!zip.has(rels_name)) {
        return result;
    }
    // The source of the package relationships is the package root.
    const std::string source = part.empty() ? std::string("/") : part;
    RelationshipList list(source, result);
    // The min stops the unsigned budget at 0 instead of letting it wrap if more bytes are reported
    // than were left.
    budget -= std::min(budget, parse_part(zip, rels_name, list, kWholePartLimit, budget));
    return result;
}

// The first internal match in file order wins. Neither it nor the fallback is checked to exist,
// which is left to the caller.
std::string main_part(const ZipFile& zip, const std::string& type_suffix, const std::string& fallback,
                      std::uint64_t& budget) {
    for (const Relationship& rel : relationships(zip, "", budget)) {
        if (!rel.external && ends_with(rel.type, type_suffix)) {
            return rel.target;
        }
    }
    return fallback;
}

}  // namespace qutils::docx2txt_
