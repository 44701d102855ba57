// FidoNet names of character sets (see chrs_names.h).
#include "gateway/msgbase/chrs_names.h"

#include <cstddef>

#include "platform/charset.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// Upper case without hyphens, underscores and blanks, so that "iso-8859-1",
// "ISO8859_1" and "iso 8859-1" compare equal.
std::string Folded(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ') continue;
        folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return folded;
}

struct NamePair {
    const char* folded;  // the set's name, folded
    const char* fido;    // its CHRS value
};

// Sets whose FidoNet name is not their own name in capitals.
constexpr NamePair kFidoNames[] = {
    {"UTF8", "UTF-8 4"},         {"ASCII", "ASCII 1"},        {"USASCII", "ASCII 1"},
    {"ANSIX3.41968", "ASCII 1"}, {"LATIN1", "LATIN-1 2"},     {"ISO88591", "LATIN-1 2"},
    {"LATIN2", "LATIN-2 2"},     {"ISO88592", "LATIN-2 2"},   {"LATIN5", "LATIN-5 2"},
    {"ISO88599", "LATIN-5 2"},   {"LATIN9", "LATIN-9 2"},     {"ISO885915", "LATIN-9 2"},
    {"IBM437", "CP437 2"},       {"IBMPC", "CP437 2"},        {"IBM850", "CP850 2"},
    {"IBM852", "CP852 2"},       {"IBM866", "CP866 2"},       {"MACINTOSH", "MAC 2"},
    {"MAC", "MAC 2"},            {"WINDOWS1250", "CP1250 2"}, {"WINDOWS1251", "CP1251 2"},
    {"WINDOWS1252", "CP1252 2"}, {"KOI8R", "KOI8-R 2"},
};

struct KludgeSet {
    const char* folded;  // the name a CHRS line gives, folded
    const char* iconv;   // the set as iconv knows it
};

// FidoNet names whose set iconv spells otherwise.
constexpr KludgeSet kKludgeSets[] = {
    {"IBMPC", "CP437"},       {"+7FIDO", "CP866"},      {"ALT", "CP866"},
    {"MAC", "MACINTOSH"},     {"LATIN1", "ISO-8859-1"}, {"LATIN2", "ISO-8859-2"},
    {"LATIN5", "ISO-8859-9"}, {"LATIN9", "ISO-8859-15"}, {"ASCII", "ASCII"},
};

}  // namespace

std::string FidoCharsetName(std::string_view charset) {
    std::string folded = Folded(charset);
    for (const NamePair& p : kFidoNames)
        if (folded == p.folded) return p.fido;
    std::string upper;
    for (char c : charset) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper + " 2";
}

std::string CharsetOfKludge(std::string_view line) {
    if (!line.empty() && line.front() == '\x01') line.remove_prefix(1);
    std::size_t colon;
    if (platform::StartsWithNoCase(line, "CHRS:"))
        colon = 5;
    else if (platform::StartsWithNoCase(line, "CHARSET:"))
        colon = 8;
    else
        return std::string();
    line.remove_prefix(colon);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
           line[end] != '\n')
        ++end;
    std::string name(line.substr(0, end));
    if (name.empty()) return std::string();
    std::string folded = Folded(name);
    for (const KludgeSet& k : kKludgeSets)
        if (folded == k.folded) return platform::IconvCharsetName(k.iconv);
    return platform::IconvCharsetName(name);
}

}  // namespace tollpost
