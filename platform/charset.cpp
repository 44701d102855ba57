// Character sets by name and conversion between them (see charset.h).
//
// Conversion goes through UTF-8: the source is made UTF-8 first (a byte
// that is no character of it becomes "?"), then UTF-8 is written in the
// target with iconv's transliteration. The C library looks up its
// transliteration rules in the locale of the calling thread; the plain C
// locale knows few of them ("u" with diaeresis would become "?" in ASCII),
// so the calls run under the C.UTF-8 locale, which knows how to drop an
// accent, and the thread's own locale is put back after each call.
//
// Every conversion opens its own converters and closes them before it
// returns, so no shift state and no half-read sequence of one text can
// reach the next, and no converter is ever used after it was closed. What
// is kept between calls are answers about names (which name iconv knows a
// set by, whether a set writes ASCII as itself, what each byte of a
// single-byte set means), each list bounded. A conversion makes progress
// with every call into iconv (input taken, or a byte passed over as "?"),
// so it ends in time linear in its input whatever the converter does.
#include "platform/charset.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>
#include <locale.h>

namespace platform {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// A set's name is at most this long and of the characters that names of
// sets are made of (RFC 2978): anything else is no set, and is never handed
// to iconv (which would read "//" in it as options).
constexpr std::size_t kNameMax = 64;
// Each list of answers keeps at most this many names.
constexpr std::size_t kAnswersMax = 64;
// Converted bytes are gathered in pieces of this many bytes, and a single
// character may take at most kRoomMax.
constexpr std::size_t kRoom = 16384;
constexpr std::size_t kRoomMax = 1 << 20;

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'+-^_`{}~.:()", c) != nullptr;
}

bool PlausibleName(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    for (char c : name)
        if (c == '\0' || !IsNameCharacter(c)) return false;
    return true;
}

// A converter opened for one conversion and closed when it goes.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != kNoConverter; }
    iconv_t get() const { return cd_; }
    // Back to the initial state, nothing written.
    void Reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

bool Converts(const std::string& to, const std::string& from) { return Converter(to, from).valid(); }

bool BothWays(const std::string& name) {
    return !name.empty() && Converts(name, "UTF-8") && Converts("UTF-8", name);
}

// Upper case without hyphens and underscores: "utf8", "UTF-8" and "utf_8"
// all give "UTF8".
std::string Folded(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        folded += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return folded;
}

// The locale whose transliteration rules the conversions use; the
// thread's own when C.UTF-8 is not installed.
locale_t TranslitLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (l == static_cast<locale_t>(0))
            l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

class LocaleScope {
public:
    LocaleScope() {
        locale_t l = TranslitLocale();
        if (l != static_cast<locale_t>(0)) old_ = uselocale(l);
    }
    ~LocaleScope() {
        if (old_ != static_cast<locale_t>(0)) uselocale(old_);
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(0);
};

// A bounded list of answers by name; the oldest answer goes first.
template <class Value>
struct Answers {
    struct Entry {
        std::string name;
        Value value;
    };
    std::vector<Entry> entries;

    const Value* Find(std::string_view name) const {
        for (const Entry& e : entries)
            if (e.name == name) return &e.value;
        return nullptr;
    }
    void Add(std::string_view name, Value value) {
        if (entries.size() >= kAnswersMax) entries.erase(entries.begin());
        entries.push_back(Entry{std::string(name), std::move(value)});
    }
};

// The length of the UTF-8 sequence that starts at text[i], 0 when none
// starts there.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data()) + i;
    std::size_t left = text.size() - i;
    unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    return n;
}

// UTF-8 with every byte that starts no well-formed sequence made "?".
void RepairUtf8(std::string_view text, std::string* out) {
    out->reserve(out->size() + text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) {
            out->push_back('?');
            ++i;
        } else {
            out->append(text.data() + i, n);
            i += n;
        }
    }
}

// How the last call into iconv ended.
enum class Outcome { Done, Refused, CutShort };

// Runs the converter from its initial state over the text into out and
// writes its way back to the initial state. A sequence the converter
// refuses gives "?" and is passed over by one byte (a whole UTF-8
// character when the input is UTF-8); an incomplete sequence at the end
// gives "?". Every pass through the loop takes input or passes a byte
// over, so the work is linear in the text. Returns how the last sequence
// ended: CutShort tells a caller that the text stopped inside a character.
Outcome RunConverter(const Converter& cd, std::string_view text, bool input_utf8,
                     std::string* out) {
    cd.Reset();
    std::vector<char> room(std::min(kRoom, text.size() * 4 + 64));
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    Outcome outcome = Outcome::Done;
    auto pass_over = [&]() {
        out->push_back('?');
        std::size_t skip = 1;
        if (input_utf8) {
            std::size_t n = Utf8SequenceAt(std::string_view(in, in_left), 0);
            if (n > 0) skip = n;
        }
        in += skip;
        in_left -= skip;
    };
    while (in_left > 0) {
        char* put = room.data();
        std::size_t put_left = room.size();
        std::size_t before = in_left;
        std::size_t r = iconv(cd.get(), &in, &in_left, &put, &put_left);
        int error = (r == static_cast<std::size_t>(-1)) ? errno : 0;
        out->append(room.data(), static_cast<std::size_t>(put - room.data()));
        if (in_left < before) continue;  // progress; the rest in the next pass
        if (in_left == 0) break;
        // Nothing taken.
        if (error == E2BIG && put == room.data() && room.size() < kRoomMax) {
            room.resize(room.size() * 2);  // one character needs more room
            continue;
        }
        if (error == EINVAL) {  // cut short at the end
            out->push_back('?');
            outcome = Outcome::CutShort;
            break;
        }
        outcome = Outcome::Refused;
        pass_over();  // refused, or a converter that goes nowhere
    }
    // A converter with shift states writes its way back to the initial one.
    char* put = room.data();
    std::size_t put_left = room.size();
    iconv(cd.get(), nullptr, nullptr, &put, &put_left);
    out->append(room.data(), static_cast<std::size_t>(put - room.data()));
    return outcome;
}

// True when the set writes every ASCII character as that one byte and
// reads every ASCII byte as that character, as the sets of mail and of BBSs
// do (UTF-16 or a 7-bit shifting set such as ISO-2022-JP do not): ASCII
// text then converts to itself. Kept per name.
bool AsciiCompatible(const std::string& name) {
    static Answers<bool> answers;
    if (const bool* known = answers.Find(name)) return *known;
    bool same = IsUtf8Name(name);
    if (!same) {
        std::string ascii;
        for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
        std::string there, back;
        Converter to(name, "UTF-8");
        if (to.valid()) RunConverter(to, ascii, true, &there);
        Converter from("UTF-8", name);
        if (from.valid()) RunConverter(from, ascii, false, &back);
        // The shifts of the 7-bit sets (ISO-2022 escapes, SO and SI, UTF-7's
        // "+", HZ's "~{") are ASCII bytes that mean something else there.
        std::string shifts = "\x1B$BF|\x1B(B \x0E!\x0F +AGE- ~{<:~}";
        std::string read;
        if (from.valid()) RunConverter(from, shifts, false, &read);
        same = there == ascii && back == ascii && read == shifts;
    }
    answers.Add(name, same);
    return same;
}

// What each byte alone means in a set, in UTF-8; empty when the set is not
// one byte a character (a byte that starts a longer sequence, or a set that
// writes shift sequences). A byte that is no character gives "\xFF", which
// UTF-8 never holds. Kept per name.
const std::vector<std::string>& ByteMeanings(const std::string& name) {
    static Answers<std::vector<std::string>> answers;
    if (const std::vector<std::string>* known = answers.Find(name)) return *known;
    std::vector<std::string> meanings;
    Converter cd("UTF-8", name);
    if (cd.valid()) {
        meanings.resize(256);
        for (int byte = 0; byte < 256 && !meanings.empty(); ++byte) {
            char c = static_cast<char>(byte);
            std::string utf8;
            Outcome outcome = RunConverter(cd, std::string_view(&c, 1), false, &utf8);
            if (outcome == Outcome::CutShort) meanings.clear();
            else meanings[byte] = outcome == Outcome::Refused ? std::string("\xFF") : utf8;
        }
    }
    answers.Add(name, std::move(meanings));
    return answers.entries.back().value;
}

}  // namespace

std::string IconvCharsetName(std::string_view name) {
    // The answers are kept: a toss asks about the same few names for every
    // part of every mail, and each question opens converters.
    static Answers<std::string> answers;
    if (!PlausibleName(name)) return std::string();
    if (const std::string* known = answers.Find(name)) return *known;
    std::string exact(name);
    std::string found;
    if (BothWays(exact)) {
        found = exact;
    } else {
        std::string plain;
        for (char c : name)
            if (c != '-') plain += c;
        if (plain != exact && BothWays(plain)) found = plain;
    }
    answers.Add(exact, found);
    return found;
}

bool CharsetKnown(std::string_view name) { return !IconvCharsetName(name).empty(); }

bool AsciiAsItself(std::string_view name) {
    std::string known = IconvCharsetName(name);
    if (known.empty()) return false;
    LocaleScope locale;
    return AsciiCompatible(known);
}

bool IsUtf8Name(std::string_view name) { return Folded(name) == "UTF8"; }

bool SameCharset(std::string_view a, std::string_view b) {
    if (Folded(a) == Folded(b)) return true;
    std::string ia = IconvCharsetName(a), ib = IconvCharsetName(b);
    if (ia.empty() || ib.empty()) return false;
    if (Folded(ia) == Folded(ib)) return true;
    if (IsUtf8Name(ia) || IsUtf8Name(ib)) return false;
    // Two single-byte sets are the same when every byte means the same.
    LocaleScope locale;
    std::vector<std::string> first = ByteMeanings(ia);  // a copy: the second may push it out
    const std::vector<std::string>& second = ByteMeanings(ib);
    return !first.empty() && first == second;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = Utf8SequenceAt(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool ConvertText(std::string_view text, std::string_view from, std::string_view to,
                 std::string* out) {
    out->clear();
    std::string from_name = IconvCharsetName(from);
    std::string to_name = IconvCharsetName(to);
    if (from_name.empty() || to_name.empty()) {
        out->assign(text.data(), text.size());
        return false;
    }
    if (IsAscii(text) && AsciiCompatible(from_name) && AsciiCompatible(to_name)) {
        out->assign(text.data(), text.size());
        return true;
    }
    LocaleScope locale;
    std::string utf8;
    if (IsUtf8Name(from_name)) {
        RepairUtf8(text, &utf8);
    } else {
        Converter cd("UTF-8", from_name);
        if (!cd.valid()) {
            out->assign(text.data(), text.size());
            return false;
        }
        RunConverter(cd, text, false, &utf8);
    }
    if (IsUtf8Name(to_name)) {
        *out = std::move(utf8);
        return true;
    }
    Converter cd(to_name + "//TRANSLIT", "UTF-8");
    if (!cd.valid()) {
        out->assign(text.data(), text.size());
        return false;
    }
    RunConverter(cd, utf8, true, out);
    return true;
}

std::size_t CharacterCut(std::string_view text, std::size_t max, std::string_view charset) {
    if (text.size() <= max) return text.size();
    std::string name = IconvCharsetName(charset);
    if (name.empty()) return max;
    if (IsUtf8Name(name)) {
        // Back over the continuation bytes of the character the cut falls in.
        std::size_t n = max;
        for (int k = 0; k < 3 && n > 0; ++k) {
            if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) return n;
            --n;
        }
        return (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80 ? n : max;
    }
    // Another set: back off while the head ends in the middle of a character.
    LocaleScope locale;
    Converter cd("UTF-8", name);
    if (!cd.valid()) return max;
    std::size_t n = max;
    for (int k = 0; k < 4 && n > 0; ++k) {
        std::string ignored;
        if (RunConverter(cd, text.substr(0, n), false, &ignored) != Outcome::CutShort) return n;
        --n;
    }
    return max;
}

}  // namespace platform
