// The gateway's Message-IDs of a MSGID read back: every id made of a MSGID
// gives that MSGID again, and nothing else gives one.
#include "gateway/common/message_id.h"

#include <gtest/gtest.h>

namespace tollpost {
namespace {

TEST(MessageId, AnIdMadeOfAMsgidGivesItBack) {
    for (const char* msgid : {"2:250/1.7 6b2eb256", "2:250/1 1a2b3c4d", "1:234/5@fidonet abc", "odd=value\x01 x"}) {
        std::string id = MessageIdOfMsgid(msgid, "bbs.example");
        ASSERT_FALSE(id.empty()) << msgid;
        EXPECT_EQ(MsgidOfMessageId(id, "bbs.example"), msgid) << id;
    }
    EXPECT_EQ(MessageIdOfMsgid("2:250/1.7 6b2eb256", "bbs.example"), "<fido.2=3A250/1=2E7.6b2eb256@bbs.example>");
}

TEST(MessageId, NoOtherIdGivesAMsgid) {
    for (const char* id : {"<fido.2=3A250/1.6b2eb256@other.example>",  // another domain
                           "<build-42@bbs.example>",                    // not one of a MSGID
                           "<fido.@bbs.example>", "<fido.2:250/1.x@bbs.example>",  // not as it is made
                           "<fido.2=3a250/1.6b2eb256@bbs.example>",     // lower-case hex
                           "<fido.a..b@bbs.example>", "fido.2=3A250/1.x@bbs.example", ""}) {
        EXPECT_EQ(MsgidOfMessageId(id, "bbs.example"), "") << id;
    }
}

}  // namespace
}  // namespace tollpost
