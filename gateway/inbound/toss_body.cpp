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

// Adds a body line to the part at hand, or ends the part: the offset where
// the next part starts (the continuation line added), or 0 while the part
// goes on. `line_offset` is where the line starts in the file (-1 when not
// known); a line that starts past `after` and does not fit ends the part
// before it, and the part ends after the line that passes the split point
// unless the file ends there.
long long AddBodyLine(WorkBuffers& b, TextBlock* text, const char* line, long long line_offset,
                      long long after, std::FILE* file) {
    if (line_offset > after && !BodyLineFits(b, *text, line)) {
        AddTextLine(&b, text, kContinuedLine);
        return line_offset;
    }
    AddTextLine(&b, text, line);
    if (PastSplitPoint(b, *text)) {
        long long next = platform::StreamOffset(file);
        if (next > 0 && !platform::StreamAtEnd(file)) {
            AddTextLine(&b, text, kContinuedLine);
            return next;
        }
    }
    return 0;
}

// The gateway's own control entries at the start of a fresh control block:
// its PID and the message's MSGID (the serial given, else the time and the
// mail's number).
void AddOwnKludges(RunState& run, std::int32_t found, std::optional<std::uint32_t> given_serial) {
    const Settings& s = run.settings;
    char entry[64 + sizeof s.MyA];
    std::snprintf(entry, sizeof entry, "PID: Tollpost Vers %s ", kVersion);
    AddControlEntry(&run.buffers, entry);
    std::uint32_t serial = given_serial ? *given_serial
                                        : static_cast<std::uint32_t>(platform::CurrentTime()) +
                                              static_cast<std::uint32_t>(found);
    std::snprintf(entry, sizeof entry, "MSGID: %s %lx", s.MyA.c_str(), static_cast<unsigned long>(serial));
    AddControlEntry(&run.buffers, entry);
}

// One reading of the first part, piece by piece: the header lines into the
// text and the control block, the uuencoded attachment passed over (its
// name kept), the body lines up to the split point.
class FirstPartReader {
public:
    FirstPartReader(RunState& run, TossBody* body, std::FILE* file, long long size, bool fresh)
        : run_(run), b_(run.buffers), body_(body), file_(file), size_(size), fresh_(fresh) {}

    // Reads the part; true when it holds an attachment.
    bool Read() {
        char line[kBodyPiece + 1];
        bool at_line_start = true;
        std::size_t n;
        for (;;) {
            // Where the piece starts, when it may be the one that ends the part.
            long long line_offset = NearTheEnd(b_, body_->text) ? platform::StreamOffset(file_) : -1;
            if ((n = platform::ReadTextPiece(file_, line, sizeof line)) == 0) break;
            bytes_ += static_cast<long long>(n);
            bool starts_line = at_line_start;
            bool whole = line[n - 1] == '\n';
            at_line_start = whole;
            if (whole) line[--n] = '\0';

            if (fresh_) ShowProgress();
            if (in_header_) {
                TakeHeaderPiece(line, starts_line, whole);
                continue;
            }
            if (TakeAttachmentPiece(line, starts_line, whole)) continue;
            long long next = AddBodyLine(b_, &body_->text, line, line_offset, 0, file_);
            if (next > 0) {
                body_->first_offset = next;
                break;
            }
        }
        return attachment_;
    }

private:
    // The share of the file read so far, in steps of 5%, at verbosity 1.
    void ShowProgress() {
        if (size_ <= 0) return;
        long share = static_cast<long>(bytes_ * 100 / size_);
        if (share >= shown_ + 5 && AtVerbosity(run_, 1)) {
            Say(run_, 1, "\r%3ld%%", share);
            shown_ = share;
        }
    }

    // A header line goes into the text, the control block (when fresh), both
    // or nowhere, by its kind; the header ends at its empty line.
    void TakeHeaderPiece(const char* line, bool starts_line, bool whole) {
        const Settings& s = run_.settings;
        if (starts_line && (whole || platform::StreamAtEnd(file_)) && IsHeaderEnd(line)) {
            // The empty line between the kept header lines and the body.
            AddTextLine(&b_, &body_->text, "");
            in_header_ = false;
            return;
        }
        // The rest of a line longer than a piece goes where its start went.
        if (starts_line) goes_ = HeaderLineGoes(s, IsAddressLine(line));
        if ((goes_ == LineGoes::Text || goes_ == LineGoes::TextAndControl) &&
            HeaderLineFits(b_, body_->text, line))
            AddTextLine(&b_, &body_->text, line);
        if (fresh_ && (goes_ == LineGoes::Control || goes_ == LineGoes::TextAndControl))
            AddControlEntry(&b_, line);
    }

    // True when the piece belongs to a uuencoded block ("begin" line up to
    // the "end" line): it stays out of the text, and the block's name is the
    // attachment's.
    bool TakeAttachmentPiece(const char* line, bool starts_line, bool whole) {
        if (in_block_) {
            if (starts_line && std::strncmp(line, "end", 3) == 0) in_block_ = false;
            return true;
        }
        if (starts_line && whole && IsBeginLine(line) && BeginLineName(line, &name_)) {
            body_->attachment = name_;
            in_block_ = true;
            attachment_ = true;
            return true;
        }
        return false;
    }

    RunState& run_;
    WorkBuffers& b_;
    TossBody* body_;
    std::FILE* file_;
    long long size_;
    bool fresh_;
    long long bytes_ = 0;  // read so far
    long shown_ = 0;       // the share shown last
    bool in_header_ = true;
    bool in_block_ = false;
    LineGoes goes_ = LineGoes::Text;  // where the header line at hand goes
    bool attachment_ = false;
    AttachmentName name_;
};

// The first part: `fresh` also builds the control block and shows progress.
bool ReadFirstPart(RunState& run, TossBody* body, const char* path, std::int32_t found,
                   std::optional<std::uint32_t> given_serial, bool fresh) {
    WorkBuffers& b = run.buffers;
    StartTextBlock(&b, &body->text);
    if (fresh) StartControlBlock(&b);
    body->first_offset = 0;
    body->attachment.Clear();

    long long size = 0;
    if (!platform::FileSize(path, &size)) return false;
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return false;

    if (fresh) AddOwnKludges(run, found, given_serial);
    bool attachment = FirstPartReader(run, body, file.get(), size, fresh).Read();
    if (fresh) FinishControlBlock(&b);
    if (fresh) Say(run, 1, "\r100%%\r");
    return attachment;
}

}  // namespace

bool ReadBody(RunState& run, TossBody* body, const char* path, std::int32_t found,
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
        long long next = AddBodyLine(b, &body->text, line, line_offset, offset, file.get());
        if (next > 0) return next;
    }
    return 0;
}

}  // namespace tollpost
