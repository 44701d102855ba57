// Helpers of the tests that run the built tollpost against a whole
// installation in a scratch folder (crash safety, full disk, hostile
// input): the folder and its files, a run of a program with its own
// environment and a time limit, the messages of a Squish or JAM area read
// through the message-base library, and the installation's parts (configuration,
// user list, inbox mails, outbound messages, a recording sendmail).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gateway_test {

// A fresh folder, on a memory file system when there is one (the runs
// flush what they write), removed with all in it when the object goes.
class Workspace {
public:
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;  // anything, a dangling link too
    void MakeFolder(const std::string& name) const;
    // The names in a folder of the workspace, sorted, "." and ".." left out.
    std::vector<std::string> List(const std::string& folder) const;
    // Copies the whole workspace of `from` into this one.
    void CopyFrom(const Workspace& from) const;

private:
    std::string path_;
};

// The end of one program run.
struct RunResult {
    int code = -1;        // exit code, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, or 0
    bool timedOut = false;  // killed by the time limit
    std::string out;      // standard output
    std::string err;      // standard error
    long peakKilobytes = 0;  // the program's peak resident memory (its ru_maxrss)
};

// Runs the program (argv[0] a path) in the folder `cwd` with exactly the
// environment `env` ("NAME=value" strings), standard input from /dev/null,
// and kills it after `seconds`.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env, int seconds = 120);

// The built programs' folder and the source tree (from the build).
std::string BinDir();
std::string SourceDir();

// The environment of a gateway run in a workspace: PATH with the
// workspace's bin/ first, TOLLPOST the workspace, TMP its tmp/, ETC its
// etc/, TZ=UTC, and the sanitizers' options of the test's own environment.
std::vector<std::string> GatewayEnvironment(const Workspace& w);

// One message of an area as the library reads it.
struct StoredMessage {
    std::uint32_t number = 0;
    std::uint32_t attr = 0;
    std::string from, to, subject;
    std::string text;  // without the closing zero byte
};

// The area kinds an installation may keep its mail in: the library's kind,
// a name for test names, and the mark that follows an area's path in the
// configuration (" $" Squish, " !" JAM).
struct AreaKind {
    const char* name;
    std::uint16_t kind;
    const char* mark;
};
inline constexpr AreaKind kSquishArea{"Squish", 2, "$"};
inline constexpr AreaKind kJamArea{"Jam", 8, "!"};

// Every message of the area at `base` (false when the area does not open or
// a message that the area counts does not read).
bool ReadArea(const std::string& base, std::uint16_t kind, std::vector<StoredMessage>* messages);
// Creates an empty area.
bool CreateArea(const std::string& base, std::uint16_t kind);
// Appends a message (text with CR line ends, its zero added) to the area.
bool PostMessage(const std::string& base, std::uint16_t kind, const std::string& from, const std::string& to,
                 const std::string& subject, const std::string& text, std::uint32_t attr);

// The same for a Squish area.
inline bool ReadSquishArea(const std::string& base, std::vector<StoredMessage>* messages) {
    return ReadArea(base, kSquishArea.kind, messages);
}
inline bool CreateSquishArea(const std::string& base) { return CreateArea(base, kSquishArea.kind); }
inline bool PostMessage(const std::string& base, const std::string& from, const std::string& to,
                        const std::string& subject, const std::string& text, std::uint32_t attr) {
    return PostMessage(base, kSquishArea.kind, from, to, subject, text, attr);
}

// The message attribute bits the tests look at.
inline constexpr std::uint32_t kAttrPrivate = 0x0001;
inline constexpr std::uint32_t kAttrSent = 0x0008;
inline constexpr std::uint32_t kAttrLocal = 0x0100;

// The uuencoded block of a file NAME holding BYTES, "begin 644" to "end",
// as a mail carries it.
std::string UuencodedBlock(const std::string& name, const std::string& bytes);

// The recording sendmail at bin/sendmail of the workspace: each mail it is
// given is written to sent/.PID.part and, once read to its end, renamed
// sent/PID.mail. The file sendmail.exit, when there, holds its exit code.
void InstallRecordingSendmail(const Workspace& w);

// What a scan handed over, as the crash and full-disk tests judge it: the
// mails the recording sendmail took whole (sent/*.mail), or with `queue`
// the sendmail queue's entries (a qf control file, its df data file beside
// it, the control file ending in its "." line). Each whole copy counts for
// every message i (1 to `messages`) whose mark(i) it holds; an entry that is
// not whole counts for none and is a problem.
struct HandOver {
    std::map<int, int> copies;          // whole copies by message
    std::vector<std::string> problems;  // entries that are not whole
};
HandOver ReadHandOver(const Workspace& w, bool queue, int messages,
                      const std::function<std::string(int)>& mark);

}  // namespace gateway_test
