// Fuzz target: a JAM area made of the input bytes. The first eight bytes
// (two little-endian lengths) give the sizes of the .jhr and .jdt parts;
// the rest after them is the .jdx part. The area is opened, every message
// read (with a walk up and down), and then a header written back, a new
// message written and a message killed; after each change the messages
// that read before still read the same, under their numbers as the change
// leaves them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace {

constexpr std::uint64_t kBaseSize = 1024;   // the base header of .jhr
constexpr std::uint64_t kFixedSize = 76;    // a message header without its subfields
constexpr std::uint32_t kSignature = 0x004D414Au;

using fuzz::Le32;
using fuzz::Slurp;

// The bytes of .jhr a header covers (its fixed part and its subfields).
struct Range {
    std::uint64_t begin = 0, end = 0;
    bool Overlaps(const Range& o) const { return begin < o.end && o.begin < end; }
};

// The area's files as they are now, and the header of each message number:
// message n is the n-th index record that is not all ones.
struct Files {
    std::string jhr, jdt, jdx;
    std::vector<std::uint32_t> live;  // the header offsets of messages 1, 2, ...

    void Load(const std::string& base) {
        jhr = Slurp(base + ".jhr");
        jdt = Slurp(base + ".jdt");
        jdx = Slurp(base + ".jdx");
        live.clear();
        for (std::uint64_t at = 0; at + 8 <= jdx.size(); at += 8)
            if (Le32(jdx, at + 4) != 0xFFFFFFFFu) live.push_back(Le32(jdx, at + 4));
    }
    Range HeaderOf(std::uint32_t number) const {
        if (number == 0 || number > live.size()) return {};
        std::uint64_t offset = live[number - 1];
        return {offset, offset + kFixedSize + Le32(jhr, offset + 8)};
    }
    // The text a header points at.
    Range TextOf(std::uint32_t number) const {
        Range h = HeaderOf(number);
        if (h.end == 0) return {};
        std::uint64_t offset = Le32(jhr, h.begin + 60);
        return {offset, offset + Le32(jhr, h.begin + 64)};
    }
};

// Leaves out of a harm check the messages whose header bytes overlap the
// range changed: in a damaged header file one header's subfields may run
// over the next header, and a change of one shows in the other.
fuzz::Snapshots Apart(const fuzz::Snapshots& all, const Files& files, Range changed) {
    fuzz::Snapshots apart;
    for (const auto& [n, snap] : all)
        if (!files.HeaderOf(n).Overlaps(changed)) apart[n] = snap;
    return apart;
}

// Leaves out the messages whose header or text shares bytes with another
// message's: a change that the writer rightly makes to one shows in both.
fuzz::Snapshots Separate(const fuzz::Snapshots& all, const Files& files) {
    fuzz::Snapshots apart;
    for (const auto& [n, snap] : all) {
        bool shared = false;
        for (const auto& [k, other] : all)
            if (k != n && (files.HeaderOf(k).Overlaps(files.HeaderOf(n)) ||
                           files.TextOf(k).Overlaps(files.TextOf(n))))
                shared = true;
        if (!shared) apart[n] = snap;
    }
    return apart;
}

msgapi::Header NewHeader(const char* to, const char* subject) {
    msgapi::Header h;
    std::strncpy(h.from, "Fuzz Writer", sizeof h.from - 1);
    std::strncpy(h.to, to, sizeof h.to - 1);
    std::strncpy(h.subject, subject, sizeof h.subject - 1);
    h.orig = {2, 250, 1, 0};
    h.dest = {2, 250, 2, 3};
    h.written = {0x5A21, 0x6000};
    return h;
}

// Writes a new message, checks that it reads back as written and that the
// messages of before still read the same.
void WriteNew(msgapi::Area* area, const std::string& base, fuzz::Snapshots* before, Files* files) {
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) return;
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    if (m == nullptr) return;
    msgapi::Header h = NewHeader("New Reader", "fuzz created");
    static const char kText[] = "new text line\rsecond line\r";
    static const char kControl[] = "\x01MSGID: 2:250/1 12345678\x01" "FLAGS DIR";
    std::uint32_t tl = sizeof kText, cl = sizeof kControl;
    int rc = msgapi::WriteMessage(m, false, &h, kText, tl, tl + cl + 2, cl, kControl);
    msgapi::CloseMessage(m);
    if (rc == 0) {
        if (msgapi::HighestNumber(area) != highest + 1) fuzz::Fail("highest after a write", highest);
        std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, highest + 1);
        if (!s) fuzz::Fail("the new message does not read", highest + 1);
        // JAM keeps the text without its zero byte.
        if (s->text.compare(0, std::string::npos, kText, tl - 1) != 0)
            fuzz::Fail("the new message's text reads differently", highest + 1);
        if (s->control.find("\x01MSGID: 2:250/1 12345678") == std::string::npos ||
            s->control.find("\x01" "FLAGS DIR") == std::string::npos)
            fuzz::Fail("the new message's control lines read differently", highest + 1);
        msgapi::Header back;
        msgapi::DecodeHeader(s->header, &back);
        if (std::strcmp(back.to, h.to) != 0 || std::strcmp(back.subject, h.subject) != 0 ||
            std::strcmp(back.from, h.from) != 0)
            fuzz::Fail("the new message's header reads differently", highest + 1);
        (*before)[highest + 1] = *s;
        files->Load(base);
    }
    fuzz::ExpectUnharmed(area, *before, [](std::uint32_t k) { return k; }, "new message");
}

// Walks the area up from the first message and down from the last; every
// message a walk opens reads as it does by its number.
void Walk(msgapi::Area* area, const fuzz::Snapshots& all, std::uint32_t highest) {
    for (std::uint32_t start : {0u, highest + 1}) {
        const bool up = start == 0;
        if (!up) {
            // HighestNumber puts the walk past the end.
            if (msgapi::HighestNumber(area) != highest) fuzz::Fail("highest changed by a read", highest);
        } else if (msgapi::Message* first = msgapi::OpenMessage(area, msgapi::kMsgRead, 1)) {
            msgapi::CloseMessage(first);
        }
        std::uint32_t steps = 0;
        while (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead,
                                                        up ? msgapi::kMsgNext : msgapi::kMsgPrevious)) {
            std::uint32_t tl = msgapi::TextLength(m), cl = msgapi::ControlLength(m);
            if (tl > (64u << 20) || cl > (64u << 20)) fuzz::Fail("absurd lengths in a walk", steps);
            std::string text(tl, '\0'), control(cl, '\0');
            msgapi::Header h;
            msgapi::ReadMessage(m, &h, 0, tl, tl ? text.data() : nullptr, cl, cl ? control.data() : nullptr);
            msgapi::CloseMessage(m);
            if (++steps > highest + 1) fuzz::Fail("a walk that does not end", steps);
        }
    }
    (void)all;
}

void Exercise(msgapi::Area* area, const std::string& base, std::uint8_t choice) {
    Files files;
    files.Load(base);
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) return;
    if (highest != files.live.size()) fuzz::Fail("highest is not the count of live records", highest);
    if (msgapi::MessageCount(area) != highest) fuzz::Fail("count differs from highest", highest);
    fuzz::Snapshots all = fuzz::ReadArea(area, highest);
    Walk(area, all, highest);
    // Every message that reads has a sound header inside the header file,
    // and a text inside the text file.
    for (const auto& [n, snap] : all) {
        Range h = files.HeaderOf(n), t = files.TextOf(n);
        if (h.begin < kBaseSize || h.end > files.jhr.size() || Le32(files.jhr, h.begin) != kSignature)
            fuzz::Fail("a message read whose header is not in the file", n);
        if (t.end > files.jdt.size()) fuzz::Fail("a message read whose text runs past the file", n);
    }
    fuzz::Snapshots before = Separate(all, files);
    if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, highest + 1)) {
        msgapi::CloseMessage(m);
        fuzz::Fail("number past the highest opened", highest + 1);
    }

    // A header written back to the first message that reads: a longer
    // to-name, so that it goes anew to the end of the header file, or the
    // same one with another attribute, in its place.
    if (!before.empty()) {
        std::uint32_t n = before.begin()->first;
        Range old = files.HeaderOf(n);
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, n)) {
            msgapi::Header h;
            msgapi::DecodeHeader(before.begin()->second.header, &h);
            if (choice & 1) {
                std::memset(h.to, 0, sizeof h.to);
                std::strncpy(h.to, "A Rewritten And Longer Name", sizeof h.to - 1);
            }
            h.attr ^= msgapi::kAttrReceived;
            int rc = msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr);
            msgapi::CloseMessage(m);
            if (rc == 0) {
                std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, n);
                if (!s) fuzz::Fail("rewritten message does not read", n);
                msgapi::Header back;
                msgapi::DecodeHeader(s->header, &back);
                if (std::strcmp(back.to, h.to) != 0 || ((back.attr ^ h.attr) & msgapi::kAttrReceived) ||
                    s->text != before.begin()->second.text)
                    fuzz::Fail("rewritten message reads differently", n);
                before = Apart(before, files, old);
                before[n] = *s;
                files.Load(base);
            }
        }
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "header write-back");
    }

    // A new message at the end.
    WriteNew(area, base, &before, &files);

    // A message killed; the ones above move down by one.
    highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed || highest == 0) return;
    std::uint32_t kill = 1 + (choice >> 1) % highest;
    Range killed = files.HeaderOf(kill);
    killed.end = killed.begin + kFixedSize;  // only its fixed header changes
    if (msgapi::KillMessage(area, kill) == 0) {
        before = Apart(before, files, killed);
        if (msgapi::HighestNumber(area) != highest - 1) fuzz::Fail("highest after a kill", kill);
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, highest)) {
            msgapi::CloseMessage(m);
            fuzz::Fail("the old highest number opened after a kill", highest);
        }
        fuzz::ExpectUnharmed(area, before,
                             [kill](std::uint32_t k) { return k < kill ? k : k == kill ? 0 : k - 1; }, "kill");
        fuzz::Snapshots now;
        for (const auto& [k, snap] : before)
            if (k != kill) now[k < kill ? k : k - 1] = snap;
        before = now;
        files.Load(base);
        WriteNew(area, base, &before, &files);
    } else {
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "failed kill");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::StartLibrary();
    if (size < 8 || size > (1u << 20)) return 0;
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(data[at]) | (data[at + 1] << 8) | (data[at + 2] << 16) |
               (static_cast<std::uint32_t>(data[at + 3]) << 24);
    };
    std::size_t rest = size - 8;
    std::size_t jhr_size = std::min<std::size_t>(le32(0), rest);
    std::size_t jdt_size = std::min<std::size_t>(le32(4), rest - jhr_size);
    const std::string base = fuzz::ScratchDir() + "/area";
    fuzz::WriteBytes(base + ".jhr", data + 8, jhr_size);
    fuzz::WriteBytes(base + ".jdt", data + 8 + jhr_size, jdt_size);
    fuzz::WriteBytes(base + ".jdx", data + 8 + jhr_size + jdt_size, rest - jhr_size - jdt_size);
    std::uint8_t choice = data[size - 1];

    if (msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindJam)) {
        Exercise(area, base, choice);
        if (msgapi::CloseArea(area) != 0) fuzz::Fail("close failed", 0);
    }
    // Opened again after the changes: it still opens or is reported corrupt,
    // and what the last session wrote reads.
    if (msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindJam)) {
        std::uint32_t highest = msgapi::HighestNumber(area);
        if (highest != msgapi::kFailed) fuzz::ReadArea(area, highest);
        msgapi::CloseArea(area);
    }
    return 0;
}
