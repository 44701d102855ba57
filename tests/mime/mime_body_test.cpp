// The MIME decoder of the toss: the decoded copy the body reader reads, the
// subject, the CHRS entry and the parts written into FileA.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/msgbase/message_blocks.h"
#include "tests/mime/mime_fixture.h"

namespace {

using namespace tollpost;
using tollpost::testing::MimeRun;

const char kHead[] =
    "From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>\n"
    "To: sysop@bbs.example\n"
    "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n"
    "MIME-Version: 1.0\n";

std::string Base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? table[v & 63] : '=';
        if ((line += 4) == 76) {
            out += '\n';
            line = 0;
        }
    }
    if (line) out += '\n';
    return out;
}

std::string Binary(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The body of a decoded copy: what follows its first empty line.
std::string BodyOf(const std::string& copy) {
    std::size_t end = copy.find("\n\n");
    return end == std::string::npos ? std::string() : copy.substr(end + 2);
}

struct Decoded {
    std::string path;  // what the toss reads
    std::string copy;  // its bytes
};

Decoded Decode(MimeRun& r, const std::string& mail, InboundHeader* header, MimeMail* mime) {
    std::string in = r.Mail(mail);
    Decoded d;
    d.path = DecodeMimeMail(r.run(), header, in.c_str(), mime);
    d.copy = MimeRun::Read(d.path);
    return d;
}

TEST(MimeBody, AlternativeTakesThePlainPartAndLeavesTheHtmlOut) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r,
                       std::string(kHead) +
                           "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
                           "--alt\nContent-Type: text/plain; charset=utf-8\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n"
                           "Gr=C3=BC=C3=9Fe aus K=C3=B6ln =E2=80=93 it=E2=80=99s a long line th=\nat goes on\n"
                           "--alt\nContent-Type: text/html; charset=utf-8\n"
                           "Content-Transfer-Encoding: base64\n\n" +
                           Base64("<p>Gr\xC3\xBC\xC3\x9F" "e</p>") + "--alt--\n",
                       &header, &mime);
    ASSERT_TRUE(mime.decoded);
    EXPECT_EQ(d.copy,
              "From: J\x94rg M\x81ller <joerg@example.org>\n"
              "To: sysop@bbs.example\n"
              "Subject: Gr\x81\xE1" "e\n"
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/alternative; boundary=\"alt\"\n"
              "\n"
              "Gr\x81\xE1" "e aus K\x94ln - it's a long line that goes on\n");
    EXPECT_EQ(std::string(header.subject.view()), "Gr\x81\xE1" "e");
    EXPECT_EQ(mime.charsetKludge, "CHRS: CP437 2");
    EXPECT_TRUE(mime.files.empty());
    FinishMimeMail(r.run(), &mime, 1);
    EXPECT_TRUE(r.Names("files").empty());
}

TEST(MimeBody, OneCopyServesMailAfterMail) {
    MimeRun r;
    for (const char* text : {"first\n", "second\n"}) {
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, std::string(kHead) + "Content-Type: text/plain\n"
                              "Content-Transfer-Encoding: base64\n\n" + Base64(text),
                           &header, &mime);
        EXPECT_EQ(d.path, r.dir() + "tmp/TOLLPOST.MIM");
        EXPECT_EQ(BodyOf(d.copy), text);
    }
    EXPECT_EQ(r.Names("tmp"), std::set<std::string>{"TOLLPOST.MIM"});  // it goes when the program ends
}

// A symbolic link standing under the copy's name in TempDir is replaced by
// the copy; the file it points at is never written.
TEST(MimeBody, ALinkInTheCopysPlaceIsNotWrittenThrough) {
    MimeRun r;
    std::string outside = r.dir() + "outside";
    { std::ofstream(outside) << "untouched\n"; }
    std::filesystem::create_symlink(outside, r.dir() + "tmp/TOLLPOST.MIM");
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, std::string(kHead) + "Content-Type: text/plain\n"
                          "Content-Transfer-Encoding: base64\n\n" + Base64("text\n"),
                       &header, &mime);
    EXPECT_EQ(d.path, r.dir() + "tmp/TOLLPOST.MIM");
    EXPECT_EQ(BodyOf(d.copy), "text\n");
    EXPECT_FALSE(std::filesystem::is_symlink(r.dir() + "tmp/TOLLPOST.MIM"));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched\n");
}

TEST(MimeBody, HtmlOnlyMailBecomesText) {
    MimeRun r("LATIN-1");
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r,
                       std::string(kHead) +
                           "Content-Type: text/html; charset=utf-8\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n"
                           "<html><body><p>Caf=C3=A9 &amp; more</p><p>Read <a href=3D\"https://x.example/\">this</a>."
                           "<br>Bye</p></body></html>\n",
                       &header, &mime);
    EXPECT_EQ(BodyOf(d.copy), "Caf\xE9 & more\n\nRead this <https://x.example/>.\nBye\n");
    EXPECT_EQ(mime.charsetKludge, "CHRS: LATIN-1 2");
}

TEST(MimeBody, Base64Latin1TextIsConvertedInEveryCharset) {
    struct Case {
        const char* charset;
        const char* text;
        const char* kludge;
    } cases[] = {
        {"CP437", "Gr\x81\xE1" "e, \x84rger\n", "CHRS: CP437 2"},
        {"CP866", "Grusse, arger\n", "CHRS: CP866 2"},  // CP866 has no German letters
        {"LATIN-1", "Gr\xFC\xDF" "e, \xE4rger\n", "CHRS: LATIN-1 2"},
        {"UTF-8", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\xA4rger\n", "CHRS: UTF-8 4"},
    };
    for (const Case& c : cases) {
        MimeRun r(c.charset);
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r,
                           "From: a@b.example\nTo: c@d.example\nSubject: plain\nMIME-Version: 1.0\n"
                           "Content-Type: text/plain; charset=ISO-8859-1\n"
                           "Content-Transfer-Encoding: base64\n\n" +
                               Base64("Gr\xFC\xDF" "e, \xE4rger\r\n"),
                           &header, &mime);
        EXPECT_EQ(BodyOf(d.copy), c.text) << c.charset;
        EXPECT_EQ(mime.charsetKludge, c.kludge);
        EXPECT_EQ(std::string(header.subject.view()), "");  // left as the header reader set it
    }
}

TEST(MimeBody, EncodedSubjectsInBothFormsAndSets) {
    struct Case {
        const char* field;
        const char* want;
    } cases[] = {
        {"=?UTF-8?B?R3LDvMOfZQ==?=", "Gr\x81\xE1" "e"},
        {"=?utf-8?q?Gr=C3=BC=C3=9Fe_aus?= =?utf-8?q?_K=C3=B6ln?=", "Gr\x81\xE1" "e aus K\x94ln"},
        {"=?ISO-8859-1?Q?Gr=FC=DFe?=", "Gr\x81\xE1" "e"},
        {"=?iso-8859-1?b?R3L83w==?=", "Gr\x81\xE1"},
        {"Re: =?utf-8?q?line=0Abreak?=", "Re: line break"},  // no line can be slipped in
        {"=?x-unknown?q?abc?=", "abc"},
    };
    for (const Case& c : cases) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r,
                           std::string("To: c@d.example\nSubject: ") + c.field +
                               "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
                               "Content-Transfer-Encoding: 7bit\n\nhi\n",
                           &header, &mime);
        EXPECT_EQ(std::string(header.subject.view()), c.want) << c.field;
        EXPECT_NE(d.copy.find(std::string("\nSubject: ") + c.want + "\n"), std::string::npos)
            << d.copy;
    }
}

TEST(MimeBody, ALongUtf8SubjectIsCutAtACharacterBoundaryForItsField) {
    MimeRun r("UTF-8");
    InboundHeader header;
    MimeMail mime;
    std::string encoded;
    for (int i = 0; i < 40; ++i) encoded += "=C3=BC";  // 40 u-umlauts, 80 bytes
    Decode(r, "To: c@d.example\nSubject: =?utf-8?q?x" + encoded +
                  "?=\nMIME-Version: 1.0\nContent-Type: text/plain\n"
                  "Content-Transfer-Encoding: quoted-printable\n\nhi\n",
           &header, &mime);
    std::string subject(header.subject.view());
    EXPECT_EQ(subject.size(), 71u);  // "x" and 35 whole characters; 72 would split one
    EXPECT_EQ(subject.substr(0, 3), "x\xC3\xBC");
    EXPECT_EQ(subject.substr(69), "\xC3\xBC");
}

TEST(MimeBody, AttachmentsAreWrittenIntoFileAAfterDelivery) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    std::string pdf = "%PDF-1.4\n" + Binary(3000);
    std::string png = "\x89PNG\r\n\x1a\n" + Binary(700);
    Decoded d = Decode(r,
                       std::string(kHead) +
                           "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
                           "preamble\n--mix\nContent-Type: text/plain; charset=utf-8\n\nSee the files.\n"
                           "--mix\nContent-Type: application/pdf; name=\"report.pdf\"\n"
                           "Content-Disposition: attachment; filename=\"report.pdf\"\n"
                           "Content-Transfer-Encoding: base64\n\n" +
                           Base64(pdf) +
                           "--mix\nContent-Type: image/png\nContent-Disposition: inline\n"
                           "Content-Transfer-Encoding: base64\n\n" +
                           Base64(png) + "--mix--\nepilogue\n",
                       &header, &mime);
    EXPECT_EQ(BodyOf(d.copy),
              "See the files.\n\nAttached file: report.pdf (3009 bytes)\n"
              "Attached file: part.png (708 bytes)\n");
    EXPECT_TRUE(r.Names("files").size() == 2);  // two temporary files, hidden
    FinishMimeMail(r.run(), &mime, 1);
    EXPECT_EQ(r.Names("files"), (std::set<std::string>{"part.png", "report.pdf"}));
    EXPECT_EQ(r.File("report.pdf"), pdf);
    EXPECT_EQ(r.File("part.png"), png);
}

TEST(MimeBody, NoFileWithoutADeliveryAndNoneUnderIgnoreF) {
    const std::string mail = std::string(kHead) +
                             "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                             "Content-Type: text/plain\n\ntext\n--b\n"
                             "Content-Type: application/octet-stream; name=a.bin\n"
                             "Content-Transfer-Encoding: base64\n\n" +
                             Base64("abc") + "--b--\n";
    {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decode(r, mail, &header, &mime);
        EXPECT_TRUE(FinishMimeMail(r.run(), &mime, 0));
        EXPECT_TRUE(r.Names("files").empty());
    }
    {
        MimeRun r;
        r.settings().IgnoreF = true;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, mail, &header, &mime);
        EXPECT_EQ(BodyOf(d.copy), "text\n\nAttached file: a.bin (3 bytes), not saved\n");
        EXPECT_TRUE(r.Names("files").empty());
        FinishMimeMail(r.run(), &mime, 1);
        EXPECT_TRUE(r.Names("files").empty());
    }
}

TEST(MimeBody, FileNamesStayInFileAAndNeverReplaceAFile) {
    MimeRun r;
    std::ofstream(r.dir() + "files/taken.txt") << "old";
    std::string long_name(300, 'n');
    struct Part {
        std::string name;
        std::string want;
    } parts[] = {
        {"../../etc/passwd", "passwd"},
        {"..\\\\..\\\\win.ini", "win.ini"},
        {long_name + ".pdf", std::string(251, 'n') + ".pdf"},
        {".profile", "_profile"},
        {"taken.txt", "taken-1.txt"},
        {"twice.txt", "twice.txt"},
        {"twice.txt", "twice-1.txt"},
        {"..", "part.bin"},
        {"a:b*c?.txt", "a_b_c_.txt"},
        {"=?utf-8?q?K=C3=B6ln.txt?=", "K\x94ln.txt"},
    };
    std::string mail = std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n";
    for (const Part& p : parts)
        mail += "--b\nContent-Type: application/octet-stream\n"
                "Content-Disposition: attachment; filename=\"" + p.name + "\"\n\nx\n";
    mail += "--b--\n";
    InboundHeader header;
    MimeMail mime;
    Decode(r, mail, &header, &mime);
    ASSERT_EQ(mime.files.size(), std::size(parts));
    for (std::size_t i = 0; i < std::size(parts); ++i) EXPECT_EQ(mime.files[i].name, parts[i].want);
    FinishMimeMail(r.run(), &mime, 1);
    EXPECT_EQ(r.File("taken.txt"), "old");
    EXPECT_EQ(r.File("passwd"), "x");
    EXPECT_EQ(r.Names("files").size(), std::size(parts) + 1);
}

TEST(MimeBody, ALongUtf8FileNameIsCutAtACharacterBoundary) {
    MimeRun r("UTF-8");
    std::string name;
    for (int i = 0; i < 150; ++i) name += "%C3%BC";  // 300 bytes of u-umlauts
    InboundHeader header;
    MimeMail mime;
    Decode(r, std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=utf-8''" +
                  name + ".pdf\n\nx\n--b--\n",
           &header, &mime);
    ASSERT_EQ(mime.files.size(), 1u);
    const std::string& got = mime.files[0].name;
    EXPECT_EQ(got.size(), 254u);  // 125 characters and ".pdf"
    EXPECT_EQ(got.substr(got.size() - 6), "\xC3\xBC.pdf");
}

TEST(MimeBody, AMailThatIsNotMimeIsTossedAsItStands) {
    const char* mails[] = {
        "To: c@d.example\nSubject: old\n\nplain text, =?utf-8?q?no?= decoding\n",
        "To: c@d.example\nMIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
        "Content-Transfer-Encoding: 7bit\n\nhello\n",
        "To: c@d.example\nMIME-Version: 1.0\nContent-Type: text/plain; charset=IBM437\n"
        "Content-Transfer-Encoding: 8bit\n\nGr\x81\xE1" "e\n",
    };
    for (const char* mail : mails) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        std::string in = r.Mail(mail);
        EXPECT_EQ(std::string(DecodeMimeMail(r.run(), &header, in.c_str(), &mime)), in);
        EXPECT_FALSE(mime.decoded);
        EXPECT_TRUE(r.Names("tmp").empty());
    }
}

TEST(MimeBody, EightBitTextInAnotherSetIsConverted) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, "To: c@d.example\nMIME-Version: 1.0\n"
                          "Content-Type: text/plain; charset=utf-8; format=flowed\n"
                          "Content-Transfer-Encoding: 8bit\n\nGr\xC3\xBC\xC3\x9F" "e \nzusammen\n",
                       &header, &mime);
    EXPECT_TRUE(mime.decoded);
    EXPECT_EQ(BodyOf(d.copy), "Gr\x81\xE1" "e zusammen\n");
}

TEST(MimeBody, BrokenMailStillGivesWhatCanBeRead) {
    struct Case {
        const char* what;
        std::string body;  // after the MIME-Version line
        std::string want;  // the copy's body
    } cases[] = {
        {"no boundary parameter",
         "Content-Type: multipart/mixed\n\n--x\nContent-Type: text/plain\n\nraw\n--x--\n",
         "--x\nContent-Type: text/plain\n\nraw\n--x--\n"},
        {"wrong boundary",
         "Content-Type: multipart/mixed; boundary=nope\n\n--x\nContent-Type: text/plain\n\ntext\n--x--\n",
         "--x\nContent-Type: text/plain\n\ntext\n--x--\n"},
        {"boundary never closed",
         "Content-Type: multipart/mixed; boundary=x\n\n--x\nContent-Type: text/plain\n\nopen end\n",
         "open end\n"},
        {"garbage base64",
         "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVs!!bG8*\n%%%\n", "Hel\n"},
        {"base64 cut short",
         "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nSGVsbG8gd29y", "Hello wor\n"},
        {"unknown charset",
         "Content-Type: text/plain; charset=x-klingon\nContent-Transfer-Encoding: quoted-printable\n\n"
         "=81ber\n",
         "\x81" "ber\n"},
        {"lying charset",
         "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
         "caf=E9 ok=C3=BC\n",
         "caf? ok\x81\n"},
        {"attachment only",
         "Content-Type: application/pdf; name=only.pdf\nContent-Transfer-Encoding: base64\n\n" +
             Base64("%PDF"),
         "Attached file: only.pdf (4 bytes)\n"},
    };
    for (const Case& c : cases) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, "To: c@d.example\nMIME-Version: 1.0\n" + c.body, &header, &mime);
        EXPECT_TRUE(mime.decoded) << c.what;
        EXPECT_EQ(BodyOf(d.copy), c.want) << c.what;
    }
}

TEST(MimeBody, AThousandNestedMultipartsAreNoFault) {
    std::string mail = "To: c@d.example\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b0\n\n";
    for (int i = 0; i < 1000; ++i)
        mail += "--b" + std::to_string(i) + "\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i + 1) + "\n\n";
    mail += "--b1000\nContent-Type: text/plain\n\ndeep text\n";
    for (int i = 1000; i >= 0; --i) mail += "--b" + std::to_string(i) + "--\n";
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, mail, &header, &mime);
    EXPECT_TRUE(mime.decoded);
    EXPECT_EQ(BodyOf(d.copy), "deep text\n");
}

TEST(MimeBody, ForwardedMessageIsTakenOutWhole) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r,
                       std::string(kHead) +
                           "Content-Type: multipart/mixed; boundary=out\n\n"
                           "--out\nContent-Type: text/plain\n\nForwarded below.\n"
                           "--out\nContent-Type: multipart/mixed; boundary=in\n\n"
                           "--in\nContent-Type: message/rfc822\n\n"
                           "From: x@y.example\nSubject: old news\n\nthe old text\n"
                           "--in--\n--out--\n",
                       &header, &mime);
    ASSERT_EQ(mime.files.size(), 1u);
    EXPECT_EQ(mime.files[0].name, "part.eml");
    FinishMimeMail(r.run(), &mime, 1);
    std::string eml = r.File("part.eml");
    EXPECT_NE(eml.find("Subject: old news"), std::string::npos);
    EXPECT_NE(eml.find("the old text"), std::string::npos);
}

TEST(MimeBody, AFiftyMegabyteAttachmentIsDecodedWhole) {
    MimeRun r;
    std::string data = Binary(50u << 20);
    InboundHeader header;
    MimeMail mime;
    Decode(r, std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "Content-Type: text/plain\n\nbig\n--b\nContent-Type: application/zip; name=big.zip\n"
                  "Content-Transfer-Encoding: base64\n\n" + Base64(data) + "--b--\n",
           &header, &mime);
    ASSERT_EQ(mime.files.size(), 1u);
    EXPECT_EQ(mime.files[0].size, static_cast<long long>(data.size()));
    FinishMimeMail(r.run(), &mime, 1);
    EXPECT_TRUE(r.File("big.zip") == data);
}

TEST(MimeBody, TheCharsetEntryFollowsTheControlBlock) {
    MimeRun r;
    MimeMail mime;
    mime.decoded = true;
    mime.charsetKludge = "CHRS: CP437 2";
    StartControlBlock(&r.run().buffers);
    AddControlEntry(&r.run().buffers, "PID: x");
    FinishControlBlock(&r.run().buffers);
    AddMimeControl(r.run(), mime);
    mime.decoded = false;  // nothing to remove
    std::string block(r.run().buffers.ControlBuffer, ControlBlockLength(r.run().buffers));
    EXPECT_EQ(block, std::string("\x01PID: x\x01" "CHRS: CP437 2", 22));  // and its zero byte
}

}  // namespace
