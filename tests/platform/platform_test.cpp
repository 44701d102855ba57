// The platform layer on its own: path texts, case-insensitive names,
// pattern listing, file times, text line pieces, exclusive creation, locks
// and child programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/charset.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/fixed_text.h"
#include "platform/listing.h"
#include "platform/path.h"
#include "platform/times.h"
#include "tests/support/scratch_folder.h"

namespace {

class TempDir : public tollpost_test::ScratchFolder {
public:
    TempDir() : ScratchFolder("platform-test") {}
};

TEST(PathText, SeparatorsFollowTheText) {
    struct Case {
        const char* text;
        const char* with;
        const char* without;
    } cases[] = {
        {"c:\\max\\email", "c:\\max\\email\\", "c:\\max\\email"},
        {"c:\\max\\email\\", "c:\\max\\email\\", "c:\\max\\email"},
        {"/var/spool/bbs", "/var/spool/bbs/", "/var/spool/bbs"},
        {".", "./", "."},
        {"", "", ""},
        {"/", "/", "/"},
        {"d:/mixed\\x/", "d:/mixed\\x/", "d:/mixed\\x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::WithTrailingSeparator(c.text), c.with) << c.text;
        EXPECT_EQ(platform::WithoutTrailingSeparator(c.text), c.without) << c.text;
    }
    EXPECT_TRUE(platform::EndsWithSeparator("a\\"));
    EXPECT_TRUE(platform::EndsWithSeparator("a/"));
    EXPECT_FALSE(platform::EndsWithSeparator("a"));
    EXPECT_FALSE(platform::EndsWithSeparator(""));
    EXPECT_EQ(platform::HostPath("c:\\tcpip\\etc\\mqueue\\"), "c:/tcpip/etc/mqueue/");
}

TEST(PathText, CaseInsensitiveComparisons) {
    EXPECT_TRUE(platform::EqualNoCase("User.BBS", "user.bbs"));
    EXPECT_FALSE(platform::EqualNoCase("User.BBS", "user.bb"));
    EXPECT_FALSE(platform::EqualNoCase("\xC4", "\xE4"));  // only ASCII letters fold
    EXPECT_TRUE(platform::EndsWithNoCase("c:\\max\\USER.BBS", "User.Bbs"));
    EXPECT_FALSE(platform::EndsWithNoCase("bbs", "User.Bbs"));
    EXPECT_TRUE(platform::StartsWithNoCase("ScanNer", "scan"));
}

TEST(Names, ResolvedWithoutRegardToCase) {
    TempDir dir;
    dir.Write("tollpost.cfg", "x");
    dir.Write("user.bbs", "x");
    ASSERT_EQ(::mkdir((dir / "Max").c_str(), 0755), 0);
    dir.Write("Max/EMAIL.SQI", "x");
    dir.Write("Max/email.sqd", "x");
    dir.Write("Max/Email.sqd", "x");

    EXPECT_EQ(platform::ResolvePath(dir / "Tollpost.Cfg"), dir / "tollpost.cfg");
    EXPECT_EQ(platform::ResolvePath(dir / "User.BBS"), dir / "user.bbs");
    // Directory components and backslashes too.
    EXPECT_EQ(platform::ResolvePath(dir.path() + "\\max\\email.sqi"), dir / "Max/EMAIL.SQI");
    // An exact match wins; among case-insensitive matches the first in byte order.
    EXPECT_EQ(platform::ResolvePath(dir / "Max/email.sqd"), dir / "Max/email.sqd");
    EXPECT_EQ(platform::ResolvePath(dir / "Max/EMAIL.SQD"), dir / "Max/Email.sqd");
    // A missing name keeps its own spelling, also below a resolved directory.
    EXPECT_EQ(platform::ResolvePath(dir / "MAX/New.Msg"), dir / "Max/New.Msg");
    EXPECT_EQ(platform::ResolvePath(dir / "none/Sub/X"), dir / "none/Sub/X");

    EXPECT_TRUE(platform::PathExists(dir / "TOLLPOST.CFG"));
    EXPECT_TRUE(platform::IsDirectory(dir / "max"));
    EXPECT_TRUE(platform::IsRegularFile(dir / "max/email.SQI"));
    EXPECT_FALSE(platform::IsDirectory(dir / "max/email.SQI"));
    EXPECT_FALSE(platform::PathExists(dir / "missing"));
    EXPECT_FALSE(platform::PathExists(""));
}

TEST(Names, OpenRemoveRenameAndCreateUseExistingEntries) {
    TempDir dir;
    dir.Write("lastlook.mmn", "old!");
    {
        platform::Stream f = platform::OpenStream(dir / "LASTLOOK.MMN", "wb");
        ASSERT_TRUE(f);
        std::fputs("new!", f.get());
    }
    EXPECT_FALSE(platform::PathExists(dir / "LASTLOOK.MMN") &&
                 platform::ResolvePath(dir / "LASTLOOK.MMN") != dir / "lastlook.mmn");
    std::ifstream in(dir / "lastlook.mmn");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new!");

    // Exclusive creation refuses a name taken in another case.
    int fd = platform::CreateExclusive(dir / "QFabc", 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st;
    ASSERT_EQ(::stat((dir / "QFabc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    errno = 0;
    EXPECT_LT(platform::CreateExclusive(dir / "qfABC", 0600), 0);
    EXPECT_EQ(errno, EEXIST);

    EXPECT_TRUE(platform::RenameFile(dir / "QFABC", dir / "dfabc"));
    EXPECT_TRUE(platform::PathExists(dir / "dfabc"));
    EXPECT_TRUE(platform::RemoveFile(dir / "DFABC"));
    EXPECT_FALSE(platform::PathExists(dir / "dfabc"));
    EXPECT_FALSE(platform::RemoveFile(dir / "dfabc"));

    long long size = 0;
    EXPECT_TRUE(platform::FileSize(dir / "LastLook.mmn", &size));
    EXPECT_EQ(size, 4);
    EXPECT_TRUE(platform::MakeDirectory(dir / "bad\\"));
    EXPECT_TRUE(platform::IsDirectory(dir / "BAD"));
}

TEST(Listing, OldWildcardPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "message", true},   {"*.*", "a.b.c", true},      {"*.NOT", "x.not", true},
        {"*.NOT", "X.NoT", true},   {"*.NOT", "x.note", false},  {"*.NOT", "xnot", false},
        {"qf*.*", "qfAB12", true},  {"qf*.*", "QFab.x", true},   {"qf*.*", "dfAB12", false},
        {"*", "anything", true},    {"?.msg", "1.MSG", true},    {"?.msg", "12.msg", false},
        {"*.msg", "12.msg", true},  {"INBOX.NDX", "inbox.ndx", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Listing, RegularFilesSortedHiddenAndFoldersLeftOut) {
    TempDir dir;
    for (const char* name : {"b.not", "A.NOT", "c.txt", ".hidden.not", "a.not"}) dir.Write(name, "x");
    ASSERT_EQ(::mkdir((dir / "d.not").c_str(), 0755), 0);
    EXPECT_EQ(platform::ListFiles(dir.path(), "*.NOT"),
              (std::vector<std::string>{"A.NOT", "a.not", "b.not"}));
    EXPECT_EQ(platform::ListFiles(dir.path() + "/", "*.*"),
              (std::vector<std::string>{"A.NOT", "a.not", "b.not", "c.txt"}));
    EXPECT_TRUE(platform::ListFiles(dir / "missing", "*.*").empty());
}

// A symbolic link, a FIFO or a device in a folder is no file of it: the
// listing passes over them, and a FIFO never makes a reader wait.
TEST(Listing, LinksFifosAndDevicesAreNoFiles) {
    TempDir dir;
    dir.Write("a.not", "x");
    ASSERT_EQ(::symlink((dir / "a.not").c_str(), (dir / "link.not").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (dir / "out.not").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.not").c_str(), 0600), 0);
    EXPECT_EQ(platform::ListFiles(dir.path(), "*.NOT"), std::vector<std::string>{"a.not"});
    EXPECT_TRUE(platform::IsPlainFile(dir / "a.not"));
    for (const char* name : {"link.not", "out.not", "fifo.not", "missing"})
        EXPECT_FALSE(platform::IsPlainFile(dir / name)) << name;
    EXPECT_EQ(nullptr, platform::OpenFile(dir / "fifo.not", "r"));  // at once, no writer needed
    EXPECT_EQ(ENXIO, errno);
    std::FILE* f = platform::OpenFile(dir / "a.not", "r");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ('x', std::fgetc(f));
    std::fclose(f);
}

TEST(Times, AccessTimeFallsBackToModificationTime) {
    TempDir dir;
    dir.Write("mail", "x");
    std::string path = dir / "mail";
    struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::int32_t t = 0;
    ASSERT_TRUE(platform::LastAccessTime(dir / "MAIL", &t));
    EXPECT_EQ(t, 1000);
    times[0].tv_sec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(platform::LastAccessTime(path, &t));
    EXPECT_EQ(t, 2000);
    EXPECT_FALSE(platform::LastAccessTime(dir / "missing", &t));

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm tm = platform::LocalTime(86400 * 365 + 3661);
    EXPECT_EQ(tm.tm_year, 71);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_min, 1);
    EXPECT_EQ(tm.tm_sec, 1);
    EXPECT_GT(platform::CurrentTime(), 1700000000);
}

std::vector<std::string> Pieces(const std::string& content, std::size_t size) {
    TempDir dir;
    dir.Write("text", content);
    platform::Stream f = platform::OpenStream(dir / "text", "r");
    std::vector<std::string> out;
    std::vector<char> buffer(size);
    while (platform::ReadLinePiece(f.get(), buffer.data(), size)) out.emplace_back(buffer.data());
    return out;
}

TEST(TextLines, LineFeedOrCarriageReturnLineFeedEndsALine) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Pieces("one\ntwo\r\nthree", 128), (V{"one\n", "two\n", "three"}));
    EXPECT_EQ(Pieces("a\rb\n\r\n", 128), (V{"a\rb\n", "\n"}));
    EXPECT_EQ(Pieces("", 128), V{});
    // Pieces of at most size-1 bytes as they stand in the file.
    EXPECT_EQ(Pieces("abcdefg\n", 4), (V{"abc", "def", "g\n"}));
    EXPECT_EQ(Pieces("abcdef\r\nx", 4), (V{"abc", "def", "\n", "x"}));
    // A piece full up to a carriage return whose line feed follows ends the line.
    EXPECT_EQ(Pieces("ab\r\nc\n", 4), (V{"ab\n", "c\n"}));
    EXPECT_EQ(Pieces("ab\rc\n", 4), (V{"ab\r", "c\n"}));
}

TEST(Bytes, LittleEndianWhateverTheHost) {
    unsigned char b[4];
    platform::PutLe32(b, 0x12345678u);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(platform::GetLe32(b), 0x12345678u);
    platform::PutLe16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(platform::GetLe16(b), 0xABCD);
}

TEST(FixedTextField, CutsToFitAndSaysSo) {
    platform::FixedText<5> t;
    EXPECT_TRUE(t.Assign("abcd"));
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_FALSE(t.Assign("abcdef"));
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_TRUE(t.Assign("ab"));
    EXPECT_FALSE(t.Append("cde"));
    EXPECT_EQ(t.view(), "abcd");
    EXPECT_TRUE(platform::FixedText<5>::Fits("abcd"));
    EXPECT_FALSE(platform::FixedText<5>::Fits("abcde"));
}

TEST(Locks, SecondProcessWaitsForTheLock) {
    TempDir dir;
    dir.Write("area.sqd", "0123456789");
    platform::Descriptor fd(platform::OpenDescriptor(dir / "AREA.SQD", O_RDWR));
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(platform::LockFirstByte(fd.get()));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int own = platform::OpenDescriptor(dir / "area.sqd", O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_len = 1;
        char busy = ::fcntl(own, F_SETLK, &probe) != 0 ? 'b' : 'f';
        (void)!::write(report[1], &busy, 1);
        char got = platform::LockFirstByte(own) ? 'y' : 'n';  // waits until the parent unlocks
        (void)!::write(report[1], &got, 1);
        _exit(0);
    }
    char r = 0;
    ASSERT_EQ(::read(report[0], &r, 1), 1);
    EXPECT_EQ(r, 'b');  // the lock is held here
    ::usleep(50 * 1000);
    ASSERT_TRUE(platform::UnlockFirstByte(fd.get()));
    ASSERT_EQ(::read(report[0], &r, 1), 1);
    EXPECT_EQ(r, 'y');
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(platform::SyncDescriptor(fd.get()));
    EXPECT_TRUE(platform::SyncDirectoryOf(dir / "area.sqd"));
}

TEST(Files, FolderFlushThatCannotOpenTheFolderSaysWhy) {
    TempDir dir;
    errno = 0;
    EXPECT_FALSE(platform::SyncDirectoryOf(dir / "gone/area.sqd"));
    EXPECT_EQ(errno, ENOENT);
    dir.Write("plain", "");
    errno = 0;
    EXPECT_FALSE(platform::SyncDirectoryOf(dir / "plain/area.sqd"));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(Child, ProgramReadsItsInputFromThePipe) {
    TempDir dir;
    std::string script = dir / "sendmail";
    dir.Write("sendmail",
              "#!/bin/sh\nprintf '%s|' \"$#\" \"$1\" \"$2\" > \"$0.args\"\n/usr/bin/env >> \"$0.args\"\n"
              "/bin/cat > \"$0.in\"\nexit 3\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    std::string found = platform::FindProgram("sendmail", {"/usr/sbin/sendmail"});
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(found, script);
    EXPECT_EQ(platform::FindProgram("no-such-program-here", {"/bin/sh"}), "/bin/sh");
    EXPECT_EQ(platform::FindProgram("no-such-program-here", {"/no/such"}), "");

    platform::IgnoreBrokenPipes();
    platform::ChildProcess child;
    ASSERT_EQ(platform::StartWithInputPipe(script, {"sendmail", "-t", "a b;c"}, {"ETC=c:\\tcpip\\etc"}, &child), 0);
    ASSERT_TRUE(platform::WriteFully(child.input, "line\n.\nrest\n", 12));
    ::close(child.input);
    int status = 0;
    ASSERT_EQ(platform::WaitForChild(child.pid, &status), 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::ifstream args(script + ".args"), in(script + ".in");
    std::string a((std::istreambuf_iterator<char>(args)), {}), i((std::istreambuf_iterator<char>(in)), {});
    // The shell adds PWD itself; the only variable handed over is ETC.
    EXPECT_EQ(a.rfind("2|-t|a b;c|", 0), 0u) << a;
    EXPECT_NE(a.find("ETC=c:\\tcpip\\etc\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("PATH="), std::string::npos) << a;
    EXPECT_EQ(a.find("HOME="), std::string::npos) << a;
    EXPECT_EQ(i, "line\n.\nrest\n");

    EXPECT_EQ(platform::StartWithInputPipe(dir / "missing", {"missing"}, {}, &child), ENOENT);
}

TEST(Child, ProgramThatStopsReadingDoesNotEndUs) {
    platform::IgnoreBrokenPipes();
    platform::ChildProcess child;
    ASSERT_EQ(platform::StartWithInputPipe("/bin/true", {"true"}, {}, &child), 0);
    int status = 0;
    ASSERT_EQ(platform::WaitForChild(child.pid, &status), 0);
    std::string big(1 << 20, 'x');
    errno = 0;
    EXPECT_FALSE(platform::WriteFully(child.input, big.data(), big.size()));
    EXPECT_EQ(errno, EPIPE);
    ::close(child.input);
}

}  // namespace

namespace {

// Character set names in iconv's spelling and in the FidoNet one.
TEST(Charset, NamesInEitherSpelling) {
    const struct {
        const char* name;
        const char* iconv_name;  // empty: not known
    } cases[] = {
        {"CP437", "CP437"}, {"cp866", "cp866"},   {"UTF-8", "UTF-8"},
        {"LATIN-1", "LATIN1"}, {"ISO-8859-1", "ISO-8859-1"}, {"NO-SUCH-SET", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::IconvCharsetName(c.name), c.iconv_name) << c.name;
        EXPECT_EQ(platform::CharsetKnown(c.name), c.iconv_name[0] != '\0') << c.name;
    }
}

}  // namespace
