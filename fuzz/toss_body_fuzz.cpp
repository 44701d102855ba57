// Fuzz target for the toss's body reader: the input is an inbox file read
// as the toss reads it. Its header goes through ReadHeader; with MIME
// decoding on, DecodeMimeMail makes the decoded copy the body is read from
// and FinishMimeMail saves or drops the parts it took out; the body goes
// through ReadBody into the first part's text and control blocks, then part
// after part through ReadNextPart, then its first part again. The first
// byte picks the settings: a text buffer of 700 bytes (a whole piece and the
// reserve) up to its full size, so that small inputs are split into parts
// too; KeepA/HideA; KeepB/HideB/SkipB; MIME decoding on or off; whether a
// user was delivered to; the BBS side's character set.
//
// Checks: both blocks stay inside their buffers and end in their zero byte,
// every part starts further into the file than the one before (the series
// ends), a part that is not the last ends with the continuation line, the
// attachment name is a bare name, reading the first part again gives the
// same text, and the MIME parts land in FileA under the names reported (only
// when a user was delivered to), with nothing left in TempDir but the
// decoded copy, which the next mail reuses.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/gateway_fuzz.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/inbound/toss_body.h"
#include "gateway/msgbase/message_blocks.h"

namespace {

constexpr std::size_t kTextSizes[] = {700, 1500, 4096, 0};

void CheckText(const tollpost::RunState& run, const tollpost::TextBlock& text, std::uint32_t part) {
    const tollpost::WorkBuffers& b = run.buffers;
    if (text.start > text.end || text.end >= b.TextBufferSize) fuzz::Fail("text block bounds", part);
    if (b.TextBuffer[text.end] != '\0') fuzz::Fail("text block without its zero byte", part);
    if (tollpost::TextBlockLength(text) != text.end - text.start + 1) fuzz::Fail("text length", part);
}

void CheckControl(const tollpost::RunState& run) {
    const tollpost::WorkBuffers& b = run.buffers;
    if (b.ControlStart > b.ControlEnd || b.ControlEnd >= b.ControlBufferSize)
        fuzz::Fail("control block bounds", 0);
    if (b.ControlBuffer[b.ControlEnd] != '\0') fuzz::Fail("control block without its zero byte", 0);
    if (b.ControlBuffer[b.ControlStart] != '\x01') fuzz::Fail("control block without PID", 0);
}

bool EndsWithContinued(const tollpost::RunState& run, const tollpost::TextBlock& text) {
    std::string want = std::string(tollpost::kContinuedLine) + "\r";
    std::size_t length = text.end - text.start;
    return length >= want.size() &&
           std::memcmp(run.buffers.TextBuffer + text.end - want.size(), want.data(), want.size()) == 0;
}

// The body of the file at `path`, part after part, and its first part again.
void ReadParts(tollpost::RunState& run, const std::string& path, std::uint8_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fuzz::Fail("the body's file is gone", 0);
    long long size = st.st_size;

    tollpost::TossBody body;
    bool attached = tollpost::ReadBody(run, &body, path.c_str(), static_cast<std::int32_t>(mode));
    CheckText(run, body.text, 1);
    CheckControl(run);
    if (attached && body.attachment.view().empty()) fuzz::Fail("an attachment without a name", 1);
    if (body.attachment.view().find_first_of("/\\") != std::string_view::npos)
        fuzz::Fail("an attachment name with a folder", 1);
    std::string first(run.buffers.TextBuffer + body.text.start, body.text.end - body.text.start);

    long long offset = body.first_offset;
    if (offset < 0 || offset > size) fuzz::Fail("first offset", 1);
    if (offset != 0 && !EndsWithContinued(run, body.text)) fuzz::Fail("part 1 not continued", 1);
    std::uint32_t part = 1;
    while (offset != 0) {
        ++part;
        long long next = tollpost::ReadNextPart(run, &body, path.c_str(), offset);
        CheckText(run, body.text, part);
        if (next != 0 && (next <= offset || next > size)) fuzz::Fail("a part that does not move on", part);
        if (next != 0 && !EndsWithContinued(run, body.text)) fuzz::Fail("part not continued", part);
        offset = next;
    }

    tollpost::ReadFirstPartAgain(run, &body, path.c_str());
    CheckText(run, body.text, 1);
    if (std::string(run.buffers.TextBuffer + body.text.start, body.text.end - body.text.start) != first)
        fuzz::Fail("the first part read again differs", 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    ++data;
    --size;

    fuzz::FuzzRun fuzz_run(kTextSizes[mode & 3]);
    tollpost::RunState& run = fuzz_run.run;
    tollpost::Settings& s = run.settings;
    s.KeepA = (mode & 4) ? tollpost::HeaderLines::Hide : tollpost::HeaderLines::Keep;
    const tollpost::HeaderLines kinds[] = {tollpost::HeaderLines::Keep, tollpost::HeaderLines::Hide,
                                           tollpost::HeaderLines::Skip, tollpost::HeaderLines::Keep};
    s.KeepB = kinds[(mode >> 3) & 3];
    s.Mime = (mode & 0x20) != 0;
    int delivered = (mode & 0x40) ? 1 : 0;
    s.Charset.Assign((mode & 0x80) ? "UTF-8" : "CP437");
    std::string files = fuzz::Folder("files");
    fuzz::EmptyDir(files);

    std::string inbox_path = fuzz::InputFile(fuzz::Folder("inbox"), "mail.txt", data, size);
    std::set<std::string> saved;
    {
        tollpost::InboundHeader header;
        if (tollpost::ReadHeader(run, &header, inbox_path.c_str()) != 0) fuzz::Fail("ReadHeader", 0);
        tollpost::MimeMail mime;
        std::string path = inbox_path;
        if (s.Mime) path = tollpost::DecodeMimeMail(run, &header, inbox_path.c_str(), &mime);
        ReadParts(run, path, mode);
        tollpost::AddMimeControl(run, mime);
        CheckControl(run);
        for (const tollpost::MimeFile& f : mime.files) saved.insert(f.name);
        tollpost::FinishMimeMail(run, &mime, delivered);
    }
    for (const std::string& name : fuzz::NamesIn(files)) {
        if (!delivered || saved.count(name) == 0) fuzz::FailText("FileA holds " + name);
    }
    for (const std::string& name : fuzz::NamesIn(fuzz::Folder("temp")))
        if (name != tollpost::kMimeCopyName) fuzz::FailText("a file left in TempDir: " + name);
    fuzz::ExpectOnlyFolders({"inbox", "queue", "files", "temp"});
    return 0;
}
