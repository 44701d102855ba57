// Character sets by name and conversion between them (see charset.h).
//
// Conversion goes through UTF-8: the source is made UTF-8 first (a byte
// that is no character of it becomes "?"), then UTF-8 is written in the
// target with iconv's transliteration. The C library looks up its
// transliteration rules in the locale of the calling thread; the plain C
// locale knows few of them ("u" with diaeresis would become "?" in ASCII),
// so the calls run under the C.UTF-8 locale, which knows how to drop an
// accent, and the thread's own locale is put back after each call.
#include "platform/charset.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <iconv.h>
#include <locale.h>

namespace platform {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

bool Converts(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == kNoConverter) return false;
    iconv_close(cd);
    return true;
}

bool BothWays(const std::string& name) {
    return !name.empty() && Converts(name.c_str(), "UTF-8") && Converts("UTF-8", name.c_str());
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

// Converters opened once and kept for the run: opening one reads the
// C library's conversion tables, and a toss converts part after part
// between the same few sets.
struct Converter {
    std::string to;
    std::string from;
    iconv_t cd;
};

// The kept converters, closed when the program ends.
struct ConverterCache : std::vector<Converter> {
    ConverterCache() = default;
    ConverterCache(const ConverterCache&) = delete;
    ConverterCache& operator=(const ConverterCache&) = delete;
    ~ConverterCache() {
        for (Converter& c : *this) iconv_close(c.cd);
    }
};

iconv_t OpenConverter(const std::string& to, const std::string& from) {
    static ConverterCache open;
    for (Converter& c : open)
        if (c.to == to && c.from == from) {
            iconv(c.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
            return c.cd;
        }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == kNoConverter) return cd;
    if (open.size() >= 16) {
        iconv_close(open.front().cd);
        open.erase(open.begin());
    }
    open.push_back(Converter{to, from, cd});
    return cd;
}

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

// Runs the converter over the text into out. A sequence the converter
// refuses gives "?" and is passed over by `skip` bytes (one, or a whole
// UTF-8 character when the input is UTF-8); an incomplete sequence at the
// end gives "?".
void RunConverter(iconv_t cd, std::string_view text, bool input_utf8, std::string* out) {
    std::vector<char> room(text.size() * 2 + 64);
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    for (;;) {
        char* put = room.data();
        std::size_t put_left = room.size();
        std::size_t r = iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &put,
                              &put_left);
        int error = (r == static_cast<std::size_t>(-1)) ? errno : 0;
        out->append(room.data(), put - room.data());
        if (error == E2BIG) continue;
        if (error == EILSEQ && in_left > 0) {
            out->push_back('?');
            std::size_t skip = 1;
            if (input_utf8) {
                std::size_t n = Utf8SequenceAt(std::string_view(in, in_left), 0);
                if (n > 0) skip = n;
            }
            in += skip;
            in_left -= skip;
            continue;
        }
        if (error == EINVAL) {  // cut short at the end
            out->push_back('?');
            in_left = 0;
        }
        if (in_left == 0) break;
        if (error != 0) break;  // nothing else is expected; keep what came
    }
    // A converter with shift states writes its way back to the initial one.
    char* put = room.data();
    std::size_t put_left = room.size();
    iconv(cd, nullptr, nullptr, &put, &put_left);
    out->append(room.data(), put - room.data());
}

// True when the set writes every ASCII character as that one byte, as the
// sets of mail and of BBSs do (UTF-16 or a 7-bit shifting set do not):
// ASCII text then converts to itself. Kept per name.
bool AsciiCompatible(const std::string& name) {
    struct Answer {
        std::string name;
        bool same;
    };
    static std::vector<Answer> answers;
    for (const Answer& a : answers)
        if (a.name == name) return a.same;
    bool same = IsUtf8Name(name);
    if (!same) {
        std::string ascii;
        for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
        std::string there, back;
        iconv_t to = OpenConverter(name, "UTF-8");
        if (to != kNoConverter) RunConverter(to, ascii, true, &there);
        iconv_t from = OpenConverter("UTF-8", name);
        if (from != kNoConverter) RunConverter(from, ascii, false, &back);
        same = there == ascii && back == ascii;
    }
    if (answers.size() >= 64) answers.erase(answers.begin());
    answers.push_back(Answer{name, same});
    return same;
}

}  // namespace

std::string IconvCharsetName(std::string_view name) {
    // The answers are kept: a toss asks about the same few names for every
    // part of every mail, and each question opens converters.
    struct Answer {
        std::string name;
        std::string iconv;
    };
    static std::vector<Answer> answers;
    for (const Answer& a : answers)
        if (a.name == name) return a.iconv;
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
    if (answers.size() >= 64) answers.erase(answers.begin());
    answers.push_back(Answer{exact, found});
    return found;
}

bool CharsetKnown(std::string_view name) { return !IconvCharsetName(name).empty(); }

bool IsUtf8Name(std::string_view name) { return Folded(name) == "UTF8"; }

bool SameCharset(std::string_view a, std::string_view b) {
    if (Folded(a) == Folded(b)) return true;
    std::string ia = IconvCharsetName(a), ib = IconvCharsetName(b);
    if (ia.empty() || ib.empty()) return false;
    if (Folded(ia) == Folded(ib)) return true;
    if (IsUtf8Name(ia) || IsUtf8Name(ib)) return false;
    // Two single-byte sets are the same when every byte means the same.
    for (int byte = 0; byte < 256; ++byte) {
        char c = static_cast<char>(byte);
        std::string ua, ub;
        iconv_t ca = OpenConverter("UTF-8", ia);
        iconv_t cb = OpenConverter("UTF-8", ib);
        if (ca == kNoConverter || cb == kNoConverter) return false;
        RunConverter(ca, std::string_view(&c, 1), false, &ua);
        RunConverter(cb, std::string_view(&c, 1), false, &ub);
        if (ua != ub) return false;
    }
    return true;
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
        iconv_t cd = OpenConverter("UTF-8", from_name);
        if (cd == kNoConverter) {
            out->assign(text.data(), text.size());
            return false;
        }
        RunConverter(cd, text, false, &utf8);
    }
    if (IsUtf8Name(to_name)) {
        *out = std::move(utf8);
        return true;
    }
    iconv_t cd = OpenConverter(to_name + "//TRANSLIT", "UTF-8");
    if (cd == kNoConverter) {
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
    iconv_t cd = OpenConverter("UTF-8", name);
    if (cd == kNoConverter) return max;
    std::size_t n = max;
    for (int k = 0; k < 4 && n > 0; ++k) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> room(n * 4 + 16);
        char* in = const_cast<char*>(text.data());
        std::size_t in_left = n;
        char* put = room.data();
        std::size_t put_left = room.size();
        std::size_t r = iconv(cd, &in, &in_left, &put, &put_left);
        if (r != static_cast<std::size_t>(-1) || errno != EINVAL) return n;
        --n;
    }
    return max;
}

}  // namespace platform
