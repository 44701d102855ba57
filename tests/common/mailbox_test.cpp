// The From: mailbox of outbound mail: a display name in words where RFC
// 5322 allows it, a quoted string where its characters need one.
#include <gtest/gtest.h>

#include "gateway/common/mailbox.h"

namespace tollpost {
namespace {

TEST(Mailbox, DisplayNameQuotedWhereItNeedsIt) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"Ingrid Larsen", "Ingrid Larsen <a@b.example>"},
        {"O'Brien-Smith", "O'Brien-Smith <a@b.example>"},  // atext only
        {"J. R. Hacker", "\"J. R. Hacker\" <a@b.example>"},
        {"Sysop, Joe", "\"Sysop, Joe\" <a@b.example>"},
        {"Joe (the Sysop)", "\"Joe (the Sysop)\" <a@b.example>"},
        {"Say \"Hi\"", "\"Say \\\"Hi\\\"\" <a@b.example>"},
        {"back\\slash", "\"back\\\\slash\" <a@b.example>"},
        {"<evil@x> Mallory", "\"<evil@x> Mallory\" <a@b.example>"},
        {"  tab\tand\r\nline  ", "tab and line <a@b.example>"},
        {" \t ", "a@b.example"},
        {"", "a@b.example"},
    };
    for (const auto& c : cases) EXPECT_EQ(MailboxText(c.name, "a@b.example"), c.want) << c.name;
}

}  // namespace
}  // namespace tollpost
