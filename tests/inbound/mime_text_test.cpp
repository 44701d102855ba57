// Decoded MIME text shaped for the body reader, and HTML mail as text.
#include <gtest/gtest.h>

#include <string>

#include "gateway/inbound/mime_html.h"
#include "gateway/inbound/mime_text.h"

namespace {

using namespace tollpost;

TEST(MimeText, LineEndsBecomeLineFeedsAndZeroBytesGo) {
    EXPECT_EQ(NormalizeLineEnds(std::string("a\r\nb\rc\n\0d", 10)), "a\nb\nc\nd");
}

TEST(MimeText, FlowedLinesJoinWithinOneQuoteDepth) {
    EXPECT_EQ(UnflowText("one \ntwo\n> quoted \n> more\n>> deep\n-- \nsig\n", false),
              "one two\n> quoted more\n>> deep\n-- \nsig\n");
    EXPECT_EQ(UnflowText("long\xC3\xBC \nword\n", true), "long\xC3\xBCword\n");
    EXPECT_EQ(UnflowText(" From stuffed\n", false), "From stuffed\n");
}

TEST(MimeText, HeaderValuesBecomeOneSafeLine) {
    EXPECT_EQ(CleanHeaderValue("  a\r\nInjected: x\tb  c \x01"), "a Injected: x b c");
}

TEST(MimeText, LongLinesBreakAtABlankOrACharacterBoundary) {
    std::string out;
    AppendBrokenLine("aaa bbb ccc", 7, "CP437", "", &out);
    EXPECT_EQ(out, "aaa bbb\nccc\n");
    out.clear();
    AppendBrokenLine("Subject: aaaa bbbb", 13, "CP437", " ", &out);
    EXPECT_EQ(out, "Subject: aaaa\n bbbb\n");
    out.clear();
    AppendBrokenLine("\xC3\xBC\xC3\xBC\xC3\xBC", 5, "UTF-8", "", &out);  // no blank: whole characters
    EXPECT_EQ(out, "\xC3\xBC\xC3\xBC\n\xC3\xBC\n");
    out.clear();
    AppendBrokenLine("", 5, "UTF-8", "", &out);
    EXPECT_EQ(out, "\n");
}

TEST(MimeHtml, ParagraphsBreaksLinksAndEntities) {
    std::string html =
        "<html><head><title>T</title><style>p{}</style></head><body>"
        "<p>Hello&nbsp;<b>World</b> &amp; caf&eacute;</p>"
        "<p>line one<br>line two</p>"
        "<script>alert(1)</script>"
        "<div>see <a href=\"https://example.org/x\">the page</a> or "
        "<a href=\"mailto:a@b.c\">a@b.c</a></div>"
        "<ul><li>first</li><li>second</li></ul>"
        "<pre>  keep\n   this</pre></body></html>";
    EXPECT_EQ(HtmlToText(html, "UTF-8"),
              "Hello World & caf\xC3\xA9\n"
              "\n"
              "line one\n"
              "line two\n"
              "\n"
              "see the page <https://example.org/x> or a@b.c\n"
              "\n"
              "* first\n"
              "* second\n"
              "\n"
              "  keep\n"
              "   this\n");
}

TEST(MimeHtml, TheDocumentsOwnCharsetWhenNoneIsGiven) {
    EXPECT_EQ(HtmlToText("<meta charset=\"iso-8859-1\"><p>caf\xE9</p>", nullptr), "caf\xC3\xA9\n");
    EXPECT_EQ(HtmlToText("", "UTF-8"), "");
}

TEST(MimeHtml, DeepNestingIsNoFault) {
    std::string html;
    for (int i = 0; i < 5000; ++i) html += "<div>";
    html += "deep";
    std::string text = HtmlToText(html, "UTF-8");
    EXPECT_LE(text.size(), 5u);  // the parser keeps what its depth limit allows
}

}  // namespace
