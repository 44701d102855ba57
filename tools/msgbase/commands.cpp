// The msgbase tool's commands (see commands.h).
//
// Every command opens the library for its own pass and closes it again; the
// area is found by what exists on disk (a directory is a *.MSG area, a base
// path with .sqd and .sqi files in any case is a Squish area, one with a
// .jhr file a JAM area). A message is
// posted the way a BBS user's mail to the gateway is written: one write
// with the text block closed by a zero byte and total length = text +
// control + 2, under the area lock.
#include "tools/msgbase/commands.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "msgapi/dos_time.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/fixed_text.h"
#include "platform/listing.h"
#include "platform/times.h"
#include "tools/msgbase/fields.h"

namespace msgbase_tool {

namespace {

void Fail(const char* format, const std::string& a) {
    std::fprintf(stderr, format, a.c_str());
}

// Why the library refused, in words for the sysop.
std::string Reason(std::uint16_t error) {
    switch (error) {
        case msgapi::kErrCorrupt: return "the area is damaged";
        case msgapi::kErrNoMemory: return "out of memory";
        case msgapi::kErrNoSpace: return "a write failed";
        case msgapi::kErrNoEntry: return "it does not exist or can't be created";
        case msgapi::kErrNoLock: return "it can't be locked";
        case msgapi::kErrAccess: return "access denied";
        case msgapi::kErrBadMessage: return "the message is damaged";
        case msgapi::kErrTooBig: return "the message is too big";
        default: {
            char text[48];
            std::snprintf(text, sizeof text, "library error %u", static_cast<unsigned>(error));
            return text;
        }
    }
}

// The library for one command: opened with the default zone, closed when
// the command returns.
class Library {
public:
    explicit Library(std::uint16_t default_zone) {
        msgapi::StartupInfo info;
        info.default_zone = default_zone;
        msgapi::OpenApi(info);
    }
    ~Library() { msgapi::CloseApi(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// An open area that closes itself.
class OpenedArea {
public:
    OpenedArea(const std::string& path, std::uint16_t mode, std::uint16_t kind)
        : area_(msgapi::OpenArea(path, mode, kind)) {
        if (!area_) {
            std::string reason = Reason(msgapi::LastError());
            std::fprintf(stderr, "msgbase: can't open area \"%s\": %s\n", path.c_str(),
                         reason.c_str());
        }
    }
    ~OpenedArea() { Close(); }
    // Closes the area now: false when what it held back could not be written.
    bool Close() {
        msgapi::Area* area = area_;
        area_ = nullptr;
        return area == nullptr || msgapi::CloseArea(area) == 0;
    }
    // Closes the area now; a failure is said on standard error and becomes
    // *rc, unless an earlier failure already is.
    void CloseInto(const std::string& path, int* rc) {
        if (Close() || *rc != kExitOk) return;
        std::fprintf(stderr, "msgbase: can't close area \"%s\": %s\n", path.c_str(),
                     Reason(msgapi::LastError()).c_str());
        *rc = kExitFailure;
    }
    // Takes the area's lock; false, said on standard error, when it cannot.
    bool Lock(const std::string& path) {
        if (msgapi::LockArea(area_) == 0) return true;
        Fail("msgbase: can't lock area \"%s\"\n", path);
        return false;
    }
    OpenedArea(const OpenedArea&) = delete;
    OpenedArea& operator=(const OpenedArea&) = delete;
    msgapi::Area* get() const { return area_; }

private:
    msgapi::Area* area_;
};

// Kind 1 for a directory, kind 2 for BASE.sqd and BASE.sqi, kind 8 for
// BASE.jhr (any case), else 0 with the message printed.
std::uint16_t FindArea(const std::string& path) {
    if (platform::IsDirectory(path)) return msgapi::kKindMsg;
    if (platform::PathExists(path + ".sqd") && platform::PathExists(path + ".sqi"))
        return msgapi::kKindSquish;
    if (platform::PathExists(path + ".jhr")) return msgapi::kKindJam;
    Fail("msgbase: no message area \"%s\": neither a directory nor a Squish base "
         "with .sqd and .sqi files nor a JAM base with a .jhr file\n",
         path);
    return 0;
}

// The highest number, or false with the message printed for a damaged area.
bool Highest(msgapi::Area* area, const std::string& path, std::uint32_t* highest) {
    *highest = msgapi::HighestNumber(area);
    if (*highest != msgapi::kFailed) return true;
    Fail("msgbase: area \"%s\" is damaged\n", path);
    return false;
}

// Names and texts of the area as the terminal shows them (see TextOutput).
std::string Shown(std::string_view bytes, const TextOutput& output) {
    std::string out;
    if (output.raw || !platform::ConvertText(bytes, output.area_charset, output.terminal_charset, &out))
        out.assign(bytes);
    return out;
}

// A text field of the header, converted, with control bytes shown.
std::string ShownField(const char* field, std::size_t width, const TextOutput& output) {
    return Printable(Shown(platform::FieldView(field, width), output));
}

// One header field: its label in a column of 13, then the value; an empty
// value leaves no trailing blanks.
void PrintLine(const char* label, const std::string& value) {
    if (value.empty()) std::printf("%s\n", label);
    else std::printf("%-13s%s\n", label, value.c_str());
}

std::string Number(std::uint32_t value) { return std::to_string(value); }

// The control block, one entry a line, its 0x01 shown as "^A".
void PrintControl(std::string_view block, const TextOutput& output) {
    while (!block.empty()) {
        bool entry = block.front() == '\x01';
        if (entry) block.remove_prefix(1);
        std::size_t end = block.find('\x01');
        std::printf("%s%s\n", entry ? "^A" : "",
                    Printable(Shown(block.substr(0, end), output)).c_str());
        if (end == std::string_view::npos) break;
        block.remove_prefix(end);
    }
}

// The text block with each carriage return shown as a line end, converted;
// the output always ends with a line end.
void PrintText(std::string_view text, const TextOutput& output) {
    std::string lines(text);
    for (char& c : lines)
        if (c == '\r') c = '\n';
    std::string out = Shown(lines, output);
    if (!out.empty() && out.back() != '\n') out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// The bytes up to the first zero within the first count bytes.
std::string_view UpToZero(const std::vector<char>& bytes, std::size_t count) {
    std::string_view view(bytes.data(), count < bytes.size() ? count : bytes.size());
    return view.substr(0, view.find('\0'));
}

// Standard input as a text block, stored as given but for its line ends:
// a line feed, or a carriage return and line feed, becomes one carriage
// return; a last line without a line end gets none. A zero byte follows.
bool ReadTextBlock(std::string* block) {
    std::string input;
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, stdin)) > 0) input.append(piece, n);
    if (std::ferror(stdin)) {
        std::fputs("msgbase: can't read the text from standard input\n", stderr);
        return false;
    }
    if (input.find('\0') != std::string::npos) {
        std::fputs("msgbase: the text holds a zero byte\n", stderr);
        return false;
    }
    block->clear();
    block->reserve(input.size() + 1);
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != '\n') block->push_back(input[i]);
        else if (i == 0 || input[i - 1] != '\r') block->push_back('\r');
        // else: the carriage return before it already ends the line
    }
    block->push_back('\0');
    return true;
}

// An existing area opened for reading (list, show), with the library open
// around it and its highest number read; each step reports its own failure.
struct ExistingArea {
    std::optional<Library> library;
    std::optional<OpenedArea> opened;
    std::uint32_t highest = 0;

    bool Open(const std::string& path) {
        std::uint16_t kind = FindArea(path);
        if (!kind) return false;
        library.emplace(1);
        opened.emplace(path, msgapi::kAreaNormal, kind);
        return opened->get() && Highest(opened->get(), path, &highest);
    }
    msgapi::Area* get() const { return opened->get(); }
};

}  // namespace

int CreateArea(const std::string& path, std::uint16_t kind) {
    if (kind == msgapi::kKindSquish) {
        if (platform::PathExists(path + ".sqd") || platform::PathExists(path + ".sqi")) {
            Fail("msgbase: area \"%s\" already exists\n", path);
            return kExitFailure;
        }
    } else if (kind == msgapi::kKindJam) {
        // A .jlr left of an earlier area stays as it is; the area's own
        // three files must not exist yet.
        if (platform::PathExists(path + ".jhr") || platform::PathExists(path + ".jdt") ||
            platform::PathExists(path + ".jdx")) {
            Fail("msgbase: area \"%s\" already exists\n", path);
            return kExitFailure;
        }
    } else if (platform::PathExists(path)) {
        if (!platform::IsDirectory(path)) {
            Fail("msgbase: \"%s\" exists and is not a directory\n", path);
            return kExitFailure;
        }
        if (!platform::ListFiles(path, "*.msg").empty()) {
            Fail("msgbase: area \"%s\" already holds messages\n", path);
            return kExitFailure;
        }
    }
    const bool folder_was_there = kind == msgapi::kKindMsg && platform::PathExists(path);
    Library library(1);
    OpenedArea area(path, msgapi::kAreaCreateIfMissing, kind);
    if (!area.get()) return kExitFailure;
    int rc = kExitOk;
    area.CloseInto(path, &rc);
    if (rc != kExitOk) return rc;
    if (kind == msgapi::kKindSquish)
        std::printf("Created Squish area \"%s\": %s.sqd and %s.sqi\n", path.c_str(), path.c_str(),
                    path.c_str());
    else if (kind == msgapi::kKindJam)
        std::printf("Created JAM area \"%s\": %s.jhr, %s.jdt and %s.jdx\n", path.c_str(), path.c_str(),
                    path.c_str(), path.c_str());
    else if (folder_was_there)
        std::printf("Made the empty folder \"%s\" a *.MSG area\n", path.c_str());
    else
        std::printf("Created *.MSG area \"%s\": a folder for its messages\n", path.c_str());
    return kExitOk;
}

int ListArea(const std::string& path, const TextOutput& output) {
    ExistingArea area;
    if (!area.Open(path)) return kExitFailure;

    // The library hands out the messages in order, passing over the gaps
    // between *.MSG files, however far apart the numbers are.
    int rc = kExitOk;
    std::uint32_t previous = 0;
    while (true) {
        msgapi::Message* message = msgapi::OpenMessage(area.get(), msgapi::kMsgRead, msgapi::kMsgNext);
        if (!message) {
            std::uint16_t error = msgapi::LastError();
            if (error == msgapi::kErrNoEntry) break;  // past the last message
            // The library stays on the message before, so the walk can't
            // step over this one: the rest of the area is not listed.
            if (previous == 0)
                std::fprintf(stderr, "msgbase: the first message can't be opened: %s\n",
                             Reason(error).c_str());
            else
                std::fprintf(stderr, "msgbase: the message after %u can't be opened: %s\n",
                             previous, Reason(error).c_str());
            rc = kExitFailure;
            break;
        }
        std::uint32_t number = msgapi::CurrentNumber(area.get());
        msgapi::Header header;
        bool read = number > previous && msgapi::ReadMessage(message, &header, 0, 0, nullptr, 0,
                                                            nullptr) != msgapi::kFailed;
        std::uint16_t error = msgapi::LastError();
        msgapi::CloseMessage(message);
        if (number <= previous) {
            // A walk that does not move on would never end.
            std::fprintf(stderr, "msgbase: area \"%s\" is damaged\n", path.c_str());
            return kExitFailure;
        }
        previous = number;
        if (!read) {
            std::fprintf(stderr, "msgbase: message %u can't be read: %s\n", number,
                         Reason(error).c_str());
            rc = kExitFailure;
            continue;
        }
        std::printf("%u %s \"%s\" \"%s\" \"%s\" %s\n", number,
                    FormatAttributes(header.attr).c_str(),
                    ShownField(header.from, sizeof header.from, output).c_str(),
                    ShownField(header.to, sizeof header.to, output).c_str(),
                    ShownField(header.subject, sizeof header.subject, output).c_str(),
                    FormatStamp(header.written).c_str());
    }
    return rc;
}

int ShowMessage(const std::string& path, std::uint32_t number, const TextOutput& output) {
    ExistingArea area;
    if (!area.Open(path)) return kExitFailure;
    const std::uint32_t highest = area.highest;

    msgapi::Message* message =
        number <= highest ? msgapi::OpenMessage(area.get(), msgapi::kMsgRead, number) : nullptr;
    if (!message) {
        std::uint16_t error = number <= highest ? msgapi::LastError() : msgapi::kErrNoEntry;
        if (error == msgapi::kErrNoEntry)
            std::fprintf(stderr, "msgbase: no message %u in area \"%s\"\n", number, path.c_str());
        else
            std::fprintf(stderr, "msgbase: message %u can't be opened: %s\n", number,
                         Reason(error).c_str());
        return kExitFailure;
    }

    std::uint32_t text_length = msgapi::TextLength(message);
    std::uint32_t control_length = msgapi::ControlLength(message);
    if (text_length == msgapi::kFailed) text_length = 0;
    if (control_length == msgapi::kFailed) control_length = 0;
    std::vector<char> text(static_cast<std::size_t>(text_length) + 1, '\0');
    std::vector<char> control(static_cast<std::size_t>(control_length) + 1, '\0');
    msgapi::Header header;
    std::uint32_t got = msgapi::ReadMessage(message, &header, 0, text_length, text.data(),
                                            control_length, control.data());
    std::uint16_t error = msgapi::LastError();
    msgapi::CloseMessage(message);
    if (got == msgapi::kFailed) {
        std::fprintf(stderr, "msgbase: message %u can't be read: %s\n", number,
                     Reason(error).c_str());
        return kExitFailure;
    }

    std::string replies;
    for (std::uint32_t reply : header.replies) {
        if (!replies.empty()) replies += ' ';
        replies += Number(reply);
    }
    PrintLine("Number:", Number(number));
    PrintLine("Attributes:", FormatAttributes(header.attr));
    PrintLine("From:", ShownField(header.from, sizeof header.from, output));
    PrintLine("To:", ShownField(header.to, sizeof header.to, output));
    PrintLine("Subject:", ShownField(header.subject, sizeof header.subject, output));
    PrintLine("Origin:", FormatAddress(header.orig));
    PrintLine("Destination:", FormatAddress(header.dest));
    PrintLine("Written:", FormatStamp(header.written));
    PrintLine("Arrived:", FormatStamp(header.arrived));
    PrintLine("UTC offset:", std::to_string(header.utc_offset));
    PrintLine("Reply to:", Number(header.reply_to));
    PrintLine("Replies:", replies);
    PrintLine("Unique id:", Number(header.unique_id));
    PrintLine("Text date:", Printable(platform::FieldView(header.ftsc_date, sizeof header.ftsc_date)));
    std::puts("Control:");
    PrintControl(UpToZero(control, control_length), output);
    std::puts("Text:");
    PrintText(UpToZero(text, got < text_length ? got : text_length), output);
    return kExitOk;
}

int PostMessage(const std::string& path, const PostRequest& request) {
    std::uint16_t kind = FindArea(path);
    if (!kind) return kExitFailure;
    std::string text;
    if (!ReadTextBlock(&text)) return kExitFailure;

    std::tm now = platform::LocalTime(platform::CurrentTime());
    msgapi::Header header;
    header.attr = request.attr;
    platform::CopyField(header.from, sizeof header.from, request.from);
    platform::CopyField(header.to, sizeof header.to, request.to);
    platform::CopyField(header.subject, sizeof header.subject, request.subject);
    header.orig = request.orig;
    header.dest = request.dest;
    header.written = msgapi::PackStamp(now);
    msgapi::FormatTextDate(now, header.ftsc_date);

    std::uint16_t zone = request.has_orig && request.orig.zone ? request.orig.zone : 1;
    Library library(zone);
    OpenedArea area(path, msgapi::kAreaNormal, kind);
    if (!area.get() || !area.Lock(path)) return kExitFailure;

    int rc = kExitOk;
    std::uint32_t text_length = static_cast<std::uint32_t>(text.size());
    std::uint32_t control_length = 0;  // a user's mail carries no control lines
    msgapi::Message* message = msgapi::OpenMessage(area.get(), msgapi::kMsgCreate, 0);
    if (!message) {
        std::fprintf(stderr, "msgbase: can't create a message in area \"%s\": %s\n", path.c_str(),
                     Reason(msgapi::LastError()).c_str());
        rc = kExitFailure;
    } else {
        if (msgapi::WriteMessage(message, false, &header, text.data(), text_length,
                                 text_length + control_length + 2, control_length,
                                 nullptr) != 0) {
            std::fprintf(stderr, "msgbase: can't write the message into area \"%s\": %s\n",
                         path.c_str(), Reason(msgapi::LastError()).c_str());
            rc = kExitFailure;
        }
        if (msgapi::CloseMessage(message) != 0 && rc == kExitOk) {
            std::fprintf(stderr, "msgbase: can't close the message in area \"%s\": %s\n",
                         path.c_str(), Reason(msgapi::LastError()).c_str());
            rc = kExitFailure;
        }
    }
    std::uint32_t number = msgapi::HighestNumber(area.get());
    // The area keeps what a lock session wrote back until the lock is
    // released and the area closed; a failure there means the message is
    // not in the area.
    if (msgapi::UnlockArea(area.get()) != 0 && rc == kExitOk) {
        std::fprintf(stderr, "msgbase: can't write the message into area \"%s\": %s\n",
                     path.c_str(), Reason(msgapi::LastError()).c_str());
        rc = kExitFailure;
    }
    area.CloseInto(path, &rc);
    if (rc == kExitOk) std::printf("Posted message %u\n", number);
    return rc;
}

int KillAreaMessage(const std::string& path, std::uint32_t number) {
    std::uint16_t kind = FindArea(path);
    if (!kind) return kExitFailure;
    Library library(1);
    OpenedArea area(path, msgapi::kAreaNormal, kind);
    if (!area.get() || !area.Lock(path)) return kExitFailure;

    // Under the lock: the message is there (a gap between *.MSG files, or
    // a number past the last, is no message), then it goes.
    int rc = kExitOk;
    std::uint32_t highest = 0;
    if (!Highest(area.get(), path, &highest)) {
        rc = kExitFailure;
    } else {
        msgapi::Message* message =
            number <= highest ? msgapi::OpenMessage(area.get(), msgapi::kMsgRead, number) : nullptr;
        std::uint16_t error = number <= highest ? msgapi::LastError() : msgapi::kErrNoEntry;
        if (message) msgapi::CloseMessage(message);
        if (!message && error == msgapi::kErrNoEntry) {
            std::fprintf(stderr, "msgbase: no message %u in area \"%s\"\n", number, path.c_str());
            rc = kExitFailure;
        } else if (!message) {
            std::fprintf(stderr, "msgbase: message %u can't be opened: %s\n", number,
                         Reason(error).c_str());
            rc = kExitFailure;
        } else if (msgapi::KillMessage(area.get(), number) != 0) {
            std::fprintf(stderr, "msgbase: can't delete message %u from area \"%s\": %s\n", number,
                         path.c_str(), Reason(msgapi::LastError()).c_str());
            rc = kExitFailure;
        }
    }
    // What the lock session changed is written when the lock is released
    // and the area closed; a failure there leaves the message in the area.
    if (msgapi::UnlockArea(area.get()) != 0 && rc == kExitOk) {
        std::fprintf(stderr, "msgbase: can't delete message %u from area \"%s\": %s\n", number,
                     path.c_str(), Reason(msgapi::LastError()).c_str());
        rc = kExitFailure;
    }
    area.CloseInto(path, &rc);
    if (rc != kExitOk) return rc;
    // Squish and JAM number the messages of the index in turn; a *.MSG
    // area's numbers are its file names.
    if (kind == msgapi::kKindSquish || kind == msgapi::kKindJam)
        std::printf("Killed message %u; the messages after it are numbered one lower now\n", number);
    else
        std::printf("Killed message %u\n", number);
    return kExitOk;
}

}  // namespace msgbase_tool
