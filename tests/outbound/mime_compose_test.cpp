// MIME composition of outbound mail, read back by Python's email package
// as a mail client reads it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstring>
#include <fstream>
#include <string>

#include "gateway/common/address_list.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/outbound/mail_copy.h"
#include "gateway/outbound/mime_compose.h"
#include "gateway/outbound/outbound_message.h"
#include "gateway/users/user_directory.h"
#include "msgapi/msgapi.h"
#include "tests/inbound/mime_fixture.h"

namespace {

using namespace tollpost;
using tollpost::testing::MimeRun;

struct Outbound {
    MimeRun r;
    OutboundMessage m;

    // A message whose text (CR line ends) is `text`.
    explicit Outbound(const std::string& text, const char* charset = "CP437") : r(charset) {
        RunState& run = r.run();
        std::memcpy(run.buffers.TextBuffer, text.data(), text.size());
        run.buffers.TextBuffer[text.size()] = '\0';
        run.buffers.ControlBuffer[0] = '\0';
        run.settings.TextWidth = 70;
        m.text = run.buffers.TextBuffer;
        // NextOutbound's lengths: the stored text counts its closing zero,
        // the text itself ends before it.
        m.stored_length = static_cast<std::uint32_t>(text.size() + 1);
        m.length = static_cast<std::uint32_t>(text.size());
        m.left = static_cast<std::int32_t>(m.length);
        m.sender.Assign("hans_mueller@bbs.example");
        m.recipient.Assign("friend@example.org");
        ResetAddressList(&run.Addresses);
        AppendAddressEntry(&run.Addresses, "Tfriend@example.org");
    }

    // Composes the copy and reads it back; what the reader printed.
    std::string ReadBack(const char* headers = "Subject Full-Name") {
        std::string path = r.dir() + "tmp/copy";
        std::FILE* work = std::fopen(path.c_str(), "wb");
        WriteMimeCopy(r.run(), &m, 0, 1, work);
        std::fclose(work);
        copy = MimeRun::Read(path);
        std::string command = std::string("python3 ") + TOLLPOST_SOURCE_DIR +
                              "/tests/outbound/read_mail.py " + path + " " + headers;
        std::FILE* p = popen(command.c_str(), "r");
        std::string got;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) got.append(buf, n);
        EXPECT_EQ(pclose(p), 0);
        return got;
    }
    std::string copy;
};

TEST(MimeCompose, Cp437TextReadsBackAsTheSameUtf8Text) {
    // u-umlaut, sharp s, a-umlaut; a box of single and double lines.
    Outbound o("Gr\x81\xE1" "e, \x84rger!\r\xDA\xC4\xC4\xBF \xC9\xCD\xBB\r\xC0\xC4\xC4\xD9 \xC8\xCD\xBC\r");
    o.m.subject.Assign("\x9A" "ber M\x81nchen");
    o.m.full_name.Assign("Hans M\x81ller");
    EXPECT_EQ(o.ReadBack("Subject Full-Name From.addresses"),
              "Subject=\xC3\x9C" "ber M\xC3\xBCnchen\n"
              "Full-Name=Hans M\xC3\xBCller\n"
              "From.addresses=[('Hans M\xC3\xBCller', 'hans_mueller@bbs.example')]\n"
              "type=text/plain\n"
              "cte=8bit\n"
              "text=\n"
              "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA4rger!\n"
              "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n"
              "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98 \xE2\x95\x9A\xE2\x95\x90\xE2\x95\x9D\n"
              "\n"
              "--- Tollpost 1.11d\n"
              "<end>\n");
    // The full name as encoded words beside the address.
    EXPECT_NE(o.copy.find("\nFrom: Hans =?UTF-8?b?TcO8bGxlcg==?= <hans_mueller@bbs.example>\n"),
              std::string::npos)
        << o.copy;
    // The header in its order, MIME's lines after X-Mailer.
    EXPECT_NE(o.copy.find("X-Mailer: Tollpost 1.11d\nMIME-Version: 1.0\n"
                          "Content-Type: text/plain; charset=utf-8\n"
                          "Content-Transfer-Encoding: 8bit\nTo: friend@example.org\n\n"),
              std::string::npos)
        << o.copy;
    EXPECT_NE(o.copy.find("Subject: =?UTF-8?"), std::string::npos);
}

TEST(MimeCompose, TheMessagesOwnChrsLineWins) {
    // A message written in CP866 on a CP437 board: its CHRS line says so.
    Outbound o("\x8F\xE0\xA8\xA2\xA5\xE2\r");
    const char control[] = "\x01MSGID: 1:2/3 4\x01" "CHRS: CP866 2";
    std::memcpy(o.r.run().buffers.ControlBuffer, control, sizeof control);
    o.m.control_length = sizeof control;
    o.m.subject.Assign("\x8F\xE0\xA8\xA2\xA5\xE2");
    std::string got = o.ReadBack("Subject");
    EXPECT_NE(got.find("Subject=\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"), std::string::npos)
        << got;
    EXPECT_NE(got.find("text=\n\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n"), std::string::npos)
        << got;
}

// The outbound scan reads each message's control block into the same
// ControlBuffer. A block stored without its closing zero leaves the bytes
// of the earlier, longer block behind it there: the CHRS line among them
// is the earlier message's and must not decide this one's set.
TEST(MimeCompose, AChrsLineLeftInTheBufferByAnEarlierMessageCountsForNothing) {
    MimeRun r;
    RunState& run = r.run();
    run.settings.OwnAddress.zone = 2;
    AreaSpec scan_area;
    scan_area.name.Assign("bbs.example");
    scan_area.path.Assign(r.dir() + "email");
    scan_area.kind = kAreaKindSquish;
    msgapi::CloseArea(msgapi::OpenArea(std::string(scan_area.path.view()), msgapi::kAreaCreate,
                                       kAreaKindSquish));

    // The first block, its zero included; the second, shorter, without one.
    const char with_chrs[] = "\x01MSGID: 2:250/1 4\x01" "CHRS: CP866 2";
    const char without_zero[] = "\x01MSGID: 2:250/1 5";
    OpenMessageBase(run.settings);
    {
        AreaHandle area = OpenAreaOrExit(scan_area);
        for (const std::string& control :
             {std::string(with_chrs, sizeof with_chrs), std::string(without_zero)}) {
            MessageHeader h;
            ClearHeader(&h);
            SetFrom(&h, "Hans <hans@bbs.example>");
            SetTo(&h, "friend@example.org");
            SetSubject(&h, "Hello");
            const char text[] = "\x8F\xE0\xA8\xA2\xA5\xE2\r";
            MessageHandle message = CreateMessage(&area);
            ASSERT_TRUE(message.is_open());
            ASSERT_TRUE(WriteNewMessage(&message, h, text, sizeof text, sizeof text,
                                        control.data(),
                                        static_cast<std::uint32_t>(control.size())));
            ASSERT_TRUE(CloseMessage(&message));
        }
        ASSERT_TRUE(CloseArea(&area));
    }

    UserDirectory users;
    AreaHandle area = OpenAreaOrExit(scan_area);
    OutboundMessage m;
    m.highest = HighestNumberOrExit(&area, "ScanOut");
    ASSERT_GT(NextOutbound(run, users, &area, scan_area, &m), 0u);
    EXPECT_EQ(m.control_length, sizeof with_chrs);
    EXPECT_EQ(MessageCharset(run, m), "CP866");
    ASSERT_GT(NextOutbound(run, users, &area, scan_area, &m), 0u);
    EXPECT_EQ(m.control_length, std::strlen(without_zero));
    ASSERT_EQ(std::memcmp(run.buffers.ControlBuffer + m.control_length, "\x01" "CHRS: CP866 2", 14),
              0)
        << "the earlier block's bytes are still behind this one's";
    EXPECT_EQ(MessageCharset(run, m), "CP437");  // Charset: this message names no set
    CloseArea(&area);
    CloseMessageBase();
}

TEST(MimeCompose, AnAttachmentIsABase64PartDecodedByteForByte) {
    Outbound o("See the file.\r--- GoldED\r");
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>((i * 31 + i / 7) & 0xFF));
    std::string path = o.r.dir() + "files/report.pdf";
    std::ofstream(path, std::ios::binary) << data;
    o.m.attached = true;
    o.m.attachment_path.Assign(path);
    o.m.attachment_name.Assign("report.pdf");
    o.m.subject.Assign("report.pdf");
    std::string hex;
    for (unsigned char c : data) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        hex += h;
    }
    EXPECT_EQ(o.ReadBack("Subject"),
              "Subject=report.pdf\n"
              "type=multipart/mixed\n"
              "cte=8bit\n"
              "text=\n"
              "See the file.\n"
              "--- Tollpost 1.11d\n"
              "___ GoldED\n"
              "<end>\n"
              "file=report.pdf application/pdf " + hex + "\n");
    EXPECT_EQ(o.copy.find("begin 644"), std::string::npos);
}

TEST(MimeCompose, QuotedPrintableAndEncodedWords) {
    EXPECT_EQ(QuotedPrintable("caf\xC3\xA9 = end \n"), "caf=C3=A9 =3D end=20\n");
    std::string line(1100, 'y');
    std::string qp = QuotedPrintable(line + "\n");
    for (std::size_t start = 0, end; start < qp.size(); start = end + 1) {
        end = qp.find('\n', start);
        EXPECT_LE(end - start, 76u);
    }
    EXPECT_EQ(EncodedHeaderValue("plain"), "plain");
    EXPECT_EQ(EncodedHeaderValue("Hans M\xC3\xBCller"), "Hans =?UTF-8?b?TcO8bGxlcg==?=");
}

// Both forms write the one composed record: a field added to it stands in
// the header of the plain and of the MIME copy, the text below it in both.
TEST(MimeCompose, AFieldOfTheComposedRecordIsInTheHeaderOfBothForms) {
    for (bool mime : {false, true}) {
        Outbound o("Hello.\r");
        ComposedMail mail = ComposeCopy(o.r.run(), &o.m, 0, 1);
        mail.Add("In-Reply-To", "<1.2@example.org>");
        std::string path = o.r.dir() + "tmp/copy";
        std::FILE* work = std::fopen(path.c_str(), "wb");
        EXPECT_TRUE(mime ? WriteMimeForm(o.r.run(), o.m, mail, work)
                         : WritePlainCopy(o.r.run(), mail, work));
        std::fclose(work);
        std::string copy = MimeRun::Read(path);
        std::string header = copy.substr(0, copy.find("\n\n") + 1);
        EXPECT_NE(header.find("\nIn-Reply-To: <1.2@example.org>\n"), std::string::npos) << copy;
        EXPECT_NE(header.find("\nTo: friend@example.org\n"), std::string::npos) << copy;
        EXPECT_NE(copy.find("\n\nHello.\n"), std::string::npos) << copy;
    }
}

}  // namespace
