// The queue report ListQueue: one line per control file waiting in the
// sendmail queue folder ServerO, with the sender, the recipient and the
// date read out of it, or "No Queued Mail" when there is none.
//
// Reads only: a control file that cannot be opened is passed over, and a
// file without one of the lines gives an empty value. Lines are read at most
// 999 bytes at a time; only the first piece of a line is looked at, and its
// line end is never part of a value.
#include <cstring>
#include <string>

#include "gateway/common/console.h"
#include "gateway/common/mail_fields.h"
#include "gateway/outbound/outbound.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/path.h"

namespace tollpost {

namespace {

constexpr std::size_t kQueueLineRoom = 1000;

// The values of one control file.
struct QueueLine {
    char sender[kQueueLineRoom] = "";
    char recipient[kQueueLineRoom] = "";
    char date[kQueueLineRoom] = "";
};

void ReadControlFile(std::FILE* file, QueueLine* values) {
    char line[kQueueLineRoom];
    bool at_line_start = true;
    while (platform::ReadLinePiece(file, line, sizeof line)) {
        bool first_piece = at_line_start;
        std::size_t n = std::strlen(line);
        at_line_start = n > 0 && line[n - 1] == '\n';
        if (!first_piece) continue;  // the rest of a long line is no line of its own
        if (at_line_start) line[n - 1] = '\0';
        if (line[0] == 'R' || line[0] == 'r')
            SenderAddress(line + 1, values->recipient, sizeof values->recipient);
        else if (line[0] == 'S' || line[0] == 's')
            SenderAddress(line + 1, values->sender, sizeof values->sender);
        else if (platform::StartsWithNoCase(line, "HDate:"))
            ConvertDate(line + 6, values->date, sizeof values->date);
    }
}

}  // namespace

void ListQueue(RunState& run) {
    const Settings& s = run.settings;
    int count = 0;
    for (const std::string& name : platform::ListFiles(s.ServerO.view(), "qf*.*")) {
        std::string path = std::string(s.ServerO.view()) + name;
        platform::Stream file = platform::OpenStream(path, "r");
        if (!file) continue;
        ++count;
        QueueLine values;
        ReadControlFile(file.get(), &values);
        file.reset();
        Say(run, 1, " Q From: %s To: %s, %s\n", values.sender, values.recipient, values.date);
    }
    if (count == 0) Say(run, 1, "No Queued Mail\n");
}

}  // namespace tollpost
