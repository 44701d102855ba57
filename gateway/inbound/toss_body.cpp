// The toss's body reader (see toss_body.h). It owns nothing beyond a call:
// each reading opens the inbox file, fills the work buffers' text block
// (and, for a fresh first part, the control block) and closes the file.
#include "gateway/inbound/toss_body.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "gateway/common/console.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text_stream.h"
#include "platform/times.h"

namespace tollpost {

namespace {

// The header lines that name the message's addresses: the first seven
// characters of "Return-Path:", "To:", "Apparently-To:", "From:" and the
// first five of "Full-Name:".
bool IsAddressLine(std::string_view line) {
    for (std::string_view head : {"Return-", "To:", "Apparently-To:", "From:", "Full-"})
        if (platform::StartsWithNoCase(line, head)) return true;
    return false;
}

// Where a header line goes, by its kind and the settings.
enum class LineGoes { Text, Control, TextAndControl, Nowhere };

LineGoes HeaderLineGoes(const Settings& s, bool address_line) {
    if (address_line)
        return s.KeepA == HeaderLines::Keep ? LineGoes::TextAndControl : LineGoes::Control;
    switch (s.KeepB) {
        case HeaderLines::Keep: return LineGoes::Text;
        case HeaderLines::Hide: return LineGoes::Control;
        case HeaderLines::Skip: return LineGoes::Nowhere;
    }
    return LineGoes::Nowhere;
}

bool PastSplitPoint(const WorkBuffers& b, const TextBlock& text) {
    std::size_t limit = b.TextBufferSize > kSplitReserve ? b.TextBufferSize - kSplitReserve : 0;
    return text.end - text.start > limit;
}

// A header line is kept in the text only while the text stays below the
// split point, so the empty line, a body line and the continuation line
// always find room after the header.
bool HeaderLineFits(const WorkBuffers& b, const TextBlock& text, const char* line) {
    std::size_t limit = b.TextBufferSize > kSplitReserve ? b.TextBufferSize - kSplitReserve : 0;
    return text.end - text.start + std::strlen(line) + 1 <= limit;
}

// Room for the line whole and the continuation line after it. A body line
// that would not fit so ends its part before it, so that no line is cut at
// the end of a part; a part that holds no line yet takes it all the same.
bool BodyLineFits(const WorkBuffers& b, const TextBlock& text, const char* line) {
    if (text.end == text.start) return true;
    return text.end + std::strlen(line) + 1 + sizeof kContinuedLine + 1 <= b.TextBufferSize;
}

// Whether the next piece may not fit: then its start is worth knowing.
bool NearTheEnd(const WorkBuffers& b, const TextBlock& text) {
    return text.end + kBodyPiece + 1 + sizeof kContinuedLine + 1 > b.TextBufferSize;
}

// The first part: `fresh` also builds the control block and shows progress.
int ReadFirstPart(RunState& run, TossBody* body, const char* path, std::int32_t found,
                  std::optional<std::uint32_t> given_serial, bool fresh) {
    WorkBuffers& b = run.buffers;
    const Settings& s = run.settings;
    StartTextBlock(&b, &body->text);
    if (fresh) StartControlBlock(&b);
    body->firstOffset = 0;
    body->attachment.Clear();

    long long size = 0;
    if (!platform::FileSize(path, &size)) return 0;
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return 0;

    if (fresh) {
        char entry[64 + sizeof s.MyA];
        std::snprintf(entry, sizeof entry, "PID: Tollpost Vers %s ", kVersion);
        AddControlEntry(&b, entry);
        std::uint32_t serial = given_serial ? *given_serial
                                            : static_cast<std::uint32_t>(platform::CurrentTime()) +
                                                  static_cast<std::uint32_t>(found);
        std::snprintf(entry, sizeof entry, "MSGID: %s %lx", s.MyA.c_str(),
                      static_cast<unsigned long>(serial));
        AddControlEntry(&b, entry);
        body->msgid = entry + 7;
        for (const std::string& kludge : body->kludges) AddControlEntry(&b, kludge);
    }

    char line[kBodyPiece + 1];
    long long bytes = 0;
    long shown = 0;
    bool in_header = true;
    bool in_block = false;
    bool at_line_start = true;
    LineGoes goes = LineGoes::Text;  // where the header line at hand goes
    int attachment = 0;
    AttachmentName name;
    std::size_t n;
    for (;;) {
        // Where the piece starts, when it may be the one that ends the part.
        long long line_offset = NearTheEnd(b, body->text) ? platform::StreamOffset(file.get()) : -1;
        if ((n = platform::ReadTextPiece(file.get(), line, sizeof line)) == 0) break;
        bytes += static_cast<long long>(n);
        bool starts_line = at_line_start;
        bool whole = line[n - 1] == '\n';
        at_line_start = whole;
        if (whole) line[--n] = '\0';

        if (fresh && size > 0) {
            long share = static_cast<long>(bytes * 100 / size);
            if (share >= shown + 5 && AtVerbosity(run, 1)) {
                Say(run, 1, "\r%3ld%%", share);
                shown = share;
            }
        }

        if (in_header) {
            if (starts_line && (whole || platform::StreamAtEnd(file.get())) && IsHeaderEnd(line)) {
                // The empty line between the kept header lines and the body.
                AddTextLine(&b, &body->text, "");
                in_header = false;
                continue;
            }
            // The rest of a line longer than a piece goes where its start went.
            if (starts_line) goes = HeaderLineGoes(s, IsAddressLine(line));
            if ((goes == LineGoes::Text || goes == LineGoes::TextAndControl) &&
                HeaderLineFits(b, body->text, line))
                AddTextLine(&b, &body->text, line);
            if (fresh && (goes == LineGoes::Control || goes == LineGoes::TextAndControl))
                AddControlEntry(&b, line);
            continue;
        }

        if (in_block) {
            if (starts_line && std::strncmp(line, "end", 3) == 0) in_block = false;
            continue;
        }
        if (starts_line && whole && IsBeginLine(line) && BeginLineName(line, &name)) {
            body->attachment = name;
            in_block = true;
            attachment = 1;
            continue;
        }
        if (line_offset > 0 && !BodyLineFits(b, body->text, line)) {
            body->firstOffset = line_offset;
            AddTextLine(&b, &body->text, kContinuedLine);
            break;
        }
        AddTextLine(&b, &body->text, line);
        if (PastSplitPoint(b, body->text)) {
            long long next = platform::StreamOffset(file.get());
            if (next > 0 && !platform::StreamAtEnd(file.get())) {
                body->firstOffset = next;
                AddTextLine(&b, &body->text, kContinuedLine);
                break;
            }
        }
    }
    if (fresh) FinishControlBlock(&b);
    if (fresh) Say(run, 1, "\r100%%\r");
    return attachment;
}

}  // namespace

int ReadBody(RunState& run, TossBody* body, const char* path, std::int32_t found,
             std::optional<std::uint32_t> serial) {
    return ReadFirstPart(run, body, path, found, serial, true);
}

void ReadFirstPartAgain(RunState& run, TossBody* body, const char* path) {
    ReadFirstPart(run, body, path, 0, std::nullopt, false);
}

long long ReadNextPart(RunState& run, TossBody* body, const char* path, long long offset) {
    WorkBuffers& b = run.buffers;
    StartTextBlock(&b, &body->text);
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file || !platform::SeekStream(file.get(), offset)) return 0;

    char line[kBodyPiece + 1];
    std::size_t n;
    for (;;) {
        long long line_offset = NearTheEnd(b, body->text) ? platform::StreamOffset(file.get()) : -1;
        if ((n = platform::ReadTextPiece(file.get(), line, sizeof line)) == 0) break;
        if (line[n - 1] == '\n') line[n - 1] = '\0';
        if (line_offset > offset && !BodyLineFits(b, body->text, line)) {
            AddTextLine(&b, &body->text, kContinuedLine);
            return line_offset;
        }
        AddTextLine(&b, &body->text, line);
        if (PastSplitPoint(b, body->text)) {
            long long next = platform::StreamOffset(file.get());
            if (next > 0 && !platform::StreamAtEnd(file.get())) {
                AddTextLine(&b, &body->text, kContinuedLine);
                return next;
            }
        }
    }
    return 0;
}

}  // namespace tollpost
