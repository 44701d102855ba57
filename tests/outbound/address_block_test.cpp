// ParseAddressLine and CollectAddresses: the kinds, MyDom for addresses
// without "@", the crude parse of the block, and the list's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/outbound/address_block.h"

namespace tollpost {
namespace {

class AddressBlock : public ::testing::Test {
protected:
    void SetUp() override {
        run_.settings.MyDom.Assign("bbs.example.org");
        ResetAddressList(&run_.Addresses);
    }

    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (std::int32_t n = 0; n < run_.Addresses.count; ++n)
            out.emplace_back(AddressEntry(run_.Addresses, n));
        return out;
    }

    std::vector<std::string> Collect(const std::string& text, const char* recipient = "primary@x.org") {
        text_ = text;
        m_.text = text_.data();
        m_.length = static_cast<std::uint32_t>(text_.size());
        m_.cursor = 0;
        m_.left = static_cast<std::int32_t>(text_.size());
        m_.recipient.Assign(recipient);
        CollectAddresses(run_, &m_);
        EXPECT_EQ(m_.cursor, 0u);
        EXPECT_EQ(m_.left, static_cast<std::int32_t>(text_.size()));
        return Entries();
    }

    RunState run_;
    OutboundMessage m_;
    std::string text_;
};

using List = std::vector<std::string>;

TEST_F(AddressBlock, ParseAddressLine) {
    struct Case {
        const char* line;
        List entries;
    };
    const std::vector<Case> cases = {
        {"To: anna, bert", {"Tanna@bbs.example.org", "Tbert@bbs.example.org"}},
        {"To:", {"T@bbs.example.org"}},
        {"To: anna@x.org,", {"Tanna@x.org", "T@bbs.example.org"}},
        {"Subject: word", {"Tword@bbs.example.org"}},
        {"no colon at all", {"Tno.colon.at.all@bbs.example.org"}},
        {"To: Anna Example <ANNA@X.ORG>", {"Tanna.example.<anna@x.org>"}},
        {"To: \"Example, Anna\" <anna@x.org>; b@y\\c@z", {"T\"example@bbs.example.org", "Tb@y", "Tc@z"}},
        {"To: anna@x.org (Anna, at work)", {"Tanna@x.org.(anna"}},
        {"To:\t  spaced   out  @x.org", {"Tspaced.out.@x.org"}},
    };
    for (const Case& c : cases) {
        ResetAddressList(&run_.Addresses);
        ParseAddressLine(run_, c.line, 'T');
        EXPECT_EQ(Entries(), c.entries) << c.line;
    }
}

TEST_F(AddressBlock, KindsOfTheBlock) {
    EXPECT_EQ(Collect("To: a@x.org, b@x.org\rCc: c@x.org\rTo: d@x.org\rBcc: e@x.org\r\rbody\r"),
              (List{"Ta@x.org", "Tb@x.org", "Cc@x.org", "Cd@x.org", "Be@x.org"}));
    // A lower-case "to:" opens a block too; continuation lines add under
    // the kind of the line before them; leading empty lines are skipped.
    EXPECT_EQ(Collect("\r\rto: a@x.org\rb@x.org\rcc: c@x.org\rd@x.org\r\rbody"),
              (List{"Ta@x.org", "Tb@x.org", "Cc@x.org", "Cd@x.org"}));
    // The block ends at a line that is empty after collapsing its blanks.
    EXPECT_EQ(Collect("To: a@x.org\r \t \rCc: not@x.org\r"), (List{"Ta@x.org"}));
}

TEST_F(AddressBlock, PrimaryRecipientWithoutABlock) {
    EXPECT_EQ(Collect("Hello.\rTo: not@x.org\r"), (List{"Tprimary@x.org"}));
    EXPECT_EQ(Collect("\r\r\r"), (List{"Tprimary@x.org"}));
    EXPECT_EQ(Collect("", "nodomain"), (List{"Tnodomain@bbs.example.org"}));
}

TEST_F(AddressBlock, At199Entries) {
    std::string text = "To: ";
    for (int n = 0; n < 250; ++n) text += "a" + std::to_string(n) + "@x,\r";
    // Each line gives its address and the empty item after its comma.
    List got = Collect(text);
    ASSERT_EQ(got.size(), 199u);
    EXPECT_EQ(got[0], "Ta0@x");
    EXPECT_EQ(got[1], "T@bbs.example.org");
    EXPECT_EQ(got[198], "Ta99@x");
}

TEST_F(AddressBlock, EntriesThatDoNotFitAreDropped) {
    // Lines of 490 characters without blanks are read as 7 pieces of 70
    // (TextWidth), each an address of its own: 88 bytes an entry with "@"
    // and MyDom, so the 16384 bytes are full before the 199th entry, and
    // what does not fit is dropped without a word, whole.
    std::string text = "To: x\r";
    for (int n = 0; n < 40; ++n) text += std::string(490, static_cast<char>('a' + n % 26)) + "\r";
    List got = Collect(text);
    ASSERT_GT(got.size(), 150u);
    EXPECT_LT(got.size(), 199u);
    for (std::size_t n = 1; n < got.size(); ++n) EXPECT_EQ(got[n].size(), 87u) << n;
    std::size_t end = run_.Addresses.starts[run_.Addresses.count];
    EXPECT_LT(end, kAddressListSize);
    EXPECT_EQ(run_.Addresses.buffer[end], '\0');
}

TEST_F(AddressBlock, LongLinesAreCutToTheirCopy) {
    std::string line = "To: " + std::string(600, 'z');
    ParseAddressLine(run_, line.c_str(), 'B');
    ASSERT_EQ(run_.Addresses.count, 1);
    // 511 characters of the line are read: "To: " and 507 of the z's.
    EXPECT_EQ(AddressEntry(run_.Addresses, 0), "B" + std::string(507, 'z') + "@bbs.example.org");
}

}  // namespace
}  // namespace tollpost
