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

#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"

namespace tollpost {
namespace {

namespace fs = std::filesystem;

class MessageBase : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/msgbase_test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        settings_.OwnAddress.zone = 2;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteFile(const std::string& name, const std::string& bytes) {
        std::FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    std::string dir_;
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

TEST_F(MessageBase, AreaDamagedAfterOpeningIsClosedAndEndsTheRun) {
    std::string path = dir_ + "/email";
    EXPECT_EXIT(
        {
            OpenMessageBase(settings_);
            msgapi::CloseArea(msgapi::OpenArea(path, msgapi::kAreaCreate, kAreaKindSquish));
            msgapi::Area* area = OpenAreaOrExit(path, kAreaKindSquish);
            if (HighestNumberOrExit(area) != 0) std::exit(1);
            fs::resize_file(path + ".sqd", 10);
            HighestNumberOrExit(area);
        },
        ::testing::ExitedWithCode(255), "^ScanOut: Email Area is Corrupt\n$");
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
    msgapi::Area* created = msgapi::OpenArea(path, msgapi::kAreaCreateIfMissing, c.kind);
    ASSERT_NE(created, nullptr);
    msgapi::CloseArea(created);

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

    msgapi::Area* area = OpenAreaOrExit(path, c.kind);
    ASSERT_EQ(msgapi::LockArea(area), 0);
    msgapi::Message* message = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(message, nullptr);
    std::uint32_t text_length = TextBlockLength(block);
    std::uint32_t control_length = ControlBlockLength(buffers);
    ASSERT_EQ(msgapi::WriteMessage(message, false, &header, buffers.TextBuffer, text_length,
                                   text_length + control_length + 2, control_length,
                                   buffers.ControlBuffer),
              0);
    msgapi::CloseMessage(message);
    msgapi::UnlockArea(area);
    ASSERT_EQ(HighestNumberOrExit(area), 1u);

    message = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 1);
    ASSERT_NE(message, nullptr);
    MessageHeader read;
    ASSERT_NE(msgapi::ReadMessage(message, &read, 0, 0, nullptr, 0, nullptr), msgapi::kFailed);
    EXPECT_EQ(ToText(read), std::string(c.to_back, 'T'));
    read.attr |= msgapi::kAttrSent;
    ASSERT_EQ(msgapi::WriteMessage(message, false, &read, nullptr, 0, 0, 0, nullptr), 0);
    msgapi::CloseMessage(message);

    message = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
    ASSERT_NE(message, nullptr);
    std::vector<char> text_back(msgapi::TextLength(message) + 1, '\0');
    ASSERT_NE(msgapi::ReadMessage(message, &read, 0, text_back.size() - 1, text_back.data(), 0,
                                  nullptr),
              msgapi::kFailed);
    msgapi::CloseMessage(message);
    msgapi::CloseArea(area);
    CloseMessageBase();

    EXPECT_EQ(read.attr, c.attr_back);
    EXPECT_EQ(FromText(read), "joe@example.com");
    EXPECT_EQ(SubjectText(read), "Greetings");
    EXPECT_STREQ(text_back.data(), "Hello.\r") << "the text stays as stored";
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
                      35}),
    [](const ::testing::TestParamInfo<WriteBackCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace tollpost
