// The names of the files the MIME decoder takes out of a mail: the name a
// part's file gets in the attachment folder FileA, and the name the text
// shows for it.
//
// A file's name in FileA is readable on the host and safe in a BBS file
// list: the part's own name (UTF-8, as GMime decodes RFC 2231 and RFC 2047
// names) after its last "/" or "\", made ASCII by the converter's
// transliteration ("u" for u with diaeresis), every character that is not
// a letter, digit, ".", "-", "_" or blank made "_", no blank at either end,
// no "." at its end or its start (made "_"), at most kMimeNameMax bytes
// with its extension kept. A name that keeps no letter or digit before its
// extension, or no name at all, is "part" and an extension from the part's
// type. A name taken in FileA, or by an earlier part of the mail, gets
// "-1", "-2"... before its extension. The text shows the name as the mail
// gave it, in the BBS side's set. Nothing here fails or prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMimeObject GMimeObject;

namespace tollpost {

// A part's file name keeps at most this many bytes.
inline constexpr std::size_t kMimeNameMax = 255;

// The name a part's file gets in FileA, from its own name (UTF-8) or,
// when that leaves nothing, from "part" and the extension of its type.
std::string SafeMimeName(std::string_view utf8_name, std::string_view fallback_extension);

// The name with "-N" before its extension, cut to fit kMimeNameMax.
std::string NumberedMimeName(std::string_view name, int number);

// The names in use in a folder: those it held when first asked (read once
// for the run) and those the run's parts took since. Each question is then
// a look into a sorted list, not into the folder; a file that another
// program makes meanwhile is found when the part takes its name (the link
// fails, and the part takes the next free number).
struct MimeNamesInUse {
    std::string folder;
    bool read = false;
    std::vector<std::string> lower;  // sorted, lower case

    bool Taken(std::string_view name);
    void Take(std::string_view name);
};

// The run's names in use in the folder (its host path).
MimeNamesInUse& MimeNamesOf(const std::string& folder);

// The first free form of the name (itself, then with -1, -2, ...), in use
// neither in the folder nor among `taken` (the mail's earlier parts),
// compared without regard to case.
std::string FreeMimeName(const std::string& name, MimeNamesInUse* in_use,
                         const std::vector<std::string>& taken);

// The part's own file name as the mail gives it, in UTF-8; empty without.
std::string MimePartName(GMimeObject* part);

// The extension for a part without a name of its own, from its type.
const char* MimeExtension(GMimeObject* part);

// The name the text shows: the part's own name after its last "/" or
// "\", in `charset`, as one clean line of at most kMimeNameMax bytes.
std::string ShownMimeName(std::string_view utf8_name, std::string_view charset);

}  // namespace tollpost
