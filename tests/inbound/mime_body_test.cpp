// The MIME decoder of the toss: the decoded copy the body reader reads, the
// subject, the CHRS entry and the parts written into FileA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/msgbase/message_blocks.h"
#include "tests/inbound/mime_fixture.h"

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
    // The fields of the transfer encoding leave the text for the control block.
    EXPECT_EQ(d.copy,
              "From: J\x94rg M\x81ller <joerg@example.org>\n"
              "To: sysop@bbs.example\n"
              "Subject: Gr\x81\xE1" "e\n"
              "\n"
              "Gr\x81\xE1" "e aus K\x94ln - it's a long line that goes on\n");
    EXPECT_EQ(mime.encoding_lines,
              (std::vector<std::string>{"MIME-Version: 1.0",
                                        "Content-Type: multipart/alternative; boundary=\"alt\""}));
    EXPECT_EQ(std::string(header.subject.view()), "Gr\x81\xE1" "e");
    EXPECT_EQ(mime.charset_kludge, "CHRS: CP437 2");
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
    EXPECT_EQ(mime.charset_kludge, "CHRS: LATIN-1 2");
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
        EXPECT_EQ(mime.charset_kludge, c.kludge);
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
        {"=?utf-8?q?K=C3=B6ln.txt?=", "Koln.txt"},
        {"Preisliste f\xC3\xBCr M\xC3\xA4rz.csv", "Preisliste fur Marz.csv"},
        {"\xE6\x96\x87\xE4\xBB\xB6.pdf", "part.pdf"},  // nothing readable left before ".pdf"
        {"a;b&c (1).txt", "a_b_c _1_.txt"},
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

// The file in FileA gets the name in ASCII; the text shows the name the
// mail gave, in the BBS side's set, and the name it was saved under.
TEST(MimeBody, TheTextShowsTheGivenNameAndTheFileHasItInAscii) {
    struct Case {
        const char* charset;
        std::string parameter;  // the part's name as the mail gives it
        std::string saved;
        std::string line;       // the text's line for it
    } cases[] = {
        {"CP437", "filename*=utf-8''Preisliste%20f%C3%BCr%20M%C3%A4rz.csv", "Preisliste fur Marz.csv",
         "Attached file: Preisliste f\x81r M\x84rz.csv (1 bytes), saved as Preisliste fur Marz.csv"},
        {"CP437", "filename=\"=?ISO-8859-1?Q?Preisliste_f=FCr_M=E4rz.csv?=\"", "Preisliste fur Marz.csv",
         "Attached file: Preisliste f\x81r M\x84rz.csv (1 bytes), saved as Preisliste fur Marz.csv"},
        {"UTF-8", "filename=\"plain.txt\"", "plain.txt", "Attached file: plain.txt (1 bytes)"},
        {"LATIN-1", "filename=\"C:\\\\Users\\\\Joe\\\\Caf\xC3\xA9.doc\"", "Cafe.doc",
         "Attached file: Caf\xE9.doc (1 bytes), saved as Cafe.doc"},
    };
    for (const Case& c : cases) {
        MimeRun r(c.charset);
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                              "Content-Type: text/plain\n\ntext\n--b\nContent-Type: text/csv\n"
                              "Content-Disposition: attachment; " + c.parameter + "\n\nx\n--b--\n",
                           &header, &mime);
        ASSERT_EQ(mime.files.size(), 1u) << c.parameter;
        EXPECT_EQ(mime.files[0].name, c.saved) << c.parameter;
        EXPECT_EQ(BodyOf(d.copy), "text\n\n" + c.line + "\n") << c.parameter;
        FinishMimeMail(r.run(), &mime, 1);
        EXPECT_EQ(r.Names("files"), std::set<std::string>{c.saved});
    }
}

TEST(MimeBody, ALongNameIsCutWithItsExtensionKept) {
    MimeRun r("UTF-8");
    std::string name;
    for (int i = 0; i < 150; ++i) name += "%C3%BC";  // 300 bytes of u-umlauts
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, std::string(kHead) + "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=utf-8''" +
                  name + ".pdf\n\nx\n--b--\n",
           &header, &mime);
    ASSERT_EQ(mime.files.size(), 1u);
    EXPECT_EQ(mime.files[0].name, std::string(150, 'u') + ".pdf");
    // The name shown: 125 characters and ".pdf", cut at a character boundary.
    const std::string& shown = mime.files[0].shown;
    EXPECT_EQ(shown.size(), 254u);
    EXPECT_EQ(shown.substr(shown.size() - 6), "\xC3\xBC.pdf");
    EXPECT_NE(d.copy.find("saved as " + mime.files[0].name), std::string::npos);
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

TEST(MimeBody, TheEncodingFieldsAndTheCharsetEntryFollowTheControlBlock) {
    MimeRun r;
    MimeMail mime;
    mime.decoded = true;
    mime.charset_kludge = "CHRS: CP437 2";
    mime.encoding_lines = {"MIME-Version: 1.0", "Content-Type: text/plain;", "\tcharset=utf-8"};
    StartControlBlock(&r.run().buffers);
    AddControlEntry(&r.run().buffers, "PID: x");
    FinishControlBlock(&r.run().buffers);
    AddMimeControl(r.run(), mime);
    mime.decoded = false;  // nothing to remove
    std::string block(r.run().buffers.ControlBuffer, ControlBlockLength(r.run().buffers));
    std::string want = "\x01PID: x\x01MIME-Version: 1.0\x01" "Content-Type: text/plain;"
                       "\x01\tcharset=utf-8\x01" "CHRS: CP437 2";
    want.push_back('\0');
    EXPECT_EQ(block, want);
}

// A mail is MIME by what its header says, with MIME-Version or without.
TEST(MimeBody, AMailIsMimeByItsHeader) {
    struct Case {
        const char* what;
        std::string header;  // after To:
        std::string body;
        bool decoded;
        std::string want;    // the copy's body (decoded) 
    } cases[] = {
        {"multipart without MIME-Version",
         "Content-Type: multipart/mixed; boundary=b\n", "--b\n\nthe text\n--b--\n", true, "the text\n"},
        {"base64 without MIME-Version", "Content-Transfer-Encoding: base64\n", Base64("decoded\n"),
         true, "decoded\n"},
        {"quoted-printable without MIME-Version",
         "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: Quoted-Printable\n",
         "Gr=FC=DFe\n", true, "Gr\x81\xE1" "e\n"},
        {"a PDF without MIME-Version", "Content-Type: application/pdf; name=a.pdf\n"
         "Content-Transfer-Encoding: base64\n", Base64("%PDF"), true, "Attached file: a.pdf (4 bytes)\n"},
        {"an attachment without MIME-Version",
         "Content-Disposition: attachment; filename=notes.txt\n", "the notes\n", true,
         "Attached file: notes.txt (10 bytes)\n"},
        {"plain text without MIME-Version", "Content-Type: text/plain\n", "=?utf-8?q?no?=\n", false,
         ""},
        {"an unreadable type without MIME-Version", "Content-Type: text\n", "as it is\n", false, ""},
        {"7bit text with MIME-Version", "MIME-Version: 1.0\nContent-Type: text/plain\n", "hello\n", false,
         ""},
    };
    for (const Case& c : cases) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, "To: c@d.example\n" + c.header + "\n" + c.body, &header, &mime);
        EXPECT_EQ(mime.decoded, c.decoded) << c.what;
        if (c.decoded) EXPECT_EQ(BodyOf(d.copy), c.want) << c.what;
        else EXPECT_TRUE(r.Names("tmp").empty()) << c.what;
    }
}

// RFC 2045: a Content-Type that cannot be read is text/plain in US-ASCII,
// on top and in a part; a part in an encoding nobody knows is octet data,
// saved as it stands. The first Content-Type of the header counts.
TEST(MimeBody, UnreadableTypesAndUnknownEncodings) {
    struct Case {
        const char* what;
        std::string mail;  // after MIME-Version
        std::string want;
        std::string file;  // the one file taken out, empty for none
        std::string bytes;
    } cases[] = {
        {"type without subtype", "Content-Type: text\nContent-Transfer-Encoding: base64\n\n" + Base64("text\n"),
         "text\n", "", ""},
        {"junk type in a part",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: ;;; junk\n\nin a part\n--b--\n",
         "in a part\n", "", ""},
        {"unknown encoding",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nsee the file\n--b\n"
         "Content-Type: text/plain; name=sig.txt\nContent-Transfer-Encoding: x-gzip64\n\nH4sIAJ+A5jIAA0VP\n--b--\n",
         "see the file\n\nAttached file: sig.txt (16 bytes)\n", "sig.txt", "H4sIAJ+A5jIAA0VP"},
        {"the first Content-Type",
         "Content-Type: multipart/mixed; boundary=b\nContent-Type: text/plain\n\npreamble\n--b\n\npart\n--b--\n",
         "part\n", "", ""},
    };
    for (const Case& c : cases) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, "To: c@d.example\nMIME-Version: 1.0\n" + c.mail, &header, &mime);
        EXPECT_TRUE(mime.decoded) << c.what;
        EXPECT_EQ(BodyOf(d.copy), c.want) << c.what;
        FinishMimeMail(r.run(), &mime, 1);
        if (c.file.empty()) {
            EXPECT_TRUE(r.Names("files").empty()) << c.what;
        } else {
            EXPECT_EQ(r.Names("files"), std::set<std::string>{c.file}) << c.what;
            EXPECT_EQ(r.File(c.file), c.bytes) << c.what;
        }
    }
}

// The encoding fields leave the text whole, continuation lines included,
// every one of them; the other fields stay as received or decoded.
TEST(MimeBody, EveryEncodingFieldGoesToTheControlBlockWithItsContinuationLines) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, "To: c@d.example\r\nMime-Version: 1.0 (produced by hand)\r\n"
                          "Content-Type: multipart/mixed;\r\n\tboundary=\"b\"\r\n"
                          "X-Kept: yes\r\ncontent-transfer-encoding: 7bit\r\n"
                          "Content-Type: text/plain\r\nSubject: =?utf-8?q?K=C3=B6ln?=\r\n\r\n"
                          "--b\r\n\r\ntext\r\n--b--\r\n",
                       &header, &mime);
    EXPECT_EQ(d.copy, "To: c@d.example\nX-Kept: yes\nSubject: K\x94ln\n\ntext\n");
    EXPECT_EQ(mime.encoding_lines,
              (std::vector<std::string>{"Mime-Version: 1.0 (produced by hand)", "Content-Type: multipart/mixed;",
                                        "\tboundary=\"b\"", "content-transfer-encoding: 7bit",
                                        "Content-Type: text/plain"}));
}

// A header line of any length: the decoder keeps of a field what the
// header reader keeps (kHeaderFieldMax bytes), and reads the rest.
TEST(MimeBody, AFieldIsKeptWithinTheHeaderReadersBound) {
    MimeRun r("UTF-8");
    std::string words;
    while (words.size() < 4 * kHeaderFieldMax) words += " =?utf-8?q?Gr=C3=BC=C3=9Fe?=";
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, "To: c@d.example\nSubject:" + words + "\nX-Long: " + std::string(3 << 20, 'x') +
                          "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                          "Content-Transfer-Encoding: base64\n\n" + Base64("the text\n"),
                       &header, &mime);
    ASSERT_TRUE(mime.decoded);
    EXPECT_EQ(BodyOf(d.copy), "the text\n");
    EXPECT_LT(d.copy.size(), 2 * kHeaderFieldMax);
    // Adjacent encoded words join without the blank between them.
    EXPECT_EQ(header.subject.view().substr(0, 14), "Gr\xC3\xBC\xC3\x9F" "eGr\xC3\xBC\xC3\x9F" "e");
}

// TempDir may be shared: whatever stands under the copy's name (here
// another user's file, linked there) is removed, never written into, and
// the copy is a new file of the run's own, mode 0600.
TEST(MimeBody, TheCopyIsANewPrivateFile) {
    MimeRun r;
    std::string other = r.dir() + "other";
    { std::ofstream(other) << "another user's file\n"; }
    std::filesystem::create_hard_link(other, r.dir() + "tmp/TOLLPOST.MIM");
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, std::string(kHead) + "Content-Type: text/plain\n"
                          "Content-Transfer-Encoding: base64\n\n" + Base64("private text\n"),
                       &header, &mime);
    EXPECT_EQ(BodyOf(d.copy), "private text\n");
    EXPECT_EQ(MimeRun::Read(other), "another user's file\n");
    struct stat st {};
    ASSERT_EQ(::stat(d.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 1u);
}

// A mail that is one forwarded message reads as that message: its From,
// Date and Subject and its text; the message is also saved whole.
TEST(MimeBody, AMailThatIsOneForwardedMessageShowsItsText) {
    const std::string inner = "From: Anna <anna@example.net>\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\n"
                              "Date: Mon, 4 Mar 1996 09:00:00 +0100\nContent-Type: text/plain\n\n"
                              "We meet at ten.\n";
    for (const std::string& body :
         {"Content-Type: message/rfc822\n\n" + inner,
          "Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n" + Base64(inner)}) {
        MimeRun r;
        InboundHeader header;
        MimeMail mime;
        Decoded d = Decode(r, "To: c@d.example\nMIME-Version: 1.0\n" + body, &header, &mime);
        EXPECT_EQ(BodyOf(d.copy), "From: Anna <anna@example.net>\nDate: Mon, 4 Mar 1996 09:00:00 +0100\n"
                                  "Subject: Gr\x81\xE1" "e\n\nWe meet at ten.\n\n"
                                  "Attached file: part.eml (" + std::to_string(mime.files.empty() ? 0 : mime.files[0].size) +
                                  " bytes)\n");
        ASSERT_EQ(mime.files.size(), 1u);
    }
}

// Parts that give no text: the text is what the multipart holds outside
// them.
TEST(MimeBody, WithoutTextInThePartsTheTextAroundThemCounts) {
    MimeRun r;
    InboundHeader header;
    MimeMail mime;
    Decoded d = Decode(r, "To: c@d.example\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n"
                          "before the parts\n--b\n\n--b--\nafter them\n",
                       &header, &mime);
    EXPECT_EQ(BodyOf(d.copy), "before the parts\nafter them\n");
}

}  // namespace
