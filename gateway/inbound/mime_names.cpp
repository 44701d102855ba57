// The names of the files taken out of MIME mail (see mime_names.h). Owns
// the list of FileA's names in use for the run (read once).
#include "gateway/inbound/mime_names.h"

#include <algorithm>

#include <gmime/gmime.h>

#include "gateway/inbound/mime_parts.h"
#include "gateway/inbound/mime_text.h"
#include "platform/charset.h"
#include "platform/listing.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// Splits a name at its extension: a last "." that is not its first byte,
// with at most 16 bytes after it.
std::size_t ExtensionStart(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return name.size();
    return dot;
}

// The stem cut so that stem + tail fits the limit (ASCII: any byte is a
// character boundary).
std::string FittedName(std::string_view stem, std::string_view tail) {
    std::size_t room = kMimeNameMax > tail.size() ? kMimeNameMax - tail.size() : 0;
    return std::string(stem.substr(0, std::min(room, stem.size()))) + std::string(tail);
}

bool IsAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool Allowed(char c) { return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_' || c == ' '; }

std::string_view BareName(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return name;
}

std::string Lower(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = platform::LowerAscii(c);
    return lower;
}

}  // namespace

std::string SafeMimeName(std::string_view utf8_name, std::string_view fallback_extension) {
    std::string name;
    platform::ConvertText(BareName(utf8_name), "UTF-8", "ASCII", &name);
    for (char& c : name)
        if (!Allowed(c)) c = '_';
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (!name.empty() && name.front() == '.') name.front() = '_';
    std::size_t ext = ExtensionStart(name);
    bool stem_readable = false;
    for (std::size_t i = 0; i < ext; ++i)
        if (IsAsciiAlnum(name[i])) stem_readable = true;
    if (!stem_readable) {
        std::string extension = ext < name.size() ? name.substr(ext) : std::string(fallback_extension);
        name = "part" + extension;
        ext = 4;
    }
    if (name.size() > kMimeNameMax)
        name = FittedName(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext));
    return name;
}

std::string NumberedMimeName(std::string_view name, int number) {
    std::size_t ext = ExtensionStart(name);
    std::string tail = "-" + std::to_string(number) + std::string(name.substr(ext));
    return FittedName(name.substr(0, ext), tail);
}

bool MimeNamesInUse::Taken(std::string_view name) {
    if (!read) {
        read = true;
        for (const std::string& n : platform::ListFiles(folder, "*")) lower.push_back(Lower(n));
        std::sort(lower.begin(), lower.end());
    }
    return std::binary_search(lower.begin(), lower.end(), Lower(name));
}

void MimeNamesInUse::Take(std::string_view name) {
    std::string l = Lower(name);
    lower.insert(std::lower_bound(lower.begin(), lower.end(), l), l);
}

MimeNamesInUse& MimeNamesOf(const std::string& folder) {
    static MimeNamesInUse names;
    if (names.folder != folder) {
        names = MimeNamesInUse();
        names.folder = folder;
    }
    return names;
}

std::string FreeMimeName(const std::string& name, MimeNamesInUse* in_use,
                         const std::vector<std::string>& taken) {
    auto in_mail = [&taken](const std::string& candidate) {
        for (const std::string& t : taken)
            if (platform::EqualNoCase(t, candidate)) return true;
        return false;
    };
    std::string found = name;
    for (int n = 1; (in_use->Taken(found) || in_mail(found)) && n < 100000; ++n)
        found = NumberedMimeName(name, n);
    return found;  // the commit finds out when another file came first
}

std::string MimePartName(GMimeObject* part) {
    const char* name = nullptr;
    if (GMIME_IS_PART(part)) name = g_mime_part_get_filename(GMIME_PART(part));
    if (!name) name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(part, "name");
    return name ? std::string(name) : std::string();
}

const char* MimeExtension(GMimeObject* part) {
    struct TypeName {
        const char* type;
        const char* subtype;
        const char* extension;
    };
    static const TypeName kTypes[] = {
        {"text", "plain", ".txt"},       {"text", "html", ".html"},
        {"image", "jpeg", ".jpg"},       {"image", "png", ".png"},
        {"image", "gif", ".gif"},        {"application", "pdf", ".pdf"},
        {"application", "zip", ".zip"},  {"message", "rfc822", ".eml"},
        {"text", "calendar", ".ics"},    {"application", "pgp-signature", ".asc"},
    };
    for (const TypeName& t : kTypes)
        if (IsMimeType(part, t.type, t.subtype)) return t.extension;
    return ".bin";
}

std::string ShownMimeName(std::string_view utf8_name, std::string_view charset) {
    std::string clean = CleanHeaderValue(BareName(utf8_name));
    std::string shown;
    platform::ConvertText(clean, "UTF-8", charset, &shown);
    if (shown.size() <= kMimeNameMax) return shown;
    std::size_t ext = ExtensionStart(shown);
    std::string_view tail = std::string_view(shown).substr(ext);
    std::size_t room = kMimeNameMax > tail.size() ? kMimeNameMax - tail.size() : 0;
    std::size_t keep = platform::CharacterCut(std::string_view(shown).substr(0, ext), room, charset);
    return shown.substr(0, keep) + std::string(tail);
}

}  // namespace tollpost
