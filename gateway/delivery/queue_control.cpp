// The reader of the queue's control files (see queue_control.h).
#include "gateway/delivery/queue_control.h"

#include <cstring>

#include "gateway/common/mail_fields.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

void ReadQueueControlFile(std::FILE* file, QueueControlValues* values) {
    char line[kQueueLineRoom];
    bool at_line_start = true;
    while (platform::ReadLinePiece(file, line, sizeof line)) {
        bool first_piece = at_line_start;
        std::size_t n = std::strlen(line);
        at_line_start = n > 0 && line[n - 1] == '\n';
        if (!first_piece) continue;  // the rest of a long line is no line of its own
        if (at_line_start) line[n - 1] = '\0';
        if (line[0] == 'R' || line[0] == 'r') {
            SenderAddress(line + 1, values->recipient, sizeof values->recipient);
        } else if (line[0] == 'S' || line[0] == 's') {
            SenderAddress(line + 1, values->sender, sizeof values->sender);
            // The null sender of a returned mail shows as "<>", as mail
            // programs show it.
            if (std::strcmp(line + 1, "<>") == 0) std::strcpy(values->sender, "<>");
        } else if (platform::StartsWithNoCase(line, "HDate:")) {
            ConvertDate(line + 6, values->date, sizeof values->date);
        }
    }
}

}  // namespace tollpost
