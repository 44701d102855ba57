// NextTextLine: line ends, wrapping at TextWidth (the blank of the break
// goes with it), the 1024-character limit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gateway/outbound/text_lines.h"

namespace tollpost {
namespace {

std::vector<std::string> Lines(const std::string& text, int width) {
    Settings settings;
    settings.TextWidth = width;
    OutboundMessage m;
    m.text = text.data();
    m.length = static_cast<std::uint32_t>(text.size());
    m.left = static_cast<std::int32_t>(text.size());
    std::vector<std::string> lines;
    char line[kTextLineMax + 1];
    while (m.left > 0) {
        NextTextLine(settings, &m, line);
        lines.emplace_back(line);
        EXPECT_EQ(m.cursor + static_cast<std::size_t>(m.left), text.size());
    }
    // No text left: an empty line, the cursor unmoved.
    NextTextLine(settings, &m, line);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(m.cursor, text.size());
    return lines;
}

struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> lines;
};

TEST(NextTextLine, Table) {
    const std::string a50(50, 'a'), b49(49, 'b'), x70(70, 'x'), x75(75, 'x');
    const std::vector<Case> cases = {
        {"each line end", "cr\rlf\ncrlf\r\nhigh\x8d" "zero" + std::string(1, '\0') + "end", 70,
         {"cr", "lf", "crlf", "high", "zero", "end"}},
        {"CR CR gives an empty line", "a\r\rb\r", 70, {"a", "", "b"}},
        {"LF CR is two line ends", "a\n\rb", 70, {"a", "", "b"}},
        {"a lone CR at the very end", "a\r", 70, {"a"}},
        // The blank a line breaks at goes with the break.
        {"100 characters, one blank at 50", a50 + " " + b49, 70, {a50, b49}},
        {"breaks at the last blank", "aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll mmm nnn", 40,
         {"aaa bbb ccc ddd eee fff ggg hhh iii jjj", "kkk lll mmm nnn"}},
        {"a blank right after the width is the break", x70 + " next", 70, {x70, "next"}},
        {"a blank after the width, then the line end", x70 + " \rnext", 70, {x70, "next"}},
        {"two blanks at the break keep one", std::string(35, 'a') + "  " + std::string(40, 'b'), 70,
         {std::string(35, 'a') + " ", std::string(40, 'b')}},
        {"a blank first is never a break", " " + std::string(79, 'q') + "r", 40,
         {" " + std::string(39, 'q'), std::string(40, 'q'), "r"}},
        {"no blank: cut at the width", x75, 70, {x70, "xxxxx"}},
        {"exactly the width, no blank, then its line end", x70 + "\rnext", 70, {x70, "next"}},
        {"exactly the width, no blank, then CR LF", x70 + "\r\nnext", 70, {x70, "next"}},
        {"exactly the width with a blank is one line",
         std::string(35, 'a') + " " + std::string(34, 'b') + "\r", 70,
         {std::string(35, 'a') + " " + std::string(34, 'b')}},
        {"width 80", std::string(85, 'z'), 80, {std::string(80, 'z'), "zzzzz"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.name;
}

TEST(NextTextLine, TellsWhetherTheLineGoesOn) {
    // A header line wrapped at the width is folded by its reader: it must
    // know which lines go on in the next one.
    Settings settings;
    settings.TextWidth = 40;
    std::string text = "To: anna@example.org, bert@example.net, carla@example.com\r"
                       "Cc: " + std::string(50, 'x') + "\rend";
    OutboundMessage m;
    m.text = text.data();
    m.length = static_cast<std::uint32_t>(text.size());
    m.left = static_cast<std::int32_t>(text.size());
    char line[kTextLineMax + 1];
    std::vector<std::pair<std::string, bool>> got;
    while (m.left > 0) {
        NextTextLine(settings, &m, line);
        got.emplace_back(line, m.wrapped);
    }
    std::vector<std::pair<std::string, bool>> want = {
        {"To: anna@example.org, bert@example.net,", true}, {"carla@example.com", false},
        {"Cc:", true}, {std::string(40, 'x'), true}, {std::string(10, 'x'), false}, {"end", false}};
    EXPECT_EQ(got, want);
}

TEST(NextTextLine, StopsAtTheTextBytesLeft) {
    // The text is cut where the bytes left end, even without a line end.
    std::string text = "visible\rhidden";
    Settings settings;
    OutboundMessage m;
    m.text = text.data();
    m.length = 9;
    m.left = 9;
    char line[kTextLineMax + 1];
    NextTextLine(settings, &m, line);
    EXPECT_STREQ(line, "visible");
    NextTextLine(settings, &m, line);
    EXPECT_STREQ(line, "h");
    EXPECT_EQ(m.left, 0);
}

}  // namespace
}  // namespace tollpost
