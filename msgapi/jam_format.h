// The records of a JAM area (JAM-001) and their translation to and from the
// library's 238-byte header, control block and text.
//
// A JAM area BASE is BASE.jhr (a 1024-byte base header, then the message
// headers: 76 fixed bytes and a run of subfields each), BASE.jdt (the texts,
// back to back), BASE.jdx (one 8-byte record per message number: the CRC-32
// of the receiver's name and the header's offset in .jhr, all ones for a
// deleted message) and BASE.jlr (the BBS users' last-read pointers, never
// touched here). Numbers are little-endian, everything packed.
//
// The header maps onto JAM so: names and subject as SENDERNAME,
// RECEIVERNAME and SUBJECT subfields (read back cut to 35, 35 and 71
// bytes), the addresses as OADDRESS and DADDRESS ("z:n/f[.p]"), the
// attributes bit for bit onto JAM's, the dates as seconds since 1970 of the
// wall-clock time they hold, reply-to, the first and the ninth reply, the
// cost and the times read into their fields. The control block becomes
// subfields entry by entry (MSGID, REPLY, PID, FLAGS, TZUTC, PATH, SEEN-BY
// and Via in their own, INTL, FMPT and TOPT dropped, every other entry an
// FTS kludge); the text is stored up to its first zero byte, in lines ended
// by CR (a last line without one gets one), its ^A lines and SEEN-BY lines
// taken out into subfields. Reading gives the control
// block back rebuilt from the subfields (an INTL line, FMPT and TOPT for
// points, then the kludges in stored order) and the text with the SEEN-BY,
// PATH and Via lines after it; neither ends with a zero byte.
//
// Pure translation on bytes in memory; nothing here fails but the parse
// of subfields that run past their header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/msgapi.h"

namespace msgapi {
namespace detail {

inline constexpr std::uint32_t kJamBaseSize = 1024;
inline constexpr std::uint32_t kJamFixedSize = 76;
inline constexpr std::uint32_t kJamRecordSize = 8;
inline constexpr std::uint32_t kJamNone = 0xFFFFFFFFu;
inline constexpr std::uint32_t kJamSignature = 0x004D414Au;  // "JAM\0"
inline constexpr std::uint16_t kJamRevision = 1;
inline constexpr std::uint32_t kJamDeleted = 0x80000000u;
inline constexpr std::uint32_t kJamTypeNet = 0x02000000u;
// A header's subfields are read up to this many bytes: JAM-001 limits
// every defined subfield to a few hundred bytes, so more is damage.
inline constexpr std::uint32_t kJamMaxSubfields = 1u << 20;

// Subfield ids (LoID).
inline constexpr std::uint16_t kJamOAddress = 0;
inline constexpr std::uint16_t kJamDAddress = 1;
inline constexpr std::uint16_t kJamSender = 2;
inline constexpr std::uint16_t kJamReceiver = 3;
inline constexpr std::uint16_t kJamMsgId = 4;
inline constexpr std::uint16_t kJamReplyId = 5;
inline constexpr std::uint16_t kJamSubject = 6;
inline constexpr std::uint16_t kJamPid = 7;
inline constexpr std::uint16_t kJamTrace = 8;
inline constexpr std::uint16_t kJamFtsKludge = 2000;
inline constexpr std::uint16_t kJamSeenBy = 2001;
inline constexpr std::uint16_t kJamPath = 2002;
inline constexpr std::uint16_t kJamFlags = 2003;
inline constexpr std::uint16_t kJamTzUtc = 2004;

// The first 1024 bytes of .jhr.
struct JamBase {
    std::uint32_t signature = kJamSignature;
    std::uint32_t created = 0;
    std::uint32_t mod_counter = 1;
    std::uint32_t active = 0;
    std::uint32_t password_crc = kJamNone;
    std::uint32_t base_number = 1;
    unsigned char reserved[1000] = {};

    void Decode(const unsigned char* p);
    void Encode(unsigned char* p) const;
};

// The 76 fixed bytes of a message header.
struct JamFixed {
    std::uint32_t signature = kJamSignature;
    std::uint16_t revision = kJamRevision;
    std::uint16_t reserved = 0;
    std::uint32_t subfield_length = 0;
    std::uint32_t times_read = 0;
    std::uint32_t msgid_crc = kJamNone;
    std::uint32_t reply_crc = kJamNone;
    std::uint32_t reply_to = 0;
    std::uint32_t reply_first = 0;
    std::uint32_t reply_next = 0;
    std::uint32_t written = 0;
    std::uint32_t received = 0;
    std::uint32_t processed = 0;
    std::uint32_t number = 0;
    std::uint32_t attribute = 0;
    std::uint32_t attribute2 = 0;
    std::uint32_t text_offset = 0;
    std::uint32_t text_length = 0;
    std::uint32_t password_crc = kJamNone;
    std::uint32_t cost = 0;

    void Decode(const unsigned char* p);
    void Encode(unsigned char* p) const;
};

// One .jdx record.
struct JamRecord {
    std::uint32_t crc = kJamNone;
    std::uint32_t offset = kJamNone;
    bool live() const { return offset != kJamNone; }
};

// CRC-32 of the text lowercased in A-Z (polynomial 0xEDB88320, seed all
// ones, no final inversion), as JAM keeps for names and message ids.
std::uint32_t JamCrc(std::string_view text);

struct JamSubfield {
    std::uint16_t id = 0;
    std::uint16_t high = 0;
    std::string_view data;
};

// Parses a header's subfield bytes in stored order; false when one runs
// past their end.
bool ParseSubfields(std::string_view bytes, std::vector<JamSubfield>* out);
void AppendSubfield(std::string* bytes, std::uint16_t id, std::string_view data, std::uint16_t high = 0);

// The first subfield of an id (null when there is none).
const JamSubfield* FindSubfield(const std::vector<JamSubfield>& fields, std::uint16_t id);

// Dates: a packed stamp as the seconds since 1970 of the wall-clock time it
// holds (0 for no date), and back.
std::uint32_t JamTimeOf(Stamp stamp);
Stamp StampOf(std::uint32_t jam_time);
// The local wall-clock time now, in the same form.
std::uint32_t JamNow();

// The header's attribute bits as JAM's (Attribute, and Attribute2 for the
// header's top bit), and back; bits without a counterpart are lost.
std::uint32_t JamAttribute(std::uint32_t attr);
std::uint32_t JamAttribute2(std::uint32_t attr);
std::uint32_t HeaderAttributes(std::uint32_t attribute, std::uint32_t attribute2);

// An address as JAM writes it ("z:n/f", ".p" when the point is not 0), and
// the reading of one ("z:n/f.p@domain", each part but net and node
// optional); false when the text is no address.
std::string FormatJamAddress(const Address& address);
bool ParseJamAddress(std::string_view text, Address* out);

// A message as it goes into JAM: the fixed header (all but the number and
// the text's place), the subfields and the text stored in .jdt.
struct JamParts {
    JamFixed fixed;
    std::string subfields;
    std::string text;
};

// Builds a message from the header, the control block and the text (each
// taken up to its first zero byte); `kept` are further subfields stored
// after the others as they are. `now` is the date processed of a header
// without a date arrived.
void BuildJamMessage(const Header& header, std::string_view control, std::string_view text,
                     std::string_view kept, std::uint32_t now, JamParts* out);

// The header of a stored message.
void ReadJamHeader(const JamFixed& fixed, const std::vector<JamSubfield>& fields, Header* out);
// The control block rebuilt from the subfields, and the lines that follow
// the stored text (SEEN-BY, PATH, Via).
std::string JamControl(const std::vector<JamSubfield>& fields);
std::string JamTrailer(const std::vector<JamSubfield>& fields);
// Their lengths, without building them.
std::uint32_t JamControlLength(const std::vector<JamSubfield>& fields);
std::uint32_t JamTrailerLength(const std::vector<JamSubfield>& fields);
// The subfields a rebuild of the message keeps as they are: those that
// come back neither in the header, the control block nor the text
// (enclosed files, unknown ids, further addresses).
std::string JamKeptSubfields(const std::vector<JamSubfield>& fields);

// A header written back onto a stored message: every field whose value
// reads as before keeps its stored form (so nothing of a name longer than
// its field, an address's domain or an unmapped attribute bit is lost);
// the others take the new values. Subfields other than the names, the
// subject and the first two addresses stay as they are.
void RewriteJamHeader(const JamFixed& stored, const std::vector<JamSubfield>& fields, const Header& header,
                      JamFixed* fixed, std::string* subfields);

// The receiver's CRC for the index: over the first RECEIVERNAME as stored
// in a header's (sound) subfield bytes.
std::uint32_t ReceiverCrc(std::string_view subfields);

}  // namespace detail
}  // namespace msgapi
