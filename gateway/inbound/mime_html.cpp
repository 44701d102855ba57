// HTML mail as text (see mime_html.h).
#include "gateway/inbound/mime_html.h"

#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

namespace tollpost {

namespace {

// The parser keeps its tree to this depth; deeper nodes are not visited.
constexpr int kMaxDepth = 512;

bool NameIs(const xmlNode* node, const char* name) {
    return node->name && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool NameIn(const xmlNode* node, const char* const* names) {
    for (; *names; ++names)
        if (NameIs(node, *names)) return true;
    return false;
}

const char* const kSkipped[] = {"head", "script", "style", "title", "template", nullptr};
// Blocks that stand apart from the text around them by an empty line.
const char* const kParagraphs[] = {"p",  "h1", "h2",         "h3",  "h4", "h5", "h6", "pre",
                                   "ul", "ol", "blockquote", "dl",  "table", "hr", "address",
                                   "figure", nullptr};
// Blocks that start and end a line.
const char* const kLines[] = {"div",     "li",     "tr",     "dt",   "dd",  "section", "article",
                              "header",  "footer", "nav",    "form", "center", "fieldset",
                              "caption", "main",   "aside",  "summary", "details", nullptr};

class TextWriter {
public:
    void Text(std::string_view text, bool pre) {
        for (char c : text) {
            if (pre) {
                if (c == '\n')
                    EndLine();
                else
                    Put(c);
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                space_ = true;
                continue;
            }
            if (space_ && !line_.empty()) line_.push_back(' ');
            space_ = false;
            Put(c);
        }
    }
    // A word of its own (a list mark, a link target, an image's text);
    // `spaced`: the text after it is set off by a blank.
    void Word(std::string_view text, bool spaced = false) {
        if (!line_.empty()) line_.push_back(' ');
        for (char c : text) Put(c);
        space_ = spaced;
    }
    // <br>: a new line, an empty one too.
    void LineBreak() { EndLine(); }
    void BlockEdge() {
        if (!line_.empty()) EndLine();
        space_ = false;
    }
    void ParagraphEdge() {
        BlockEdge();
        blank_wanted_ = true;
    }
    std::string Finish() {
        BlockEdge();
        return out_;
    }
    // The text written since a mark, for comparing a link's text with its target.
    std::size_t Mark() const { return out_.size() + line_.size(); }
    std::string Since(std::size_t mark) const {
        std::string all = out_ + line_;
        return mark < all.size() ? all.substr(mark) : std::string();
    }

private:
    void Put(char c) {
        if (line_.empty() && blank_wanted_) {
            bool blank_before = out_.size() >= 2 && out_[out_.size() - 1] == '\n' &&
                                out_[out_.size() - 2] == '\n';
            if (!out_.empty() && !blank_before) out_.push_back('\n');
            blank_wanted_ = false;
        }
        line_.push_back(c);
    }
    void EndLine() {
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        out_ += line_;
        out_.push_back('\n');
        line_.clear();
        space_ = false;
    }

    std::string out_;
    std::string line_;
    bool space_ = false;
    bool blank_wanted_ = false;
};

std::string Attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return std::string();
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

// A link target worth writing after the link's text.
bool ShownTarget(const std::string& href, const std::string& text) {
    if (href.empty() || href[0] == '#') return false;
    if (href.compare(0, 11, "javascript:") == 0) return false;
    if (href == text) return false;
    if (href.compare(0, 7, "mailto:") == 0 && href.substr(7) == text) return false;
    return true;
}

void Walk(const xmlNode* node, TextWriter* out, bool pre, int depth) {
    if (depth > kMaxDepth) return;
    for (const xmlNode* n = node; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (n->content) {
                // A no-break space reads as a blank in a BBS message.
                std::string text(reinterpret_cast<const char*>(n->content));
                for (std::size_t at = text.find("\xC2\xA0"); at != std::string::npos;
                     at = text.find("\xC2\xA0", at))
                    text.replace(at, 2, " ");
                out->Text(text, pre);
            }
            continue;
        }
        if (n->type != XML_ELEMENT_NODE) continue;
        if (NameIn(n, kSkipped)) continue;
        if (NameIs(n, "br")) {
            out->LineBreak();
            continue;
        }
        if (NameIs(n, "img")) {
            std::string alt = Trimmed(Attribute(n, "alt"));
            if (!alt.empty()) out->Word(alt);
            continue;
        }
        bool paragraph = NameIn(n, kParagraphs);
        bool line = NameIn(n, kLines);
        if (paragraph) out->ParagraphEdge();
        if (line) out->BlockEdge();
        if (NameIs(n, "li")) out->Word("*", true);
        if (NameIs(n, "td") || NameIs(n, "th")) out->Text(" ", false);
        std::size_t mark = out->Mark();
        Walk(n->children, out, pre || NameIs(n, "pre"), depth + 1);
        if (NameIs(n, "a")) {
            std::string href = Trimmed(Attribute(n, "href"));
            if (ShownTarget(href, Trimmed(out->Since(mark)))) out->Word("<" + href + ">");
        }
        if (paragraph) out->ParagraphEdge();
        if (line) out->BlockEdge();
    }
}

}  // namespace

std::string HtmlToText(std::string_view html, const char* encoding) {
    if (html.empty()) return std::string();
    int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                  HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED;
    if (encoding) options |= HTML_PARSE_IGNORE_ENC;
    int size = html.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(html.size());
    htmlDocPtr doc = htmlReadMemory(html.data(), size, nullptr, encoding, options);
    if (!doc) return std::string();
    TextWriter out;
    Walk(doc->children, &out, false, 0);
    xmlFreeDoc(doc);
    std::string text = out.Finish();
    // No empty lines at the start or the end.
    std::size_t start = 0;
    while (start < text.size() && text[start] == '\n') ++start;
    std::size_t end = text.size();
    while (end > start + 1 && text[end - 1] == '\n' && text[end - 2] == '\n') --end;
    return text.substr(start, end - start);
}

}  // namespace tollpost
