// Returned mail (see return_mail.h). The transit file is written whole to a
// temporary file and takes its name by a rename, so a symbolic link or a
// stale file standing under that name in TempDir is replaced, never
// followed or written into; SendTransit delivers and removes it.
#include "gateway/inbound/return_mail.h"

#include <cstdio>
#include <string>

#include "gateway/common/console.h"
#include "gateway/delivery/send_transit.h"
#include "gateway/delivery/transit_file.h"
#include "platform/durable_file.h"

namespace tollpost {

namespace {

void AddLine(std::string* out, const char* format, const char* a, const char* b = "") {
    int n = std::snprintf(nullptr, 0, format, a, b);
    if (n <= 0) return;
    std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out->data() + at, static_cast<std::size_t>(n) + 1, format, a, b);
    out->resize(at + static_cast<std::size_t>(n));
}

}  // namespace

bool ReturnMail(RunState& run, const char* name, const char* return_path, const TextBlock& text) {
    if (return_path == nullptr || *return_path == '\0') return false;
    const Settings& s = run.settings;
    std::string path = std::string(s.TempDir.view()) + kReturnedMailName;

    std::string daemon = std::string("MAILER-DAEMON@") + s.MyDom.c_str();
    std::string mail = EnvelopeLine(daemon, return_path);
    AddLine(&mail, "From: MAILER-DAEMON@%s\n", s.MyDom.c_str());
    mail += "Full-name: Mail Postmaster\n";
    AddLine(&mail, "Organization: %s\n", s.MyOrg.c_str());
    mail += "Subject: Returned Mail\n";
    AddLine(&mail, "To: %s\n\n", return_path);
    AddLine(&mail, "Unknown or Illegal user: %s@%s\n\n", name, s.MyDom.c_str());
    mail += "   ------ Unsent Message Follows ------\n";
    const WorkBuffers& b = run.buffers;
    if (b.TextBuffer != nullptr && text.end > text.start && text.end < b.TextBufferSize)
        mail.append(b.TextBuffer + text.start, text.end - text.start);

    platform::DurableFile transit;
    if (!transit.Open(path) || !transit.Write(mail.data(), mail.size()) || !transit.Commit()) {
        Warn(run, "Tollpost: Can't Open Transit File %s\n", path.c_str());
        return false;
    }
    return SendTransit(run, path.c_str());
}

}  // namespace tollpost
