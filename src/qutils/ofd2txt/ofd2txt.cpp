// Reads OFD packages from their XML parts as events (docx2txt_/xmlparts.h): OFD.xml, then each
// document's Document.xml, then its pages, their templates and annotations, in page order. Parts are
// located relative to the part that names them, as the format says, and failing that from the document's
// folder or the package root, where some producers write them from.
#include "qutils/ofd2txt/ofd2txt.h"

#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "qutils/docx2txt_/xmlparts.h"
#include "qutils/zipfile.h"

namespace qutils::ofd2txt {

namespace {

using docx2txt_::XmlElement;
using docx2txt_::XmlHandler;

// OFD.xml, Document.xml and the annotation list are short lists; one past this is a bomb.
constexpr std::uint64_t kListPartLimit = 64ull << 20;

std::string folder_of(const std::string& part) {
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A handler that knows the local names of the open elements, and collects the text of one element
// at a time into a string it is given.
class PathHandler : public XmlHandler {
  public:
    PathHandler(const std::string& part, const std::string& path, std::size_t text_limit)
        : part_(part), path_(path), text_limit_(text_limit) {}

    bool start(std::string_view name, const XmlElement& element) override {
        if (open_.size() >= kMaxDepth) {
            throw ExtractError("文档部件嵌套过深（超过 " + std::to_string(kMaxDepth) + " 层）：" + part_ +
                               "：" + path_);
        }
        open_.emplace_back(name);
        opened(element);
        return true;
    }
    void end() override {
        if (capture_ && open_.size() == capture_depth_) {
            capture_ = nullptr;
        }
        open_.pop_back();
    }
    void text(std::string_view data) override {
        if (capture_) {
            check_text_size(capture_->size() + data.size(), path_, text_limit_);
            capture_->append(data);
        }
    }

  protected:
    virtual void opened(const XmlElement& element) = 0;

    // True when the open elements are exactly `names`, from the root.
    bool at(std::initializer_list<std::string_view> names) const {
        if (names.size() != open_.size()) {
            return false;
        }
        std::size_t i = 0;
        for (const std::string_view name : names) {
            if (open_[i++] != name) {
                return false;
            }
        }
        return true;
    }
    // The text of the element just opened goes to `into`.
    void capture(std::string& into) {
        capture_ = &into;
        capture_depth_ = open_.size();
    }

    const std::string& part_;
    const std::string& path_;
    std::size_t text_limit_;

  private:
    std::vector<std::string> open_;
    std::string* capture_ = nullptr;
    std::size_t capture_depth_ = 0;
};

struct DocBody {
    std::string root;  // the Document.xml it names
    std::vector<std::pair<std::string, std::string>> custom;
};

class OfdList : public PathHandler {
  public:
    using PathHandler::PathHandler;
    std::vector<DocBody> docs;

  protected:
    void opened(const XmlElement& element) override {
        if (at({"OFD", "DocBody"})) {
            docs.emplace_back();
        } else if (at({"OFD", "DocBody", "DocRoot"})) {
            capture(docs.back().root);
        } else if (at({"OFD", "DocBody", "DocInfo", "CustomDatas", "CustomData"})) {
            docs.back().custom.emplace_back(std::string(element.plain("Name")), std::string());
            capture(docs.back().custom.back().second);
        }
    }
};

struct PageRef {
    std::string id;
    std::string location;
};

class DocumentList : public PathHandler {
  public:
    using PathHandler::PathHandler;
    std::vector<PageRef> pages;
    std::map<std::string, std::string> templates;  // ID -> location
    std::string annotations;

  protected:
    void opened(const XmlElement& element) override {
        if (at({"Document", "Pages", "Page"})) {
            pages.push_back({std::string(element.plain("ID")), std::string(element.plain("BaseLoc"))});
        } else if (at({"Document", "CommonData", "TemplatePage"})) {
            templates[std::string(element.plain("ID"))] = std::string(element.plain("BaseLoc"));
        } else if (at({"Document", "Annotations"})) {
            capture(annotations);
        }
    }
};

// PageID -> the annotation parts of that page, in order.
class AnnotationList : public PathHandler {
  public:
    using PathHandler::PathHandler;
    std::map<std::string, std::vector<std::string>> pages;

  protected:
    void opened(const XmlElement& element) override {
        if (at({"Annotations", "Page"})) {
            page_ = std::string(element.plain("PageID"));
        } else if (at({"Annotations", "Page", "FileLoc"})) {
            std::vector<std::string>& files = pages[page_];
            files.emplace_back();
            capture(files.back());
        }
    }

  private:
    std::string page_;
};

struct TemplateRef {
    std::string id;
    bool foreground = false;
};

// The text of a page, template or annotation part: each text object's TextCodes, a new line where a
// TextCode starts another baseline (another Y) and after each object; the remarks of annotations. Also
// the templates a page names. Kept lean, since a page part may be large and streamed.
class PageText : public XmlHandler {
  public:
    PageText(const std::string& part, const std::string& path, std::size_t text_limit, std::string& out)
        : part_(part), path_(path), text_limit_(text_limit), out_(out) {}

    std::vector<TemplateRef> templates;

    bool start(std::string_view name, const XmlElement& element) override {
        if (depth_ >= kMaxDepth) {
            throw ExtractError("文档部件嵌套过深（超过 " + std::to_string(kMaxDepth) + " 层）：" + part_ +
                               "：" + path_);
        }
        ++depth_;
        if (name == "TextCode") {
            const std::string_view y = element.plain("Y");
            if (!y.empty()) {
                if (!line_.empty() && y != last_y_) {
                    end_line();
                }
                last_y_.assign(y.data(), y.size());
            }
            capture_depth_ = depth_;
        } else if (name == "Remark") {
            end_line();
            capture_depth_ = depth_;
            remark_ = true;
        } else if (name == "TextObject") {
            end_line();
            last_y_.clear();
        } else if (name == "Template" && depth_ == 2) {
            templates.push_back(
                {std::string(element.plain("TemplateID")), element.plain("ZOrder") == "Foreground"});
        }
        return true;
    }
    void end() override {
        if (depth_ == capture_depth_) {
            capture_depth_ = 0;
            if (remark_) {
                end_line();  // a remark is a line of its own
                remark_ = false;
            }
        }
        --depth_;
    }
    void text(std::string_view data) override {
        if (capture_depth_ != 0) {
            check_text_size(out_.size() + line_.size() + data.size(), path_, text_limit_);
            line_.append(data);
        }
    }
    // Ends the text: the last line.
    void finish() { end_line(); }

  private:
    void end_line() {
        bool blank = true;
        for (const char c : line_) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                blank = false;
                break;
            }
        }
        if (!blank) {
            check_text_size(out_.size() + line_.size() + 1, path_, text_limit_);
            if (!out_.empty()) {
                out_.push_back('\n');
            }
            out_ += line_;
        }
        line_.clear();
    }

    const std::string& part_;
    const std::string& path_;
    std::size_t text_limit_;
    std::string& out_;
    std::size_t depth_ = 0;
    std::size_t capture_depth_ = 0;
    bool remark_ = false;
    std::string line_;
    std::string last_y_;
};

class Reader {
  public:
    Reader(const std::string& path, const Limits& limits)
        : path_(path), limits_(limits), zip_(path, limits.package_limit) {}
    Reader(const std::string& name, std::string_view bytes, const Limits& limits)
        : path_(name), limits_(limits), zip_(name, bytes, limits.package_limit) {}

    std::string run() {
        if (!zip_.has("OFD.xml")) {
            throw ExtractError("不是 OFD 文件：缺少 OFD.xml：" + path_);
        }
        const std::string root_part = "OFD.xml";
        OfdList list(root_part, path_, limits_.text_limit);
        docx2txt_::parse_part(zip_, root_part, list, limits_.whole_part_limit, kListPartLimit);
        if (list.docs.empty()) {
            throw ExtractError("OFD 文件中没有文档（OFD.xml 缺少 DocBody）：" + path_);
        }
        for (const DocBody& doc : list.docs) {
            document(doc);
        }
        return std::move(text_);
    }

  private:
    // The part that `location` names from a part in `folder`; the document's folder and the package root
    // are tried next. The first form when none exists, so that the error names what was asked for.
    std::string locate(const std::string& folder, const std::string& location) const {
        const std::string trimmed = trim(location);
        const std::string first = resolve_member(folder, trimmed);
        if (zip_.has(first)) {
            return first;
        }
        for (const std::string& other : {resolve_member(doc_folder_, trimmed), resolve_member("", trimmed)}) {
            if (zip_.has(other)) {
                return other;
            }
        }
        return first;
    }

    static std::string trim(const std::string& s) {
        std::size_t begin = 0;
        std::size_t end = s.size();
        while (begin < end && (s[begin] == ' ' || s[begin] == '\n' || s[begin] == '\r' || s[begin] == '\t')) {
            ++begin;
        }
        while (end > begin &&
               (s[end - 1] == ' ' || s[end - 1] == '\n' || s[end - 1] == '\r' || s[end - 1] == '\t')) {
            --end;
        }
        return s.substr(begin, end - begin);
    }

    void require(const std::string& part) const {
        if (part.empty() || !zip_.has(part)) {
            throw ExtractError("OFD 文件缺少部件 " + (part.empty() ? std::string("（未命名）") : part) +
                               "：" + path_);
        }
    }

    void document(const DocBody& doc) {
        doc_folder_.clear();
        const std::string document_part = locate("", doc.root);
        require(document_part);
        doc_folder_ = folder_of(document_part);
        DocumentList pages(document_part, path_, limits_.text_limit);
        docx2txt_::parse_part(zip_, document_part, pages, limits_.whole_part_limit, kListPartLimit);

        AnnotationList annotations(document_part, path_, limits_.text_limit);
        std::string annotations_part;
        if (!trim(pages.annotations).empty()) {
            annotations_part = locate(doc_folder_, pages.annotations);
            require(annotations_part);
            docx2txt_::parse_part(zip_, annotations_part, annotations, limits_.whole_part_limit,
                                  kListPartLimit);
        }

        // A page part listed thousands of times, with honest headers, is refused before any of it is
        // inflated; lying headers are stopped by the count of what is inflated.
        std::vector<std::string> page_parts;
        for (const PageRef& page : pages.pages) {
            page_parts.push_back(locate(doc_folder_, page.location));
        }
        zip_.check_claimed_total(page_parts);
        for (const PageRef& page : pages.pages) {
            const std::string page_part = locate(doc_folder_, page.location);
            require(page_part);
            std::string own;
            PageText content(page_part, path_, limits_.text_limit, own);
            docx2txt_::parse_part(zip_, page_part, content, limits_.whole_part_limit,
                                  ZipFile::kDefaultStreamLimit, true);
            content.finish();
            std::string back, front;
            for (const TemplateRef& ref : content.templates) {
                const auto found = pages.templates.find(ref.id);
                if (found == pages.templates.end()) {
                    continue;  // a template the document does not define draws nothing
                }
                const std::string template_part = locate(doc_folder_, found->second);
                require(template_part);
                std::string& into = ref.foreground ? front : back;
                PageText drawn(template_part, path_, limits_.text_limit, into);
                docx2txt_::parse_part(zip_, template_part, drawn, limits_.whole_part_limit,
                                      ZipFile::kDefaultStreamLimit, true);
                drawn.finish();
            }
            std::string notes;
            const auto annotated = annotations.pages.find(page.id);
            if (annotated != annotations.pages.end()) {
                for (const std::string& file : annotated->second) {
                    const std::string annot_part = locate(folder_of(annotations_part), file);
                    require(annot_part);
                    PageText annot(annot_part, path_, limits_.text_limit, notes);
                    docx2txt_::parse_part(zip_, annot_part, annot, limits_.whole_part_limit,
                                          ZipFile::kDefaultStreamLimit, true);
                    annot.finish();
                }
            }
            std::string page_text;
            for (const std::string* piece : {&back, &own, &front, &notes}) {
                if (!piece->empty()) {
                    if (!page_text.empty()) {
                        page_text.push_back('\n');
                    }
                    page_text += *piece;
                }
            }
            block(page_text);
        }
        std::string custom;
        for (const auto& [name, value] : doc.custom) {
            if (!custom.empty()) {
                custom.push_back('\n');
            }
            custom += name + "：" + value;
        }
        block(custom);
    }

    // A page or the custom data: separated from what came before by an empty line.
    void block(const std::string& piece) {
        if (piece.empty()) {
            return;
        }
        check_text_size(text_.size() + piece.size() + 2, path_, limits_.text_limit);
        if (!text_.empty()) {
            text_ += "\n\n";
        }
        text_ += piece;
    }

    const std::string& path_;
    const Limits& limits_;
    ZipFile zip_;
    std::string doc_folder_;
    std::string text_;
};

}  // namespace

std::string ofd2txt_with_limits(const std::string& ofd_path, const Limits& limits) {
    return Reader(ofd_path, limits).run();
}

std::string process(const std::string& ofd_path) {
    return ofd2txt_with_limits(ofd_path, Limits{});
}

std::string from_bytes(std::string_view bytes, const std::string& name) {
    const Limits limits;
    return Reader(name, bytes, limits).run();
}

}  // namespace qutils::ofd2txt
