// Attachment decoding (see attachment.h). Owns nothing beyond one call: the
// inbox file is opened, searched and closed within ExtractAttachment, and
// the attachment file exists under its final name only once it is whole.
#include "gateway/inbound/attachment.h"

#include <cstring>
#include <string>

#include "gateway/common/console.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text_stream.h"

namespace tollpost {

namespace {

unsigned Sextet(char c) {
    return (static_cast<unsigned char>(c) - 32u) & 63u;
}

// Decoded bytes gather here and go to the output file in large writes.
struct DecodedBytes {
    explicit DecodedBytes(platform::DurableFile* out) : output(out) {}
    platform::DurableFile* output;
    unsigned char bytes[4096] = {};
    std::size_t used = 0;

    // Room for n more bytes and the up to two bytes a last group of four
    // characters gives beyond them; the room starts at bytes + used.
    unsigned char* Reserve(std::size_t n) {
        if (used + n + 2 > sizeof bytes) Flush();
        return bytes + used;
    }
    void Flush() {
        if (used) output->Write(bytes, used);  // a failure stays with the file until its commit
        used = 0;
    }
};

// Passes over the rest of a line whose first piece did not hold it all.
void SkipRestOfLine(std::FILE* input) {
    char rest[kEncodedPiece + 1];
    std::size_t n;
    while ((n = platform::ReadTextPiece(input, rest, sizeof rest)) > 0)
        if (rest[n - 1] == '\n') return;
}

}  // namespace

void DecodeQuad(const char in[4], unsigned char out[3]) {
    unsigned a = Sextet(in[0]), b = Sextet(in[1]), c = Sextet(in[2]), d = Sextet(in[3]);
    out[0] = static_cast<unsigned char>((a << 2) | (b >> 4));
    out[1] = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
    out[2] = static_cast<unsigned char>(((c & 0x03) << 6) | d);
}

bool UUDecode(std::FILE* input, platform::DurableFile* output) {
    DecodedBytes sink(output);
    char line[kEncodedPiece + 1];
    for (;;) {
        std::size_t n = platform::ReadTextPiece(input, line, sizeof line);
        if (n == 0) {
            sink.Flush();
            return false;
        }
        bool whole = line[n - 1] == '\n';
        if (whole) line[--n] = '\0';
        if (!whole && !platform::StreamAtEnd(input)) SkipRestOfLine(input);
        if (std::strncmp(line, "end", 3) == 0) break;
        if (n == 0) continue;  // an empty line carries no bytes

        // The length character says how many bytes the line gives; the
        // groups after it are read as far as they go, a character missing
        // from a short line (trailing blanks lost in transport) counts as a
        // blank, and a zero byte ends the characters of the line.
        std::size_t count = Sextet(line[0]);
        std::size_t chars = std::strlen(line);
        unsigned char* out = sink.Reserve(count);
        for (std::size_t at = 1, produced = 0; produced < count; at += 4, produced += 3) {
            if (at + 4 <= chars) {
                DecodeQuad(line + at, out + produced);
            } else {
                char quad[4];
                for (std::size_t k = 0; k < 4; ++k) quad[k] = at + k < chars ? line[at + k] : ' ';
                DecodeQuad(quad, out + produced);
            }
        }
        sink.used += count;  // a last group's bytes beyond the count are not kept
    }
    sink.Flush();
    return true;
}

bool DecodeAttachment(RunState& run, const char* path, AttachmentName* name,
                      platform::DurableFile* output) {
    platform::Stream input = platform::OpenStream(path, "r");
    if (!input) return false;

    // The begin line is looked for as the body reader looks for it: a whole
    // line in the body, after the header's end.
    char line[kAttachmentPiece + 1];
    bool at_line_start = true;
    bool in_header = true;
    bool found = false;
    std::size_t n;
    while ((n = platform::ReadTextPiece(input.get(), line, sizeof line)) > 0) {
        bool starts_line = at_line_start;
        bool whole = line[n - 1] == '\n';
        at_line_start = whole;
        if (!starts_line) continue;
        // Only a line that the body reader holds in one piece is tested.
        bool fits = n <= kBodyPiece;
        if (whole) line[--n] = '\0';
        if (in_header) {
            if (fits && (whole || platform::StreamAtEnd(input.get())) && IsHeaderEnd(line))
                in_header = false;
            continue;
        }
        if (fits && whole && BeginLineName(line, name)) {
            found = true;
            break;
        }
    }
    if (!found) return true;

    Say(run, 1, "UUDecoding...");
    std::string out_path = platform::WithTrailingSeparator(run.settings.FileA.view());
    out_path += name->view();

    // A folder under the name would refuse the rename only after the
    // messages were written.
    if (platform::IsDirectory(out_path) || !output->Open(out_path)) {
        Warn(run, "Can't Open Attach File \"%s\"\n", out_path.c_str());
        output->Abandon();
        return false;
    }
    if (!UUDecode(input.get(), output)) Warn(run, "UUDECODE: File too short\n");
    // The bytes are written now, so that a full disk shows before any
    // message; they are flushed with the commit (at the end of the session,
    // with the other files of the session, in the toss).
    if (!output->Write("", 0)) {
        Warn(run, "Can't Write Attach File \"%s\"\n", out_path.c_str());
        output->Abandon();
        return false;
    }
    return true;
}

bool CommitAttachment(RunState& run, platform::DurableFile* output, platform::FolderFlushes* later) {
    if (!output->is_open()) return true;
    std::string final_path = output->host_path();
    if (output->Commit(later)) return true;
    Warn(run, "Can't Write Attach File \"%s\"\n", final_path.c_str());
    return false;
}

bool ExtractAttachment(RunState& run, const char* path, AttachmentName* name) {
    platform::DurableFile output;
    return DecodeAttachment(run, path, name, &output) && CommitAttachment(run, &output);
}

}  // namespace tollpost
