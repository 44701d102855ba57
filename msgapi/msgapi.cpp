// The public entry points: the library's state (default zone, last error,
// the live handles), handle checks and dispatch to the area kinds.
//
// A handle is good when it is one this library handed out and has not
// closed yet: the registry of live areas and messages answers that without
// touching the memory a closed or foreign handle points at. A bad handle
// fails with kErrBadHandle.
#include <algorithm>
#include <functional>
#include <new>
#include <vector>

#include "msgapi/internal.h"

namespace msgapi {

namespace {

// The live handles of one kind, sorted by address: a lookup is a binary
// search, and opening or closing a handle moves the few above it, without
// an allocation while the set stays within the largest size it had.
template <typename T>
class LiveSet {
public:
    bool Has(const T* p) const { return std::binary_search(items_.begin(), items_.end(), p, Less()); }
    void Add(const T* p) { items_.insert(std::lower_bound(items_.begin(), items_.end(), p, Less()), p); }
    void Remove(const T* p) {
        auto at = std::lower_bound(items_.begin(), items_.end(), p, Less());
        if (at != items_.end() && *at == p) items_.erase(at);
    }

private:
    using Less = std::less<const T*>;
    std::vector<const T*> items_;
};

std::uint16_t g_last_error = kErrNone;
std::uint16_t g_default_zone = 0;
LiveSet<Area> g_areas;
LiveSet<Message> g_messages;

bool GoodArea(Area* area) {
    if (area == nullptr || !g_areas.Has(area)) {
        detail::SetError(kErrBadHandle);
        return false;
    }
    return true;
}

// A live message's area is live too: an area does not close while it has
// messages open.
bool GoodMessage(Message* message) {
    if (message == nullptr || !g_messages.Has(message)) {
        detail::SetError(kErrBadHandle);
        return false;
    }
    return true;
}

}  // namespace

namespace detail {
void SetError(std::uint16_t code) { g_last_error = code; }
std::uint16_t DefaultZone() { return g_default_zone; }
}  // namespace detail

void OpenApi(const StartupInfo& info) {
    g_default_zone = info.default_zone;
    g_last_error = kErrNone;
}

void CloseApi() {}

std::uint16_t LastError() { return g_last_error; }

Area* OpenArea(std::string_view path, std::uint16_t mode, std::uint16_t kind) {
    if (mode != kAreaNormal && mode != kAreaCreateIfMissing && mode != kAreaCreate) {
        detail::SetError(kErrBadArgument);
        return nullptr;
    }
    if (kind != kKindSquish && kind != kKindMsg && kind != kKindJam) {
        detail::SetError(kErrBadArgument);
        return nullptr;
    }
    Area* area = nullptr;
    try {
        area = kind == kKindSquish ? detail::OpenSquishArea(path, mode)
               : kind == kKindJam  ? detail::OpenJamArea(path, mode)
                                   : detail::OpenMsgArea(path, mode);
        if (area != nullptr) g_areas.Add(area);
        return area;
    } catch (const std::bad_alloc&) {
        if (area != nullptr) {
            area->Close();
            delete area;
        }
        detail::SetError(kErrNoMemory);
        return nullptr;
    }
}

int CloseArea(Area* area) {
    if (!GoodArea(area)) return -1;
    if (area->open_messages > 0) {
        detail::SetError(kErrMessagesOpen);
        return -1;
    }
    bool ok = false;
    try {
        ok = area->Close();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    g_areas.Remove(area);
    delete area;
    if (!ok) {
        detail::SetError(kErrNoSpace);
        return -1;
    }
    return 0;
}

std::uint32_t HighestNumber(Area* area) {
    if (!GoodArea(area)) return kFailed;
    return area->Highest();
}

std::uint32_t MessageCount(Area* area) {
    if (!GoodArea(area)) return kFailed;
    return area->Count();
}

std::uint32_t CurrentNumber(Area* area) {
    if (!GoodArea(area)) return kFailed;
    return area->current;
}

Message* OpenMessage(Area* area, std::uint16_t mode, std::uint32_t number) {
    if (!GoodArea(area)) return nullptr;
    if (mode != kMsgCreate && mode != kMsgRead && mode != kMsgReadWrite) {
        detail::SetError(kErrBadArgument);
        return nullptr;
    }
    if (mode == kMsgCreate && number != 0) {
        detail::SetError(kErrBadArgument);
        return nullptr;
    }
    Message* message = nullptr;
    try {
        message = area->Open(mode, number);
        if (message != nullptr) {
            g_messages.Add(message);
            message->area = area;
            message->mode = mode;
            ++area->open_messages;
        }
        return message;
    } catch (const std::bad_alloc&) {
        delete message;
        detail::SetError(kErrNoMemory);
        return nullptr;
    }
}

int CloseMessage(Message* message) {
    if (!GoodMessage(message)) return -1;
    Area* area = message->area;
    bool ok = message->Finish();
    --area->open_messages;
    g_messages.Remove(message);
    delete message;
    return ok ? 0 : -1;
}

std::uint32_t ReadMessage(Message* message, Header* header, std::uint32_t text_offset,
                          std::uint32_t text_count, char* text, std::uint32_t control_count,
                          char* control) {
    if (!GoodMessage(message)) return kFailed;
    try {
        return message->Read(header, text_offset, text_count, text, control_count, control);
    } catch (const std::bad_alloc&) {
        detail::SetError(kErrNoMemory);
        return kFailed;
    }
}

int WriteMessage(Message* message, bool append, const Header* header, const char* text,
                 std::uint32_t text_length, std::uint32_t total_length,
                 std::uint32_t control_length, const char* control) {
    if (!GoodMessage(message)) return -1;
    if (message->mode == kMsgRead) {
        detail::SetError(kErrAccess);
        return -1;
    }
    if ((text == nullptr && text_length != 0) || (control == nullptr && control_length != 0)) {
        detail::SetError(kErrBadArgument);
        return -1;
    }
    try {
        return message->Write(append, header, text, text_length, total_length, control_length,
                              control);
    } catch (const std::bad_alloc&) {
        detail::SetError(kErrNoMemory);
        return -1;
    }
}

int KillMessage(Area* area, std::uint32_t number) {
    if (!GoodArea(area)) return -1;
    try {
        return area->Kill(number);
    } catch (const std::bad_alloc&) {
        detail::SetError(kErrNoMemory);
        return -1;
    }
}

int LockArea(Area* area) {
    if (!GoodArea(area)) return -1;
    return area->Lock();
}

int UnlockArea(Area* area) {
    if (!GoodArea(area)) return -1;
    try {
        return area->Unlock();
    } catch (const std::bad_alloc&) {
        detail::SetError(kErrNoMemory);
        return -1;
    }
}

std::uint32_t TextLength(Message* message) {
    if (!GoodMessage(message)) return kFailed;
    return message->TextLength();
}

std::uint32_t ControlLength(Message* message) {
    if (!GoodMessage(message)) return kFailed;
    return message->ControlLength();
}

}  // namespace msgapi
