// The gateway's library calls: the fatal paths and a header written back
// through the library.
#include "gateway/msgbase/message_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"
#include "msgapi/msgapi.h"
#include "tests/support/scratch_folder.h"

namespace tollpost {
namespace {

namespace fs = std::filesystem;

class MessageBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        settings_.OwnAddress.zone = 2;
    }

    void WriteFile(const std::string& name, const std::string& bytes) {
        std::FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    tollpost_test::ScratchFolder scratch_{"msgbase_test"};
    std::string dir_ = scratch_.path();
    Settings settings_;
};

TEST_F(MessageBase, MissingAreaEndsTheRunWithItsPathAndReason) {
    std::string path = dir_ + "/nowhere";
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            OpenAreaOrExit(path, kAreaKindSquish);
        },
        ::testing::ExitedWithCode(255),
        "^Can't open area \"" + path + "\"\nDoes not exist or Can't be created\n$");
}

TEST_F(MessageBase, DamagedSquishAreaEndsTheRunAsCorrupt) {
    WriteFile("bad.sqd", std::string(300, '\x7f'));
    WriteFile("bad.sqi", "");
    AreaSpec area;
    area.path.Assign(dir_ + "/bad");
    area.kind = kAreaKindSquish;
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            OpenAreaOrExit(area);
        },
        ::testing::ExitedWithCode(255),
        "^Can't open area \"" + std::string(area.path.view()) + "\"\nArea is Corrupt.\n$");
}

TEST_F(MessageBase, OtherReasonsAddNoSecondLine) {
    std::string path = dir_ + "/email";
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            OpenAreaOrExit(path, 7);  // no such kind: a bad argument to the library
        },
        ::testing::ExitedWithCode(255), "^Can't open area \"" + path + "\"\n$");
}

// Creates an empty area through the library, the way the sysop's tool does.
void CreateArea(const std::string& path, std::uint16_t kind) {
    msgapi::CloseArea(msgapi::OpenArea(path, msgapi::kAreaCreate, kind));
}

TEST_F(MessageBase, AreaDamagedAfterOpeningIsClosedAndEndsTheRunNamingTheOperation) {
    std::string path = dir_ + "/email";
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            CreateArea(path, kAreaKindSquish);
            AreaHandle area = OpenAreaOrExit(path, kAreaKindSquish);
            if (HighestNumberOrExit(&area, "CountOutbound") != 0) std::exit(1);
            fs::resize_file(path + ".sqd", 10);
            HighestNumberOrExit(&area, "CountOutbound");
        },
        ::testing::ExitedWithCode(255), "^CountOutbound: Email Area is Corrupt\n$");
}

// A fatal error while messages are being written closes the area first, so
// the messages written before it are in the area afterwards.
TEST_F(MessageBase, FatalPathClosesOpenAreasSoWrittenMessagesStay) {
    std::string path = dir_ + "/email";
    std::string other = dir_ + "/other";
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            CreateArea(path, kAreaKindSquish);
            AreaHandle area = OpenAreaOrExit(path, kAreaKindSquish);
            LockAreaOrExit(&area, "ScanIn");
            MessageHeader header;
            SetTo(&header, "Joe");
            const char text[] = "Kept.\r";
            MessageHandle message = CreateMessage(&area);
            if (!WriteNewMessage(&message, header, text, sizeof text, sizeof text + 1 + 2, "", 1))
                std::exit(1);
            OpenAreaOrExit(other, kAreaKindSquish);  // does not exist: the run ends
        },
        ::testing::ExitedWithCode(255), "^Can't open area");

    OpenMessageBase(settings_);
    AreaHandle area = OpenAreaOrExit(path, kAreaKindSquish);
    EXPECT_EQ(HighestNumberOrExit(&area, "test"), 1u);
    MessageHandle message = OpenNextMessage(&area, MessageAccess::Read);
    ASSERT_TRUE(message.is_open());
    MessageHeader read;
    ASSERT_TRUE(ReadMessageHeader(&message, &read));
    EXPECT_EQ(ToText(read), "Joe");
    CloseMessage(&message);
    EXPECT_TRUE(CloseArea(&area));
    CloseMessageBase();
}

// Walking by next and previous numbers passes over the gaps of a *.MSG area.
TEST_F(MessageBase, WalkFollowsTheLibrarysNumbersAcrossGaps) {
    std::string path = dir_ + "/netmail/";
    fs::create_directory(path);
    OpenMessageBase(settings_);
    for (int n : {2, 7, 300}) WriteFile("netmail/" + std::to_string(n) + ".msg", std::string(190, '\0'));
    AreaHandle area = OpenAreaOrExit(path, kAreaKindMsg);
    std::vector<std::uint32_t> forward, back;
    for (MessageHandle m = OpenNextMessage(&area, MessageAccess::Read); m.is_open();
         m = OpenNextMessage(&area, MessageAccess::Read))
        forward.push_back(m.number());
    EXPECT_EQ(forward, (std::vector<std::uint32_t>{2, 7, 300}));
    MessageHandle last = OpenMessageNumber(&area, HighestNumberOrExit(&area, "test"), MessageAccess::Read);
    ASSERT_TRUE(last.is_open());
    back.push_back(last.number());
    for (MessageHandle m = OpenPreviousMessage(&area, MessageAccess::Read); m.is_open();
         m = OpenPreviousMessage(&area, MessageAccess::Read))
        back.push_back(m.number());
    EXPECT_EQ(back, (std::vector<std::uint32_t>{300, 7, 2}));
    EXPECT_FALSE(OpenMessageNumber(&area, 5, MessageAccess::Read).is_open());
    CloseMessage(&last);
    CloseArea(&area);
    CloseMessageBase();
}

// Writes one message the way the toss does, then takes it the way the
// outbound scan does: read, add the sent bit, write the header back alone.
struct WriteBackCase {
    const char* name;
    std::uint16_t kind;
    std::uint32_t attr;       // written
    std::uint32_t attr_back;  // read back after the write-back
    std::size_t to_back;      // characters of the 36-character to-name kept
};

void PrintTo(const WriteBackCase& c, std::ostream* out) { *out << c.name; }

class HeaderWriteBack : public MessageBase,
                        public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(HeaderWriteBack, OtherAttributeBitsSurvive) {
    const WriteBackCase& c = GetParam();
    std::string path = dir_ + (c.kind == kAreaKindMsg ? "/netmail/" : "/email");
    if (c.kind == kAreaKindMsg) fs::create_directory(dir_ + "/netmail");
    OpenMessageBase(settings_);
    CreateArea(path, c.kind);

    std::vector<char> text(256), control(256);
    WorkBuffers buffers;
    buffers.TextBuffer = text.data();
    buffers.TextBufferSize = text.size();
    buffers.ControlBuffer = control.data();
    buffers.ControlBufferSize = control.size();
    StartControlBlock(&buffers);
    AddControlEntry(&buffers, "PID: Tollpost Vers 1.11d ");
    FinishControlBlock(&buffers);
    TextBlock block;
    StartTextBlock(&buffers, &block);
    AddTextLine(&buffers, &block, "Hello.");

    MessageHeader header;
    ClearHeader(&header);
    header.attr = c.attr;
    SetFrom(&header, "joe@example.com");
    SetTo(&header, std::string(36, 'T'));
    SetSubject(&header, "Greetings");
    // Fields the gateway does not use, carried through the library's record.
    header.remainder.utc_offset = -120;
    header.remainder.reply_to = 0x01020304;
    header.remainder.replies[1] = 0x5A5A5A5A;
    header.remainder.replies[8] = 0xA5A5A5A5;
    std::memcpy(header.remainder.ftsc_date, "25 Dec 26  12:00:00", 20);

    AreaHandle area = OpenAreaOrExit(path, c.kind);
    LockAreaOrExit(&area, "ScanIn");
    {
        MessageHandle message = CreateMessage(&area);
        ASSERT_TRUE(message.is_open());
        std::uint32_t text_length = TextBlockLength(block);
        std::uint32_t control_length = ControlBlockLength(buffers);
        ASSERT_TRUE(WriteNewMessage(&message, header, buffers.TextBuffer, text_length,
                                    text_length + control_length + 2, buffers.ControlBuffer,
                                    control_length));
        EXPECT_TRUE(CloseMessage(&message));
    }
    EXPECT_TRUE(UnlockArea(&area));
    EXPECT_TRUE(CloseArea(&area));

    // The outbound scan opens the area anew and walks it from the start.
    area = OpenAreaOrExit(path, c.kind);
    ASSERT_EQ(HighestNumberOrExit(&area, "ScanOut"), 1u);

    MessageHeader read;
    {
        MessageHandle message = OpenNextMessage(&area, MessageAccess::ReadWrite);
        ASSERT_TRUE(message.is_open());
        EXPECT_EQ(message.number(), 1u);
        ASSERT_TRUE(ReadMessageHeader(&message, &read));
        EXPECT_EQ(ToText(read), std::string(c.to_back, 'T'));
        read.attr |= kAttrSent;
        ASSERT_TRUE(WriteHeaderBack(&message, read));
    }

    MessageHandle message = OpenMessageNumber(&area, 1, MessageAccess::Read);
    ASSERT_TRUE(message.is_open());
    std::vector<char> text_back(StoredTextLength(&message) + 1, '\0');
    std::vector<char> control_back(8, 'x');
    MessageBlocks got;
    ASSERT_TRUE(ReadMessageHeader(&message, &read));
    ASSERT_TRUE(ReadMessageBlocks(&message, text_back.data(), text_back.size() - 1,
                                  control_back.data(), control_back.size(), &got));
    CloseMessage(&message);
    EXPECT_TRUE(CloseArea(&area));
    CloseMessageBase();

    EXPECT_EQ(read.attr, c.attr_back);
    EXPECT_EQ(FromText(read), "joe@example.com");
    EXPECT_EQ(SubjectText(read), "Greetings");
    EXPECT_STREQ(text_back.data(), "Hello.\r") << "the text stays as stored";
    EXPECT_EQ(got.control_length, 8u) << "cut to the buffer";
    if (c.kind == kAreaKindSquish) {
        EXPECT_EQ(std::string(control_back.data(), 8), "\x01PID: To");
        EXPECT_EQ(read.remainder.utc_offset, -120);
        EXPECT_EQ(read.remainder.reply_to, 0x01020304u);
        EXPECT_EQ(read.remainder.replies[1], 0x5A5A5A5Au);
        EXPECT_EQ(read.remainder.replies[8], 0xA5A5A5A5u);
        EXPECT_STREQ(read.remainder.ftsc_date, "25 Dec 26  12:00:00");
        EXPECT_NE(read.remainder.unique_id, 0u) << "Squish gives ids";
    }
}

constexpr std::uint32_t kOdd = msgapi::kAttrPrivate | msgapi::kAttrCrash | msgapi::kAttrHold |
                               msgapi::kAttrReserved | msgapi::kAttrAudit | msgapi::kAttrUpdate;

INSTANTIATE_TEST_SUITE_P(
    Kinds, HeaderWriteBack,
    ::testing::Values(
        WriteBackCase{"squish", kAreaKindSquish, kOdd | msgapi::kAttrScanned | 0x00400000u,
                      kOdd | msgapi::kAttrScanned | 0x00400000u | msgapi::kAttrSent |
                          msgapi::kAttrUniqueIdValid,
                      36},
        // A *.MSG file keeps the low 16 bits only, and every name ends with
        // its zero byte there, so a full name loses its last character.
        WriteBackCase{"msg", kAreaKindMsg, kOdd | msgapi::kAttrScanned, kOdd | msgapi::kAttrSent,
                      35},
        // JAM has no audit, update or scanned bit, and reads names back cut
        // to 35 characters.
        WriteBackCase{"jam", kAreaKindJam, kOdd | msgapi::kAttrScanned | 0x00400000u,
                      (kOdd & ~(msgapi::kAttrAudit | msgapi::kAttrUpdate)) | msgapi::kAttrSent, 35}),
    [](const ::testing::TestParamInfo<WriteBackCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace tollpost
