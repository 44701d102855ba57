// The thread of an outbound message (see reply_thread.h).
#include "gateway/outbound/reply_thread.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/outbound/message_identity.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// The from field of a tossed message keeps this many characters of the
// sender's address.
constexpr std::size_t kTossedFromCut = 35;

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && platform::StartsWithNoCase(a, b);
}

// The whole address came from an Internet mail's From: line: it is taken
// only as a plain address (an "@", printable ASCII without blanks, quotes
// or brackets, not beginning with "-"), never as anything sendmail or a
// header line would read otherwise.
bool UsableAddress(std::string_view address) {
    if (address.empty() || address.front() == '-' || address.find('@') == std::string_view::npos)
        return false;
    for (char c : address)
        if (c <= ' ' || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' ||
            c == ';' || c == '\\')
            return false;
    return true;
}

}  // namespace

void FollowReply(RunState& run, OutboundMessage* m) {
    m->in_reply_to.clear();
    if (run.State == nullptr) return;
    WorkBuffers& b = run.buffers;
    std::size_t control = std::min<std::size_t>(m->control_length, b.ControlBufferSize);
    std::string reply = KludgeValue(b.ControlBuffer, control, m->text, m->length, "REPLY");
    if (reply.empty()) return;
    std::vector<ThreadPair> pairs = ThreadsOfMsgid(run.State, reply);
    if (pairs.empty()) return;
    // A tossed mail stands once per area with one Message-ID; any pair names it.
    const ThreadPair& p = pairs.front();
    m->in_reply_to = p.message_id;
    if (p.origin != ThreadOrigin::Tossed || p.address.empty()) return;
    if (platform::StartsWithNoCase(std::string_view(m->text, m->length), "To:")) return;
    if (!UsableAddress(p.address)) return;
    std::string_view cut = std::string_view(p.address).substr(0, kTossedFromCut);
    if (p.address.size() > cut.size() && SameNoCase(Trimmed(ToText(m->stored)), cut))
        m->recipient.Assign(p.address);
}

ThreadPair SentPair(const OutboundMessage& m, const AreaSpec& scan_area, std::int64_t now) {
    ThreadPair p;
    p.msgid = m.msgid;
    p.message_id = m.message_id;
    p.origin = ThreadOrigin::Sent;
    p.area = std::string(scan_area.path.view());
    p.number = m.current;
    p.made = now;
    return p;
}

}  // namespace tollpost
