// The text utilities, as tables of cases.
#include "gateway/common/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollpost {
namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(TextUtils, TrimTrailingBlanks) {
    const TextCase cases[] = {
        {"word  ", "word"}, {"word\t", "word\t"}, {"   ", ""}, {"", ""}, {" a b ", " a b"},
    };
    for (const TextCase& c : cases) {
        std::string text = c.input;
        EXPECT_STREQ(TrimTrailingBlanks(text.data()), c.expected) << '"' << c.input << '"';
    }
}

TEST(TextUtils, CollapseBlanks) {
    const TextCase cases[] = {
        {"\t  word", "word"},
        {"two\t words", "two words"},
        {"", ""},
        {" \t \t ", ""},
        {"a  \t b  ", "a b"},
        {"line\nfeed\x01", "line\nfeed\x01"},
        {"a\tb", "a b"},
    };
    for (const TextCase& c : cases) {
        std::string text = c.input;
        EXPECT_STREQ(CollapseBlanks(text.data()), c.expected) << '"' << c.input << '"';
    }
}

TEST(TextUtils, CollapseBlanksCutsWhatTheWorkAreaCannotHold) {
    std::string text(kCollapseArea + 100, 'x');
    CollapseBlanks(text.data());
    EXPECT_EQ(std::string(text.c_str()).size(), kCollapseArea - 1);
}

TEST(TextUtils, CharInSet) {
    EXPECT_EQ(CharInSet(',', ",;"), 1);
    EXPECT_EQ(CharInSet(';', ",;"), 1);
    EXPECT_EQ(CharInSet('a', ",;"), 0);
    EXPECT_EQ(CharInSet('a', ""), 0);
    EXPECT_EQ(CharInSet('\0', ",;"), 0);
    EXPECT_EQ(CharInSet('\0', ""), 0);
}

std::vector<std::string> Walk(const char* input, const char* separators) {
    std::string text = input;
    std::vector<std::string> items;
    for (char* item = NextListItem(text.data(), separators); item; item = NextListItem(nullptr, separators))
        items.push_back(item);
    return items;
}

struct ListCase {
    const char* input;
    const char* separators;
    std::vector<std::string> items;
};

TEST(TextUtils, NextListItem) {
    const ListCase cases[] = {
        {"", ",", {""}},
        {"a,b", ",", {"a", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {"  a b , \tc\r\n", ",", {"a b", "c"}},
        {"\"Doe, John\" <jd@x>, b", ",", {"\"Doe, John\" <jd@x>", "b"}},
        {"jd@x (John, (the) Doe), b", ",", {"jd@x (John, (the) Doe)", "b"}},
        {"a) , b", ",", {"a)", "b"}},
        {"\"open, still, open", ",", {"\"open, still, open"}},
        {"(open, still, open", ",", {"(open, still, open"}},
        {"(a \"q) , b\" c), d", ",", {"(a \"q) , b\" c)", "d"}},
        {"\"(x\", y", ",", {"\"(x\"", "y"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
    };
    for (const ListCase& c : cases) EXPECT_EQ(Walk(c.input, c.separators), c.items) << c.input;
}

TEST(TextUtils, NextListItemWithoutAListGivesNone) {
    ListWalk fresh;
    EXPECT_EQ(NextListItem(fresh, nullptr, ","), nullptr);
    Walk("a", ",");  // the shared walk, once exhausted, stays exhausted
    EXPECT_EQ(NextListItem(nullptr, ","), nullptr);
}

}  // namespace
}  // namespace tollpost
