// Fuzz target for the character-set layer (platform/charset): conversions
// between sets named by the input, cuts at character boundaries and the
// comparison of sets, several in one input so that what one call leaves
// behind would show in the next.
//
// The set names come from a list: the sets that real mail names (those of
// the MIME test corpus), the BBS sides' sets, every name and alias of the
// C library's iconv (its gconv-modules files, read once), and a few that no
// set has; an input byte of 0xFF takes the name from the input instead. The
// input is a run of steps, each: an operation byte, two name bytes, a
// length byte, then that many bytes of text.
//
// Checks: a conversion into UTF-8 gives well-formed UTF-8; one that fails
// leaves the bytes as they are; no conversion grows its text past a bound
// (transliteration writes at most a few bytes a character); a cut is a
// head of the text within its limit; SameCharset is symmetric; and every
// conversion gives the same result when done again after all the others
// (nothing is kept from one call to the next).
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "platform/charset.h"

namespace {

std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
}

// The names and aliases of one gconv-modules file: "alias NAME// TARGET//"
// and "module FROM// TO// FILE COST" lines.
void ReadModules(const std::string& path, std::set<std::string>* names) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, a, b;
        if (!(words >> kind >> a >> b)) continue;
        if (kind != "alias" && kind != "module") continue;
        for (std::string name : {a, b}) {
            while (!name.empty() && name.back() == '/') name.pop_back();
            if (!name.empty() && name != "INTERNAL") names->insert(name);
        }
    }
}

// The names of mail and BBSs first (kMailNames of them), then iconv's.
const char* const kMailNames[] = {
    "US-ASCII", "ISO-8859-1", "ISO-8859-15", "UTF-8", "KOI8-R", "ISO-8859-2", "3DISO-8859-1",
    "windows-1252", "CP437", "CP866", "CP850", "LATIN-1", "IBMPC", "utf8", "iso-2022-jp",
    "UTF-7", "UTF-16", "ISO-2022-CN-EXT", "HZ", "SHIFT_JIS", "x-unknown", "", "UTF-8//IGNORE",
    "//TRANSLIT", "ASCII//TRANSLIT"};
constexpr std::size_t kMailCount = sizeof kMailNames / sizeof kMailNames[0];

void LoadNames() {
    std::set<std::string> names;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv",
                            "/usr/lib/gconv", "/usr/lib64/gconv"}) {
        ReadModules(std::string(dir) + "/gconv-modules", &names);
        if (DIR* d = ::opendir((std::string(dir) + "/gconv-modules.d").c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string file = e->d_name;
                if (file.size() > 5 && file.substr(file.size() - 5) == ".conf")
                    ReadModules(std::string(dir) + "/gconv-modules.d/" + file, &names);
            }
            ::closedir(d);
        }
    }
    Names().assign(kMailNames, kMailNames + kMailCount);
    Names().insert(Names().end(), names.begin(), names.end());
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    bool Byte(std::uint8_t* out) {
        if (size == 0) return false;
        *out = *data++;
        --size;
        return true;
    }
    std::string_view Bytes(std::size_t n) {
        if (n > size) n = size;
        std::string_view bytes(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return bytes;
    }
};

std::string NameFrom(Reader& r, std::uint8_t pick) {
    if (pick == 0xFF) {
        std::uint8_t n = 0;
        r.Byte(&n);
        return std::string(r.Bytes(n % 80));
    }
    const std::vector<std::string>& names = Names();
    // Half the picks fall on the names of mail and BBSs.
    std::size_t index = pick < 128 ? pick % kMailCount : (pick * 131u) % names.size();
    return names[index % names.size()];
}

struct Conversion {
    std::string text, from, to;
    bool ok = false;
    std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LoadNames();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (Names().empty()) LoadNames();
    Reader r{data, size};
    std::vector<Conversion> done;
    std::uint8_t op = 0, a = 0, b = 0, n = 0;
    std::uint32_t step = 0;
    while (r.Byte(&op) && r.Byte(&a) && r.Byte(&b) && r.Byte(&n) && step < 32) {
        ++step;
        std::string from = NameFrom(r, a);
        std::string to = NameFrom(r, b);
        std::string text(r.Bytes(n));
        switch (op % 4) {
            case 0:
            case 1: {
                Conversion c{text, from, to, false, std::string()};
                c.ok = platform::ConvertText(text, from, to, &c.out);
                if (!c.ok && c.out != text) fuzz::Fail("a failed conversion changed the text", step);
                if (c.ok && platform::IsUtf8Name(platform::IconvCharsetName(to)) &&
                    !platform::IsValidUtf8(c.out))
                    fuzz::Fail("a conversion into UTF-8 gave no UTF-8", step);
                if (c.out.size() > 64 * text.size() + 64) fuzz::Fail("a conversion grew past its bound", step);
                done.push_back(std::move(c));
                break;
            }
            case 2: {
                std::size_t max = b % (text.size() + 2);
                std::size_t cut = platform::CharacterCut(text, max, from);
                if (cut > text.size() || (text.size() > max && cut > max))
                    fuzz::Fail("a cut past its limit", step);
                break;
            }
            case 3: {
                if (platform::SameCharset(from, to) != platform::SameCharset(to, from))
                    fuzz::Fail("SameCharset is not symmetric", step);
                platform::AsciiAsItself(from);
                platform::CharsetKnown(to);
                break;
            }
        }
    }
    // Each conversion again, after all the others: nothing carries over.
    for (const Conversion& c : done) {
        std::string again;
        bool ok = platform::ConvertText(c.text, c.from, c.to, &again);
        if (ok != c.ok || again != c.out) fuzz::Fail("a conversion gave another result the second time", 0);
    }
    return 0;
}
