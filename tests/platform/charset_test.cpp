// Character-set conversion and cuts at character boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/msgbase/chrs_names.h"
#include "platform/charset.h"

namespace {

using platform::CharacterCut;
using platform::ConvertText;

std::string Convert(const std::string& text, const char* from, const char* to) {
    std::string out;
    EXPECT_TRUE(ConvertText(text, from, to, &out)) << from << " -> " << to;
    return out;
}

TEST(Charset, ConvertsIntoTheBbsSetWithCloseFormsForWhatItLacks) {
    struct Case {
        const char* to;
        std::string utf8;
        std::string want;
    } cases[] = {
        {"CP437", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x94\x80\xE2\x95\x90", "Gr\x81\xE1" "e \xC4\xCD"},
        {"CP437", "\xE2\x80\x99quoted\xE2\x80\x9C \xE2\x82\xAC", "'quoted\" EUR"},
        {"CP437", "\xC5\x81\xC3\xB3" "d\xC5\xBA \xE4\xB8\xAD", "L\xA2" "dz ?"},  // no accent; no form at all
        {"LATIN-1", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 EUR"},
        {"CP866", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\x8F\xE0\xA8\xA2\xA5\xE2"},
        {"UTF-8", "\xC3\xBC", "\xC3\xBC"},
        {"ASCII", "Gr\xC3\xBC\xC3\x9F" "e", "Grusse"},
    };
    for (const Case& c : cases) EXPECT_EQ(Convert(c.utf8, "UTF-8", c.to), c.want) << c.to;
}

// Many pairs of sets one after another, each with the same results; the
// sanitizer build sees that every converter is closed by the end.
TEST(Charset, ManyPairsOfSetsOneAfterAnother) {
    const char* sets[] = {"CP437", "CP850", "CP866", "LATIN-1", "ISO-8859-2", "ISO-8859-5",
                          "ISO-8859-15", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252",
                          "KOI8-R", "CP852", "CP865", "MACINTOSH", "ISO-8859-7", "ISO-8859-9",
                          "CP437", "LATIN-1"};
    for (int round = 0; round < 2; ++round)
        for (const char* set : sets) {
            EXPECT_EQ(Convert("abc", "UTF-8", set), "abc") << set;
            EXPECT_EQ(Convert("abc", set, "UTF-8"), "abc") << set;
        }
}

// Every conversion stands alone: whatever came before it (a text cut off
// inside an ISO-2022-JP sequence, which leaves a converter in a shift
// state; a conversion in any other set), a text converts as it did first.
// The sets are those the test corpus of real mail names, the BBS sets and
// a few that shift.
TEST(Charset, EveryConversionStandsAloneInEveryOrder) {
    const char* sets[] = {"US-ASCII", "ISO-8859-1", "ISO-8859-15", "UTF-8", "KOI8-R", "ISO-8859-2",
                          "WINDOWS-1252", "CP437", "CP866", "CP850", "LATIN-1", "ISO-2022-JP",
                          "UTF-7", "SHIFT_JIS", "3DISO-8859-1"};
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e, na\xC3\xAFve caf\xC3\xA9 \xE2\x80\x93 "
                             "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC +1";
    auto cut_off = []() {
        std::string ignored;
        ConvertText("\x1B$B\x30", "ISO-2022-JP", "UTF-8", &ignored);   // ESC $ B and half a character
        ConvertText("\xE6\x97", "UTF-8", "ISO-2022-JP", &ignored);     // half a character into it
    };
    struct Result {
        std::string in_set;   // the text in the set
        std::string to_bbs;   // that text converted into CP437
        std::string back;     // and back into UTF-8
    };
    auto convert = [&](const char* set) {
        Result r;
        ConvertText(utf8, "UTF-8", set, &r.in_set);
        ConvertText(r.in_set, set, "CP437", &r.to_bbs);
        ConvertText(r.in_set, set, "UTF-8", &r.back);
        return r;
    };
    std::vector<Result> first;
    for (const char* set : sets) first.push_back(convert(set));
    for (std::size_t a = 0; a < std::size(sets); ++a)
        for (std::size_t b = 0; b < std::size(sets); ++b) {
            cut_off();
            convert(sets[a]);
            cut_off();
            Result again = convert(sets[b]);
            EXPECT_EQ(again.in_set, first[b].in_set) << sets[a] << " then " << sets[b];
            EXPECT_EQ(again.to_bbs, first[b].to_bbs) << sets[a] << " then " << sets[b];
            EXPECT_EQ(again.back, first[b].back) << sets[a] << " then " << sets[b];
        }
    // The shifting set writes its way back to ASCII at the end of every text.
    std::string jis;
    ConvertText("\xE6\x97\xA5", "UTF-8", "ISO-2022-JP", &jis);
    EXPECT_EQ(jis, "\x1B$BF|\x1B(B");
    EXPECT_EQ(Convert("\x1B$BF|", "ISO-2022-JP", "UTF-8"), "\xE6\x97\xA5");
}

// SameCharset compares single-byte sets byte by byte, and a set that is
// not one byte a character (a shifting one, a multi-byte one) only by name.
TEST(Charset, SetsCompareByWhatTheirBytesMean) {
    EXPECT_TRUE(platform::SameCharset("ISO_8859-1", "LATIN1"));
    EXPECT_FALSE(platform::SameCharset("ISO-8859-1", "WINDOWS-1252"));
    EXPECT_FALSE(platform::SameCharset("ISO-2022-JP", "US-ASCII"));
    EXPECT_FALSE(platform::SameCharset("SHIFT_JIS", "CP932"));
    EXPECT_TRUE(platform::SameCharset("ISO-2022-JP", "iso-2022-jp"));
    EXPECT_FALSE(platform::SameCharset("x-no-such-set", "CP437"));
    // Names that no set has are never handed to iconv (which reads "//" as options).
    EXPECT_FALSE(platform::CharsetKnown("UTF-8//IGNORE"));
    EXPECT_FALSE(platform::CharsetKnown(std::string(100, 'A')));
}

TEST(Charset, BytesThatAreNoCharacterOfTheSourceBecomeQuestionMarks) {
    // Invalid UTF-8: a lone continuation byte, an overlong slash, a surrogate, a cut sequence.
    EXPECT_EQ(Convert("a\x80" "b\xC0\xAF" "c\xED\xA0\x80" "d\xE2\x82", "UTF-8", "UTF-8"),
              "a?b??c???d??");
    EXPECT_EQ(Convert("a\xFF" "b", "US-ASCII", "CP437"), "a?b");
    EXPECT_EQ(Convert("\x81\xE1", "CP437", "UTF-8"), "\xC3\xBC\xC3\x9F");
}

TEST(Charset, AnUnknownSetLeavesTheBytesAsTheyAre) {
    std::string out;
    EXPECT_FALSE(ConvertText("\xE9t\xE9", "x-no-such-set", "CP437", &out));
    EXPECT_EQ(out, "\xE9t\xE9");
}

TEST(Charset, CutsFallOnCharacterBoundaries) {
    std::string text = "ab\xC3\xBC\xE2\x82\xAC";  // a b u-umlaut euro: 2 + 2 + 3 bytes
    EXPECT_EQ(CharacterCut(text, 3, "UTF-8"), 2u);
    EXPECT_EQ(CharacterCut(text, 4, "UTF-8"), 4u);
    EXPECT_EQ(CharacterCut(text, 6, "UTF-8"), 4u);
    EXPECT_EQ(CharacterCut(text, 7, "UTF-8"), 7u);
    EXPECT_EQ(CharacterCut(text, 3, "CP437"), 3u);  // one byte a character
    std::string sjis = "a\x95\x5C";               // a, then one two-byte character
    EXPECT_EQ(CharacterCut(sjis, 2, "SHIFT_JIS"), 1u);
}

TEST(Charset, NamesOfOneSetCompareEqual) {
    EXPECT_TRUE(platform::SameCharset("utf8", "UTF-8"));
    EXPECT_TRUE(platform::SameCharset("LATIN-1", "iso-8859-1"));
    EXPECT_TRUE(platform::SameCharset("IBM437", "CP437"));
    EXPECT_FALSE(platform::SameCharset("CP437", "CP850"));
    EXPECT_FALSE(platform::SameCharset("UTF-8", "LATIN1"));
}

TEST(Charset, FidoNetNamesBothWays) {
    struct Case {
        const char* charset;
        const char* fido;
    } cases[] = {{"CP437", "CP437 2"}, {"CP866", "CP866 2"}, {"LATIN-1", "LATIN-1 2"},
                 {"ISO-8859-1", "LATIN-1 2"}, {"UTF-8", "UTF-8 4"}, {"utf8", "UTF-8 4"},
                 {"CP850", "CP850 2"}, {"ISO-8859-15", "LATIN-9 2"}};
    for (const Case& c : cases) EXPECT_EQ(tollpost::FidoCharsetName(c.charset), c.fido);

    struct Back {
        const char* line;
        const char* same_as;  // empty: no set
    } back[] = {{"\x01" "CHRS: IBMPC 2", "CP437"},  {"CHRS: CP866 2", "CP866"},
                {"\x01" "CHRS: LATIN-1 2", "LATIN1"}, {"\x01" "CHRS: UTF-8 4", "UTF-8"},
                {"\x01" "CHARSET: LATIN-9", "ISO-8859-15"}, {"\x01" "CHRS: +7_FIDO 2", "CP866"},
                {"\x01" "CHRS: NOSUCHSET 2", ""}, {"\x01" "MSGID: 1:2/3 4", ""}};
    for (const Back& b : back) {
        std::string set = tollpost::CharsetOfKludge(b.line);
        if (*b.same_as == '\0')
            EXPECT_EQ(set, "") << b.line;
        else
            EXPECT_TRUE(platform::SameCharset(set, b.same_as)) << b.line << " gave " << set;
    }
}

}  // namespace
