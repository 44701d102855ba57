// msgbase: the sysop's tool for the message areas that tollpost serves.
//
// It makes empty areas, lists and shows their messages (in the terminal's
// character set), posts a message the way a BBS user's mail to the gateway
// is written and deletes one, all through the message-base library. This
// file reads the command line; bad use prints what is wrong and exits with
// 2, a failure of a command exits with 1.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <langinfo.h>

#include "msgapi/fido_address.h"
#include "platform/charset.h"
#include "tools/msgbase/commands.h"
#include "tools/msgbase/fields.h"

namespace {

using namespace msgbase_tool;

constexpr char kUsage[] =
    "usage: msgbase create squish BASEPATH\n"
    "       msgbase create jam BASEPATH\n"
    "       msgbase create msg DIR\n"
    "       msgbase list [--charset NAME | --raw] AREA\n"
    "       msgbase show [--charset NAME | --raw] AREA NUMBER\n"
    "       msgbase post AREA --from NAME --to NAME --subject TEXT\n"
    "                    [--orig Z:N/F.P] [--dest Z:N/F.P] [--attr NAME,NAME...]\n"
    "       msgbase kill AREA NUMBER\n"
    "       msgbase help   (or -?)\n"
    "\n"
    "create squish  makes an empty Squish area, BASEPATH.sqd and BASEPATH.sqi.\n"
    "create jam     makes an empty JAM area, BASEPATH.jhr, BASEPATH.jdt and\n"
    "               BASEPATH.jdx (the BBS keeps its own BASEPATH.jlr).\n"
    "create msg     makes an empty *.MSG area, the directory DIR.\n"
    "list           prints one line per message: number, attributes, \"from\",\n"
    "               \"to\", \"subject\" and the date written.\n"
    "show           prints the message's header fields, its control lines\n"
    "               (each beginning with ^A) and its text.\n"
    "post           appends a message whose text is read from standard input,\n"
    "               written now; each line end (LF or CR LF) becomes a CR and\n"
    "               nothing is added after a last line without one; names\n"
    "               longer than their fields (36, 36 and 72 characters) are\n"
    "               cut to fit.\n"
    "kill           deletes the message under the area's lock: a Squish\n"
    "               message's room goes to the area's free list for later\n"
    "               messages and the numbers after it move down by one; a\n"
    "               *.MSG message's file is removed.\n"
    "\n"
    "list and show convert names and texts from the area's character set,\n"
    "CP437 unless --charset names another (any name iconv knows: CP866,\n"
    "LATIN-1, UTF-8, ...), into the terminal's (the locale's, LC_ALL, LC_CTYPE\n"
    "or LANG); a character the terminal's set lacks becomes a close ASCII form\n"
    "or \"?\". --raw prints the bytes as they are.\n"
    "\n"
    "AREA is a *.MSG directory or the base path of a Squish or JAM area\n"
    "without its extension, found in any case; a JAM area keeps names of up\n"
    "to 35 characters, subjects of up to 71, and neither unique ids nor the\n"
    "audit, update and scanned bits. The library's default zone is the zone\n"
    "of --orig, else 1. Attribute names: private, crash, received, sent,\n"
    "file, transit, orphan, kill, local, hold, freq, rrq, receipt, audit,\n"
    "update, scanned. list and show also name \"uid\" (the unique id is\n"
    "valid), give other bits as one hexadecimal number and \"-\" for none;\n"
    "dates read YYYY-MM-DD HH:MM:SS, \"none\" when unset. Paths are at most\n"
    "255 characters.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 bad use.\n";

int BadUse(const std::string& what) {
    std::fprintf(stderr, "msgbase: %s\nRun \"msgbase help\" for the usage.\n", what.c_str());
    return kExitUsage;
}

bool PathTooLong(const std::string& path) { return path.size() > kMaxAreaPath; }

int TooLong() {
    return BadUse("path longer than " + std::to_string(kMaxAreaPath) + " characters");
}

// A message number: decimal digits, 1 or more, that fits 32 bits below the
// library's special numbers.
bool ParseMessageNumber(std::string_view text, std::uint32_t* number) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n >= msgapi::kMsgNext) return false;
    *number = static_cast<std::uint32_t>(n);
    return true;
}

int Create(const std::vector<std::string>& args) {
    if (args.size() != 3) return BadUse("create takes a kind (squish, jam or msg) and a path");
    std::uint16_t kind;
    if (args[1] == "squish") kind = msgapi::kKindSquish;
    else if (args[1] == "jam") kind = msgapi::kKindJam;
    else if (args[1] == "msg") kind = msgapi::kKindMsg;
    else return BadUse("unknown area kind \"" + args[1] + "\" (squish, jam or msg)");
    if (args[2].empty()) return BadUse("empty path");
    if (PathTooLong(args[2])) return TooLong();
    return CreateArea(args[2], kind);
}

// The terminal's character set: the locale's, as the environment sets it.
std::string TerminalCharset() {
    std::string name;
    if (std::setlocale(LC_CTYPE, "")) name = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");  // nothing else of the tool depends on the locale
    return name;
}

// list and show: the options --raw and --charset NAME (anywhere after the
// command) into *output, the rest into *rest. kExitOk, or kExitUsage with
// the message printed.
int ReadOutputOptions(const std::vector<std::string>& args, TextOutput* output,
                      std::vector<std::string>* rest) {
    bool has_charset = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--raw") {
            if (output->raw) return BadUse("option --raw given twice");
            output->raw = true;
        } else if (args[i] == "--charset") {
            if (has_charset) return BadUse("option --charset given twice");
            if (i + 1 >= args.size()) return BadUse("option --charset needs a value");
            has_charset = true;
            output->area_charset = args[++i];
            if (!platform::CharsetKnown(output->area_charset))
                return BadUse("unknown character set \"" + output->area_charset + "\"");
        } else {
            rest->push_back(args[i]);
        }
    }
    if (output->raw && has_charset) return BadUse("--raw and --charset exclude each other");
    if (!output->raw) {
        output->terminal_charset = TerminalCharset();
        // A terminal set that iconv does not know, or the area's own: the
        // bytes as they are.
        if (!platform::CharsetKnown(output->terminal_charset) ||
            platform::SameCharset(output->area_charset, output->terminal_charset))
            output->raw = true;
    }
    return kExitOk;
}

int Post(const std::vector<std::string>& args) {
    if (args.size() < 2) return BadUse("post takes an area and its options");
    PostRequest request;
    bool has_from = false, has_to = false, has_subject = false, has_dest = false,
         has_attr = false;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) return BadUse("option " + option + " needs a value");
        const std::string& value = args[i + 1];
        bool* seen;
        if (option == "--from") {
            seen = &has_from;
            request.from = value;
        } else if (option == "--to") {
            seen = &has_to;
            request.to = value;
        } else if (option == "--subject") {
            seen = &has_subject;
            request.subject = value;
        } else if (option == "--orig" || option == "--dest") {
            msgapi::Address* address = option == "--orig" ? &request.orig : &request.dest;
            seen = option == "--orig" ? &request.has_orig : &has_dest;
            if (!msgapi::ParseAddress(value, address))
                return BadUse("bad address \"" + value + "\" for " + option + " (Z:N/F.P)");
        } else if (option == "--attr") {
            seen = &has_attr;
            std::string bad;
            if (!ParseAttributes(value, &request.attr, &bad))
                return BadUse("unknown attribute \"" + bad + "\"");
        } else {
            return BadUse("unknown option \"" + option + "\"");
        }
        if (*seen) return BadUse("option " + option + " given twice");
        *seen = true;
    }
    if (!has_from) return BadUse("post needs --from");
    if (!has_to) return BadUse("post needs --to");
    if (!has_subject) return BadUse("post needs --subject");
    if (PathTooLong(args[1])) return TooLong();
    return PostMessage(args[1], request);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h" ||
        command == "-?") {
        if (args.size() != 1) return BadUse("help takes no arguments");
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "create") return Create(args);
    if (command == "post") return Post(args);
    if (command == "list" || command == "show") {
        TextOutput output;
        std::vector<std::string> rest;
        if (int rc = ReadOutputOptions(args, &output, &rest); rc != kExitOk) return rc;
        if (command == "list") {
            if (rest.size() != 1) return BadUse("list takes one area");
            if (PathTooLong(rest[0])) return TooLong();
            return ListArea(rest[0], output);
        }
        if (rest.size() != 2) return BadUse("show takes an area and a message number");
        std::uint32_t number;
        if (!ParseMessageNumber(rest[1], &number))
            return BadUse("bad message number \"" + rest[1] + "\"");
        if (PathTooLong(rest[0])) return TooLong();
        return ShowMessage(rest[0], number, output);
    }
    if (command == "kill") {
        if (args.size() != 3) return BadUse("kill takes an area and a message number");
        std::uint32_t number;
        if (!ParseMessageNumber(args[2], &number))
            return BadUse("bad message number \"" + args[2] + "\"");
        if (PathTooLong(args[1])) return TooLong();
        return KillAreaMessage(args[1], number);
    }
    return BadUse("unknown command \"" + command + "\"");
}
