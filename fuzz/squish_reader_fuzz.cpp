// Fuzz target: a Squish area made of the input bytes. The first four bytes
// (little-endian) give the length of the .sqd part; the rest after it is the
// .sqi part. The area is opened, every message read, and then a header
// written back, a new message written and a message killed; after each
// change the messages that read before still read the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"

namespace {

// The bytes of the data file a message's frame covers, as its index record
// and frame header say ({0, 0} when they are not there).
struct Range {
    std::uint64_t begin = 0, end = 0;
    bool Overlaps(const Range& o) const { return begin < o.end && o.begin < end; }
};

using fuzz::Le32;
using fuzz::Slurp;

Range FrameOf(const std::string& sqd, const std::string& sqi, std::uint32_t number) {
    std::uint64_t record = static_cast<std::uint64_t>(number - 1) * 12;
    if (number == 0 || record + 12 > sqi.size()) return {};
    std::uint64_t offset = Le32(sqi, record);
    return {offset, offset + 28 + Le32(sqd, offset + 12)};
}

// Leaves out of a harm check the messages whose frames overlap the one
// changed: two index records on one frame, or frames laid over each
// other, are one message's bytes, and a change of one shows in both.
fuzz::Snapshots Apart(const fuzz::Snapshots& all, const std::string& sqd, const std::string& sqi,
                      Range changed) {
    fuzz::Snapshots apart;
    for (const auto& [n, snap] : all)
        if (!FrameOf(sqd, sqi, n).Overlaps(changed)) apart[n] = snap;
    return apart;
}

// Leaves out the messages whose frames overlap the frame of another
// message of the index (one with a frame id and type that a writer takes
// for a message frame, once the file has grown past it): the two share bytes, so a change that the writer
// rightly makes to one (its header, a link) shows in the other.
fuzz::Snapshots Separate(const fuzz::Snapshots& all, const std::string& sqd, const std::string& sqi) {
    std::uint32_t records = static_cast<std::uint32_t>(sqi.size() / 12);
    std::uint32_t count = Le32(sqd, 4);
    if (records > count) records = count;
    std::vector<Range> frames;
    for (std::uint32_t n = 1; n <= records; ++n) {
        Range r = FrameOf(sqd, sqi, n);
        if (Le32(sqd, r.begin) == 0xAFAE4453u && r.begin + 26 <= sqd.size() &&
            sqd[r.begin + 24] == 0 && sqd[r.begin + 25] == 0)
            frames.push_back(r);
    }
    fuzz::Snapshots apart;
    for (const auto& [n, snap] : all) {
        Range mine = FrameOf(sqd, sqi, n);
        bool shared = false;
        for (const Range& other : frames)
            if (!(other.begin == mine.begin && other.end == mine.end) && other.Overlaps(mine)) shared = true;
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
// messages of before still read the same; false when the area is damaged.
bool WriteNew(msgapi::Area* area, const std::string& base, fuzz::Snapshots* before,
              std::string* sqd, std::string* sqi) {
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) return false;
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    if (m == nullptr) return true;
    msgapi::Header h = NewHeader("New Reader", "fuzz created");
    static const char kText[] = "new text line\rsecond line\r";
    static const char kControl[] = "\x01MSGID: 2:250/1 12345678";
    std::uint32_t tl = sizeof kText, cl = sizeof kControl;
    int rc = msgapi::WriteMessage(m, false, &h, kText, tl, tl + cl + 2, cl, kControl);
    msgapi::CloseMessage(m);
    if (rc == 0) {
        if (msgapi::HighestNumber(area) != highest + 1) fuzz::Fail("highest after a write", highest);
        std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, highest + 1);
        if (!s) fuzz::Fail("the new message does not read", highest + 1);
        std::string text(kText, tl);
        text.append(cl + 2, '\0');
        if (s->text != text || s->control != std::string(kControl, cl))
            fuzz::Fail("the new message reads differently", highest + 1);
        msgapi::Header back;
        msgapi::DecodeHeader(s->header, &back);
        if (std::strcmp(back.to, h.to) != 0 || std::strcmp(back.subject, h.subject) != 0 ||
            !(back.attr & msgapi::kAttrUniqueIdValid))
            fuzz::Fail("the new message's header reads differently", highest + 1);
        (*before)[highest + 1] = *s;
        *sqd = Slurp(base + ".sqd");
        *sqi = Slurp(base + ".sqi");
    }
    fuzz::ExpectUnharmed(area, *before, [](std::uint32_t k) { return k; }, "new message");
    return true;
}

void Exercise(msgapi::Area* area, const std::string& base, std::uint8_t choice) {
    std::string sqd = Slurp(base + ".sqd"), sqi = Slurp(base + ".sqi");
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) return;
    if (msgapi::MessageCount(area) != highest) fuzz::Fail("count differs from highest", highest);
    fuzz::Snapshots before = Separate(fuzz::ReadArea(area, highest), sqd, sqi);
    if (highest > 0) {
        // Numbers around the end never open.
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, highest + 1)) {
            msgapi::CloseMessage(m);
            fuzz::Fail("number past the highest opened", highest + 1);
        }
    }

    // A header written back to the first message that reads.
    if (!before.empty()) {
        std::uint32_t n = before.begin()->first;
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, n)) {
            msgapi::Header h;
            msgapi::DecodeHeader(before.begin()->second.header, &h);
            std::memset(h.to, 0, sizeof h.to);
            std::strncpy(h.to, "Rewritten Name", sizeof h.to - 1);
            h.attr ^= msgapi::kAttrReceived;
            int rc = msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr);
            msgapi::CloseMessage(m);
            if (rc == 0) {
                fuzz::Snapshot expected = before.begin()->second;
                msgapi::EncodeHeader(h, expected.header);
                std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, n);
                if (!s || !(*s == expected)) fuzz::Fail("rewritten message reads differently", n);
                before = Apart(before, sqd, sqi, FrameOf(sqd, sqi, n));
                before[n] = expected;
            }
        }
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "header write-back");
    }

    // A new message at the end (in a free frame or after the last one).
    if (!WriteNew(area, base, &before, &sqd, &sqi)) return;

    // A message killed; the ones above move down by one.
    highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed || highest == 0) return;
    std::uint32_t kill = 1 + choice % highest;
    Range killed = FrameOf(sqd, sqi, kill);
    killed.end = killed.begin + 28;  // only its frame header changes
    if (msgapi::KillMessage(area, kill) == 0) {
        before = Apart(before, sqd, sqi, killed);
        if (msgapi::HighestNumber(area) != highest - 1) fuzz::Fail("highest after a kill", kill);
        fuzz::ExpectUnharmed(area, before,
                             [kill](std::uint32_t k) { return k < kill ? k : k == kill ? 0 : k - 1; },
                             "kill");
        // The numbers as they are now; the next write may take the freed frame.
        fuzz::Snapshots now;
        for (const auto& [k, snap] : before)
            if (k != kill) now[k < kill ? k : k - 1] = snap;
        before = now;
        sqd = Slurp(base + ".sqd");
        sqi = Slurp(base + ".sqi");
        WriteNew(area, base, &before, &sqd, &sqi);
    } else {
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "failed kill");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::StartLibrary();
    if (size < 4 || size > (1u << 20)) return 0;
    std::uint32_t sqd_size = static_cast<std::uint32_t>(data[0]) | (data[1] << 8) | (data[2] << 16) |
                             (static_cast<std::uint32_t>(data[3]) << 24);
    std::size_t rest = size - 4;
    if (sqd_size > rest) sqd_size = static_cast<std::uint32_t>(rest);
    const std::string base = fuzz::ScratchDir() + "/area";
    fuzz::WriteBytes(base + ".sqd", data + 4, sqd_size);
    fuzz::WriteBytes(base + ".sqi", data + 4 + sqd_size, rest - sqd_size);
    std::uint8_t choice = data[size - 1];

    if (msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish)) {
        Exercise(area, base, choice);
        if (msgapi::CloseArea(area) != 0) fuzz::Fail("close failed", 0);
    }
    // Opened again after the changes: it still opens or is reported corrupt.
    if (msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish)) {
        std::uint32_t highest = msgapi::HighestNumber(area);
        if (highest != msgapi::kFailed) fuzz::ReadArea(area, highest);
        msgapi::CloseArea(area);
    }
    return 0;
}
