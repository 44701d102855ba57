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
    EXPECT_TRUE(CharInSet(',', ",;"));
    EXPECT_TRUE(CharInSet(';', ",;"));
    EXPECT_FALSE(CharInSet('a', ",;"));
    EXPECT_FALSE(CharInSet('a', ""));
    EXPECT_FALSE(CharInSet('\0', ",;"));
    EXPECT_FALSE(CharInSet('\0', ""));
}

std::vector<std::string> Walk(const char* input, const char* separators) {
    std::string text = input;
    std::vector<std::string> items;
    ListWalk walk;
    for (char* item = NextListItem(walk, text.data(), separators); item;
         item = NextListItem(walk, nullptr, separators))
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
    std::string text = "a";
    ListWalk walk;
    EXPECT_NE(NextListItem(walk, text.data(), ","), nullptr);
    EXPECT_EQ(NextListItem(walk, nullptr, ","), nullptr);
    EXPECT_EQ(NextListItem(walk, nullptr, ","), nullptr) << "once exhausted, it stays exhausted";
}

}  // namespace
}  // namespace tollpost
