// The library, area and message calls of the gateway (see message_base.h).
//
// Every open area and message is recorded in a registry, so that the run's
// fatal path can close them all (messages first, then areas, then the
// library) before it exits: the library flushes what was written when an
// area closes. Handles refer to their registry slot; a slot lives until its
// area or message is closed.
#include "gateway/msgbase/message_base.h"

#include <cstring>
#include <list>
#include <string>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "msgapi/msgapi.h"

namespace tollpost {

// The gateway's constants and the library's must agree.
static_assert(kAreaKindMsg == msgapi::kKindMsg);
static_assert(kAreaKindSquish == msgapi::kKindSquish);
static_assert(kAreaKindJam == msgapi::kKindJam);
static_assert(kFromWidth == sizeof(msgapi::Header::from));
static_assert(kToWidth == sizeof(msgapi::Header::to));
static_assert(kSubjectWidth == sizeof(msgapi::Header::subject));
static_assert(kAttrPrivate == msgapi::kAttrPrivate && kAttrSent == msgapi::kAttrSent &&
              kAttrFile == msgapi::kAttrFile && kAttrLocal == msgapi::kAttrLocal &&
              kAttrScanned == msgapi::kAttrScanned);
static_assert(sizeof(HeaderRemainder::replies) == sizeof(msgapi::Header::replies));
static_assert(sizeof(HeaderRemainder::ftsc_date) == sizeof(msgapi::Header::ftsc_date));

namespace {

struct AreaSlot {
    msgapi::Area* area = nullptr;
};

struct MessageSlot {
    msgapi::Message* message = nullptr;
};

// Open areas and messages; std::list keeps each slot where it is.
std::list<AreaSlot> open_areas;
std::list<MessageSlot> open_messages;
bool library_open = false;

// The line that follows "Can't open area" for the library's reason; other
// reasons add nothing.
const char* AreaFailure(std::uint16_t error) {
    switch (error) {
        case msgapi::kErrNoMemory: return "Out of Memory.\n";
        case msgapi::kErrNoEntry: return "Does not exist or Can't be created\n";
        case msgapi::kErrCorrupt: return "Area is Corrupt.\n";
        default: return "";
    }
}

void CloseEverything() {
    for (MessageSlot& slot : open_messages) msgapi::CloseMessage(slot.message);
    open_messages.clear();
    for (AreaSlot& slot : open_areas) msgapi::CloseArea(slot.area);
    open_areas.clear();
    if (library_open) msgapi::CloseApi();
    library_open = false;
}

// The header record between its two forms, field by field; the remainder
// travels whole, so every field the gateway does not use comes back as it
// was read.
msgapi::Address ToLibrary(const FidoAddress& a) { return {a.zone, a.net, a.node, a.point}; }
FidoAddress FromLibrary(const msgapi::Address& a) { return {a.zone, a.net, a.node, a.point}; }
msgapi::Stamp ToLibrary(const PackedStamp& s) { return {s.date, s.time}; }
PackedStamp FromLibrary(const msgapi::Stamp& s) { return {s.date, s.time}; }

msgapi::Header ToLibrary(const MessageHeader& h) {
    msgapi::Header out;
    out.attr = h.attr;
    std::memcpy(out.from, h.from, kFromWidth);
    std::memcpy(out.to, h.to, kToWidth);
    std::memcpy(out.subject, h.subject, kSubjectWidth);
    out.orig = ToLibrary(h.orig);
    out.dest = ToLibrary(h.dest);
    out.written = ToLibrary(h.written);
    out.arrived = ToLibrary(h.arrived);
    out.utc_offset = h.remainder.utc_offset;
    out.reply_to = h.remainder.reply_to;
    std::memcpy(out.replies, h.remainder.replies, sizeof out.replies);
    out.unique_id = h.remainder.unique_id;
    std::memcpy(out.ftsc_date, h.remainder.ftsc_date, sizeof out.ftsc_date);
    return out;
}

MessageHeader FromLibrary(const msgapi::Header& in) {
    MessageHeader h;
    h.attr = in.attr;
    std::memcpy(h.from, in.from, kFromWidth);
    std::memcpy(h.to, in.to, kToWidth);
    std::memcpy(h.subject, in.subject, kSubjectWidth);
    h.orig = FromLibrary(in.orig);
    h.dest = FromLibrary(in.dest);
    h.written = FromLibrary(in.written);
    h.arrived = FromLibrary(in.arrived);
    h.remainder.utc_offset = in.utc_offset;
    h.remainder.reply_to = in.reply_to;
    std::memcpy(h.remainder.replies, in.replies, sizeof h.remainder.replies);
    h.remainder.unique_id = in.unique_id;
    std::memcpy(h.remainder.ftsc_date, in.ftsc_date, sizeof h.remainder.ftsc_date);
    return h;
}

std::uint16_t LibraryMode(MessageAccess access) {
    return access == MessageAccess::ReadWrite ? msgapi::kMsgReadWrite : msgapi::kMsgRead;
}

}  // namespace

// Reaches inside the handles for the functions of this file.
struct AreaAccess {
    static AreaSlot* Slot(const AreaHandle& h) { return static_cast<AreaSlot*>(h.slot_); }
    static MessageSlot* Slot(const MessageHandle& h) { return static_cast<MessageSlot*>(h.slot_); }

    static AreaHandle MakeArea(msgapi::Area* area, std::string_view path) {
        open_areas.push_back(AreaSlot{area});
        AreaHandle h;
        h.slot_ = &open_areas.back();
        h.path_ = std::string(path);
        return h;
    }

    static MessageHandle MakeMessage(msgapi::Message* message, std::uint32_t number) {
        open_messages.push_back(MessageSlot{message});
        MessageHandle h;
        h.slot_ = &open_messages.back();
        h.number_ = number;
        return h;
    }

    static bool CloseArea(AreaHandle* h) {
        AreaSlot* slot = Slot(*h);
        if (!slot) return true;
        h->slot_ = nullptr;
        bool flushed = msgapi::CloseArea(slot->area) == 0;
        open_areas.remove_if([slot](const AreaSlot& s) { return &s == slot; });
        return flushed;
    }

    static bool CloseMessage(MessageHandle* h) {
        MessageSlot* slot = Slot(*h);
        if (!slot) return true;
        h->slot_ = nullptr;
        h->number_ = 0;
        bool finished = msgapi::CloseMessage(slot->message) == 0;
        open_messages.remove_if([slot](const MessageSlot& s) { return &s == slot; });
        return finished;
    }

    static void Move(AreaHandle* to, AreaHandle* from) {
        to->slot_ = from->slot_;
        to->path_ = std::move(from->path_);
        from->slot_ = nullptr;
        from->path_.clear();
    }

    static void Move(MessageHandle* to, MessageHandle* from) {
        to->slot_ = from->slot_;
        to->number_ = from->number_;
        from->slot_ = nullptr;
        from->number_ = 0;
    }
};

AreaHandle::~AreaHandle() { AreaAccess::CloseArea(this); }
AreaHandle::AreaHandle(AreaHandle&& other) noexcept { AreaAccess::Move(this, &other); }
AreaHandle& AreaHandle::operator=(AreaHandle&& other) noexcept {
    if (this != &other) {
        AreaAccess::CloseArea(this);
        AreaAccess::Move(this, &other);
    }
    return *this;
}

MessageHandle::~MessageHandle() { AreaAccess::CloseMessage(this); }
MessageHandle::MessageHandle(MessageHandle&& other) noexcept { AreaAccess::Move(this, &other); }
MessageHandle& MessageHandle::operator=(MessageHandle&& other) noexcept {
    if (this != &other) {
        AreaAccess::CloseMessage(this);
        AreaAccess::Move(this, &other);
    }
    return *this;
}

void OpenMessageBase(const Settings& settings) {
    msgapi::StartupInfo info;  // zero but the default zone
    info.default_zone = settings.OwnAddress.zone;
    SetFatalCleanup(CloseEverything);
    msgapi::OpenApi(info);
    library_open = true;
}

void CloseMessageBase() {
    CloseEverything();
    SetFatalCleanup(nullptr);
}

AreaHandle OpenAreaOrExit(std::string_view path, std::uint16_t kind) {
    msgapi::Area* area = msgapi::OpenArea(path, msgapi::kAreaNormal, kind);
    if (area) return AreaAccess::MakeArea(area, path);
    const char* reason = AreaFailure(msgapi::LastError());
    Fatal(kExitFailure, "Can't open area \"%s\"\n%s", std::string(path).c_str(), reason);
}

AreaHandle OpenAreaOrExit(const AreaSpec& area) {
    return OpenAreaOrExit(area.path.view(), area.kind);
}

AreaHandle OpenAreaOrExit(const AreaSetting& area) {
    return OpenAreaOrExit(area.path.view(), area.kind);
}

bool CloseArea(AreaHandle* area) { return AreaAccess::CloseArea(area); }

std::uint32_t HighestNumberOrExit(AreaHandle* area, const char* operation) {
    AreaSlot* slot = AreaAccess::Slot(*area);
    std::uint32_t highest = slot ? msgapi::HighestNumber(slot->area) : msgapi::kFailed;
    if (highest != msgapi::kFailed) return highest;
    AreaAccess::CloseArea(area);
    Fatal(kExitFailure, "%s: Email Area is Corrupt\n", operation);
}

void LockAreaOrExit(AreaHandle* area, const char* operation) {
    AreaSlot* slot = AreaAccess::Slot(*area);
    if (slot && msgapi::LockArea(slot->area) == 0) return;
    Fatal(kExitFailure, "%s: Can't lock area \"%s\"\n", operation, area->path().c_str());
}

bool UnlockArea(AreaHandle* area) {
    AreaSlot* slot = AreaAccess::Slot(*area);
    return slot && msgapi::UnlockArea(slot->area) == 0;
}

namespace {

MessageHandle OpenBy(AreaHandle* area, std::uint32_t number, MessageAccess access) {
    AreaSlot* slot = AreaAccess::Slot(*area);
    if (!slot) return MessageHandle();
    msgapi::Message* message = msgapi::OpenMessage(slot->area, LibraryMode(access), number);
    if (!message) return MessageHandle();
    return AreaAccess::MakeMessage(message, msgapi::CurrentNumber(slot->area));
}

}  // namespace

MessageHandle OpenNextMessage(AreaHandle* area, MessageAccess access) {
    return OpenBy(area, msgapi::kMsgNext, access);
}

MessageHandle OpenPreviousMessage(AreaHandle* area, MessageAccess access) {
    return OpenBy(area, msgapi::kMsgPrevious, access);
}

MessageHandle OpenMessageNumber(AreaHandle* area, std::uint32_t number, MessageAccess access) {
    if (number == 0 || number >= msgapi::kMsgNext) return MessageHandle();  // no special numbers
    return OpenBy(area, number, access);
}

bool CloseMessage(MessageHandle* message) { return AreaAccess::CloseMessage(message); }

bool ReadMessageHeader(MessageHandle* message, MessageHeader* header) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    if (!slot) return false;
    msgapi::Header read;
    if (msgapi::ReadMessage(slot->message, &read, 0, 0, nullptr, 0, nullptr) == msgapi::kFailed)
        return false;
    *header = FromLibrary(read);
    return true;
}

std::uint32_t StoredTextLength(MessageHandle* message) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    return slot ? msgapi::TextLength(slot->message) : 0;
}

std::uint32_t StoredControlLength(MessageHandle* message) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    return slot ? msgapi::ControlLength(slot->message) : 0;
}

bool ReadMessageBlocks(MessageHandle* message, char* text, std::size_t text_size, char* control,
                       std::size_t control_size, MessageBlocks* got) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    if (!slot) return false;
    std::uint32_t text_length = msgapi::TextLength(slot->message);
    std::uint32_t control_length = msgapi::ControlLength(slot->message);
    if (text_length > text_size) text_length = static_cast<std::uint32_t>(text_size);
    if (control_length > control_size) control_length = static_cast<std::uint32_t>(control_size);
    std::uint32_t read = msgapi::ReadMessage(slot->message, nullptr, 0, text_length,
                                             text_length ? text : nullptr, control_length,
                                             control_length ? control : nullptr);
    if (read == msgapi::kFailed) return false;
    got->text_length = read < text_length ? read : text_length;
    got->control_length = control_length;
    return true;
}

bool WriteHeaderBack(MessageHandle* message, const MessageHeader& header) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    if (!slot) return false;
    msgapi::Header h = ToLibrary(header);
    return msgapi::WriteMessage(slot->message, false, &h, nullptr, 0, 0, 0, nullptr) == 0;
}

MessageHandle CreateMessage(AreaHandle* area) {
    AreaSlot* slot = AreaAccess::Slot(*area);
    msgapi::Message* message =
        slot ? msgapi::OpenMessage(slot->area, msgapi::kMsgCreate, 0) : nullptr;
    if (!message) return MessageHandle();
    return AreaAccess::MakeMessage(message, 0);
}

bool WriteNewMessage(MessageHandle* message, const MessageHeader& header, const char* text,
                     std::uint32_t text_length, std::uint32_t total_length, const char* control,
                     std::uint32_t control_length) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    if (!slot) return false;
    msgapi::Header h = ToLibrary(header);
    return msgapi::WriteMessage(slot->message, false, &h, text, text_length, total_length,
                                control_length, control) == 0;
}

bool AppendMessageText(MessageHandle* message, const char* text, std::uint32_t length) {
    MessageSlot* slot = AreaAccess::Slot(*message);
    if (!slot) return false;
    return msgapi::WriteMessage(slot->message, true, nullptr, text, length, 0, 0, nullptr) == 0;
}

}  // namespace tollpost
