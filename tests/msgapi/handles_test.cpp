// Closed and foreign handles are refused with kErrBadHandle, for both kinds,
// without the library looking into the memory they point at (under
// AddressSanitizer a look into a closed handle is a use-after-free).
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace {

struct Kind {
    const char* name;
    std::uint16_t kind;
    const char* path;
};

void ExpectBadArea(msgapi::Area* area) {
    EXPECT_EQ(msgapi::kFailed, msgapi::HighestNumber(area));
    EXPECT_EQ(msgapi::kErrBadHandle, msgapi::LastError());
    EXPECT_EQ(msgapi::kFailed, msgapi::MessageCount(area));
    EXPECT_EQ(msgapi::kFailed, msgapi::CurrentNumber(area));
    EXPECT_EQ(nullptr, msgapi::OpenMessage(area, msgapi::kMsgRead, 1));
    EXPECT_EQ(msgapi::kErrBadHandle, msgapi::LastError());
    EXPECT_EQ(nullptr, msgapi::OpenMessage(area, msgapi::kMsgCreate, 0));
    EXPECT_EQ(-1, msgapi::KillMessage(area, 1));
    EXPECT_EQ(-1, msgapi::LockArea(area));
    EXPECT_EQ(-1, msgapi::UnlockArea(area));
    EXPECT_EQ(-1, msgapi::CloseArea(area));
    EXPECT_EQ(msgapi::kErrBadHandle, msgapi::LastError());
}

void ExpectBadMessage(msgapi::Message* message) {
    msgapi::Header h;
    char text[16];
    EXPECT_EQ(msgapi::kFailed, msgapi::ReadMessage(message, &h, 0, sizeof text, text, 0, nullptr));
    EXPECT_EQ(msgapi::kErrBadHandle, msgapi::LastError());
    EXPECT_EQ(-1, msgapi::WriteMessage(message, true, nullptr, "x", 1, 0, 0, nullptr));
    EXPECT_EQ(msgapi::kFailed, msgapi::TextLength(message));
    EXPECT_EQ(msgapi::kFailed, msgapi::ControlLength(message));
    EXPECT_EQ(-1, msgapi::CloseMessage(message));
    EXPECT_EQ(msgapi::kErrBadHandle, msgapi::LastError());
}

TEST(msgapi_handles, ClosedAndForeignHandlesAreRefused) {
    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);
    for (const Kind& k :
         {Kind{"squish", msgapi::kKindSquish, "area"}, Kind{"msg", msgapi::kKindMsg, "netmail/"}}) {
        SCOPED_TRACE(k.name);
        msgapi_test::ScratchDir dir;
        msgapi::Area* area = msgapi::OpenArea(dir / k.path, msgapi::kAreaCreate, k.kind);
        ASSERT_NE(area, nullptr);
        msgapi_test::Piece p{msgapi_test::MakeHeader("A", "B", "C"), std::string("text\r") + '\0', "", 0};
        ASSERT_EQ(1u, msgapi_test::WriteNew(area, p));

        msgapi::Message* closed = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 1);
        ASSERT_NE(closed, nullptr);
        ASSERT_EQ(0, msgapi::CloseMessage(closed));
        ExpectBadMessage(closed);

        // A message handle used as an area, an area handle as a message,
        // and pointers the library never handed out.
        msgapi::Message* open = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
        ASSERT_NE(open, nullptr);
        ExpectBadArea(reinterpret_cast<msgapi::Area*>(open));
        ExpectBadMessage(reinterpret_cast<msgapi::Message*>(area));
        long foreign[64] = {};
        ExpectBadArea(reinterpret_cast<msgapi::Area*>(foreign));
        ExpectBadMessage(reinterpret_cast<msgapi::Message*>(foreign));
        ExpectBadArea(nullptr);
        ExpectBadMessage(nullptr);
        // The live handles still work after all that.
        msgapi::Header h;
        EXPECT_EQ(0u, msgapi::ReadMessage(open, &h, 0, 0, nullptr, 0, nullptr));
        EXPECT_STREQ("C", h.subject);
        EXPECT_EQ(0, msgapi::CloseMessage(open));
        EXPECT_EQ(1u, msgapi::HighestNumber(area));

        ASSERT_EQ(0, msgapi::CloseArea(area));
        ExpectBadArea(area);
    }
    msgapi::CloseApi();
}

}  // namespace
