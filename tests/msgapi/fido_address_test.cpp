// The address text: the strict form the msgbase tool takes, and the
// configuration's reading of whatever it is given.
#include "msgapi/fido_address.h"

#include <gtest/gtest.h>

namespace msgapi {
namespace {

TEST(FidoAddress, StrictFormTable) {
    const struct {
        const char* text;
        bool ok;
        Address want;
    } cases[] = {
        {"2:250/42.7", true, {2, 250, 42, 7}},
        {"2:250/42", true, {2, 250, 42, 0}},
        {"65535:0/0.65535", true, {65535, 0, 0, 65535}},
        {"1:2/3.", false, {}},       // a dot needs its point
        {"1:2/65536", false, {}},    // past 16 bits
        {"1:2/000003", false, {}},   // more than five digits
        {"1/2:3", false, {}},        // the slash before the colon
        {"1:2:3/4", false, {}},
        {"1:-1/1", false, {}},
        {" 1:2/3", false, {}},
        {"1:2/3.4.5", false, {}},
        {"42", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        Address got{9, 9, 9, 9};
        EXPECT_EQ(ParseAddress(c.text, &got), c.ok) << c.text;
        Address want = c.ok ? c.want : Address{9, 9, 9, 9};  // untouched when refused
        EXPECT_EQ(got.zone, want.zone) << c.text;
        EXPECT_EQ(got.net, want.net) << c.text;
        EXPECT_EQ(got.node, want.node) << c.text;
        EXPECT_EQ(got.point, want.point) << c.text;
        if (c.ok) {
            Address read = ReadAddress(c.text);  // the same numbers either way
            EXPECT_EQ(read.zone, got.zone);
            EXPECT_EQ(read.net, got.net);
            EXPECT_EQ(read.node, got.node);
            EXPECT_EQ(read.point, got.point);
        }
    }
}

}  // namespace
}  // namespace msgapi
