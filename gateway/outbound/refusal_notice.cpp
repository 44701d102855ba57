// The notice of an undeliverable message (see refusal_notice.h).
#include "gateway/outbound/refusal_notice.h"

#include <cstdio>
#include <vector>

#include "gateway/msgbase/message_blocks.h"
#include "gateway/outbound/message_identity.h"
#include "platform/times.h"

namespace tollpost {

namespace {

constexpr char kNoticeFrom[] = "Tollpost";
constexpr char kSubjectHead[] = "Undeliverable: ";
constexpr char kCut[] = "> [... the rest of the message is left out]";

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == 0x8D || c == '\0'; }

void AddLine(std::string* text, std::string_view line) {
    text->append(line);
    text->push_back('\r');
}

}  // namespace

std::string LocalTimeText(std::int64_t time) {
    std::tm t = platform::LocalTime(static_cast<std::int32_t>(time));
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + t.tm_year, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return out;
}

std::string NoticeText(const MessageHeader& stored, std::string_view text,
                       const std::vector<GivenUpCopy>& copies) {
    std::string notice;
    std::string subject(SubjectText(stored));
    AddLine(&notice, "Your message \"" + subject + "\" could not be delivered.");
    for (const GivenUpCopy& c : copies) {
        AddLine(&notice, "");
        AddLine(&notice, "   To:      " + c.recipient);
        AddLine(&notice, "   Reason:  " + c.reason);
        if (!c.for_good) {
            char line[160];
            std::snprintf(line, sizeof line, "   Refused: %d time%s since %s; it is not tried again",
                          c.refusals, c.refusals == 1 ? "" : "s", LocalTimeText(c.since).c_str());
            AddLine(&notice, line);
        }
    }
    AddLine(&notice, "");
    AddLine(&notice, "Your message follows.");
    AddLine(&notice, "");

    // The text line by line, its control lines left out, each quoted.
    std::size_t at = 0;
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    while (at < text.size()) {
        std::size_t start = at;
        while (at < text.size() && !IsLineEnd(static_cast<unsigned char>(text[at]))) ++at;
        std::string_view line = text.substr(start, at - start);
        if (at < text.size()) {
            if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            ++at;
        }
        if (!line.empty() && line[0] == '\x01') continue;
        if (notice.size() + line.size() + 3 + sizeof kCut > kNoticeTextMax) {
            AddLine(&notice, kCut);
            break;
        }
        notice += line.empty() ? ">" : "> ";
        AddLine(&notice, line);
    }
    notice.push_back('\0');
    return notice;
}

bool WriteRefusalNotice(RunState& run, AreaHandle* area, std::uint32_t number,
                        const MessageHeader& stored, const std::vector<GivenUpCopy>& copies) {
    const Settings& s = run.settings;
    const WorkBuffers& b = run.buffers;
    std::vector<char> text(b.TextBufferSize > 0 ? b.TextBufferSize : 1);
    std::vector<char> control(b.ControlBufferSize > 0 ? b.ControlBufferSize : 1);
    MessageBlocks got;
    {
        MessageHandle original = OpenMessageNumber(area, number, MessageAccess::Read);
        if (!original.is_open() ||
            !ReadMessageBlocks(&original, text.data(), text.size(), control.data(), control.size(), &got))
            return false;
        CloseMessage(&original);
    }
    std::string body = NoticeText(stored, std::string_view(text.data(), got.text_length), copies);

    // The control information: the original's character set and MSGID.
    std::vector<char> block(512);
    std::size_t end = 0;
    block[0] = '\0';
    std::string chrs = KludgeValue(control.data(), got.control_length, text.data(), got.text_length, "CHRS");
    if (!chrs.empty()) end = AppendKludge(block.data(), block.size(), end, "CHRS: " + chrs);
    std::string msgid = KludgeValue(control.data(), got.control_length, text.data(), got.text_length, "MSGID");
    if (!msgid.empty()) end = AppendKludge(block.data(), block.size(), end, "REPLY: " + msgid);

    MessageHeader h;
    StartDeliveredHeader(s, &h);
    std::tm now = platform::LocalTime(platform::CurrentTime());
    SetFrom(&h, kNoticeFrom);
    SetTo(&h, FromText(stored));
    SetSubject(&h, std::string(kSubjectHead) + std::string(SubjectText(stored)));
    h.dest = stored.orig;
    h.written = PackStamp(now);
    h.arrived = h.written;

    MessageHandle notice = CreateMessage(area);
    if (!notice.is_open()) return false;
    auto length = static_cast<std::uint32_t>(body.size());
    bool ok = WriteNewMessage(&notice, h, body.data(), length, length, block.data(),
                              static_cast<std::uint32_t>(end + 1));
    return CloseMessage(&notice) && ok;
}

}  // namespace tollpost
