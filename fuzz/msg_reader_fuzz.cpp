// Fuzz target: a *.MSG directory made of the input bytes. The input is a
// run of files, each a name byte, a 16-bit little-endian length and that
// many bytes (the last file takes what is left). A name byte below 0xF0 is
// the file "n.msg"; the others pick odd names (numbers near 2^32, leading
// zeros, other cases, no message files at all). The area is opened, every
// message read, and then a header written back, a new message written and
// a message killed; after each change the messages that read before still
// read the same.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"

namespace {

const char* const kOddNames[] = {
    "4294967295.msg", "4294967294.msg", "4294967293.msg", "4294967292.msg",
    "99999999999.msg", "007.msg", "5.MSG", "12.Msg", "notes.msg", "-1.msg",
    "1.msg.bak", ".msg", "0.msg", "4294967296.msg", "65536.msg", "2.mSg",
};

std::string FileName(std::uint8_t byte) {
    if (byte < 0xF0) return std::to_string(byte) + ".msg";
    return kOddNames[byte - 0xF0];
}

msgapi::Header NewHeader() {
    msgapi::Header h;
    std::strncpy(h.from, "Fuzz Writer", sizeof h.from - 1);
    std::strncpy(h.to, "New Reader", sizeof h.to - 1);
    std::strncpy(h.subject, "fuzz created", sizeof h.subject - 1);
    h.orig = {2, 250, 1, 0};
    h.dest = {2, 250, 2, 3};
    h.written = {0x5A21, 0x6000};
    return h;
}

void Exercise(msgapi::Area* area, std::uint8_t choice) {
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) fuzz::Fail("highest of a *.MSG area failed", 0);
    if (highest >= msgapi::kMsgNext) fuzz::Fail("highest is a special number", highest);
    // Only a few hundred numbers are possible names here, but the highest
    // may be large: walk the low ones and the top.
    fuzz::Snapshots before = fuzz::ReadArea(area, highest < 300 ? highest : 300);
    if (highest >= 300) {
        if (std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, highest)) before[highest] = *s;
    }

    // A header written back to the first message that reads.
    if (!before.empty()) {
        std::uint32_t n = before.begin()->first;
        if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, n)) {
            msgapi::Header h;
            msgapi::DecodeHeader(before.begin()->second.header, &h);
            std::memset(h.subject, 0, sizeof h.subject);
            std::strncpy(h.subject, "Rewritten subject", sizeof h.subject - 1);
            h.attr ^= msgapi::kAttrReceived;
            int rc = msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr);
            msgapi::CloseMessage(m);
            if (rc == 0) {
                std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, n);
                if (!s) fuzz::Fail("rewritten message does not read", n);
                msgapi::Header back;
                msgapi::DecodeHeader(s->header, &back);
                if (std::strcmp(back.subject, h.subject) != 0 || back.attr != (h.attr & 0xFFFF) ||
                    s->text != before[n].text || s->control != before[n].control)
                    fuzz::Fail("rewritten message reads differently", n);
                before.erase(n);
            }
        }
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "header write-back");
    }

    // A new message after the highest.
    highest = msgapi::HighestNumber(area);
    if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0)) {
        std::uint32_t n = msgapi::CurrentNumber(area);
        if (n <= highest || n >= msgapi::kMsgNext) fuzz::Fail("number of a new message", n);
        msgapi::Header h = NewHeader();
        static const char kText[] = "new text line\rsecond line\r";
        static const char kControl[] = "\x01MSGID: 2:250/1 12345678";
        int rc = msgapi::WriteMessage(m, false, &h, kText, sizeof kText, sizeof kText + 40,
                                      sizeof kControl, kControl);
        msgapi::CloseMessage(m);
        if (rc == 0) {
            std::optional<fuzz::Snapshot> s = fuzz::ReadAll(area, n);
            if (!s) fuzz::Fail("the new message does not read", n);
            if (s->text != std::string(kText, sizeof kText)) fuzz::Fail("the new text reads differently", n);
        }
        fuzz::ExpectUnharmed(area, before, [](std::uint32_t k) { return k; }, "new message");
    }

    // A message killed; the others stay under their numbers.
    if (!before.empty()) {
        auto it = before.begin();
        std::advance(it, choice % before.size());
        std::uint32_t kill = it->first;
        if (msgapi::KillMessage(area, kill) == 0) {
            if (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, kill)) {
                msgapi::CloseMessage(m);
                fuzz::Fail("a killed message still opens", kill);
            }
        }
        fuzz::ExpectUnharmed(area, before, [kill](std::uint32_t k) { return k == kill ? 0 : k; }, "kill");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::StartLibrary();
    if (size > (1u << 20)) return 0;
    const std::string dir = fuzz::ScratchDir() + "/area";
    ::mkdir(dir.c_str(), 0755);
    fuzz::EmptyDir(dir);
    std::size_t pos = 0;
    for (int files = 0; files < 12 && pos < size; ++files) {
        std::string name = FileName(data[pos++]);
        std::size_t length = size - pos;
        if (pos + 2 <= size) {
            std::size_t given = data[pos] | (data[pos + 1] << 8);
            pos += 2;
            length = std::min(given, size - pos);
        } else {
            pos = size;
            length = 0;
        }
        fuzz::WriteBytes(dir + "/" + name, data + pos, length);
        pos += length;
    }
    std::uint8_t choice = size ? data[size - 1] : 0;

    if (msgapi::Area* area = msgapi::OpenArea(dir, msgapi::kAreaNormal, msgapi::kKindMsg)) {
        Exercise(area, choice);
        if (msgapi::CloseArea(area) != 0) fuzz::Fail("close failed", 0);
    } else {
        fuzz::Fail("an existing *.MSG directory did not open", 0);
    }
    return 0;
}
