// Durable file writes: replacing a file (also one found in another case),
// taking a new name only when it is free, and leaving the old file and no
// temporary file behind on every failure.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/durable_file.h"
#include "platform/listing.h"
#include "tests/support/scratch_folder.h"

namespace {

class Folder : public tollpost_test::ScratchFolder {
public:
    Folder() : ScratchFolder("durable-test") {}
    // Every entry, hidden ones too, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

using Names = std::vector<std::string>;

TEST(DurableFile, ReplacesAnExistingFileAndCreatesAMissingOne) {
    Folder dir;
    dir.Write("userfile", "old content\n");
    std::string text = "new content\n";
    ASSERT_TRUE(platform::WriteFileDurably(dir / "userfile", text.data(), text.size()));
    EXPECT_EQ(dir.Read("userfile"), text);
    ASSERT_TRUE(platform::WriteFileDurably(dir / "fresh", "x", 1));
    EXPECT_EQ(dir.Read("fresh"), "x");
    EXPECT_EQ(dir.Entries(), (Names{"fresh", "userfile"}));
}

TEST(DurableFile, ReplacesTheFileFoundInAnotherCase) {
    Folder dir;
    dir.Write("lastlook.mmn", "1234");
    // The path text is the system's own: backslashes and another case.
    std::filesystem::create_directory(dir / "Sub");
    dir.Write("Sub/UserFile", "old");
    ASSERT_TRUE(platform::WriteFileDurably(dir / "LASTLOOK.MMN", "5678", 4));
    ASSERT_TRUE(platform::WriteFileDurably(dir / "SUB\\userfile", "new", 3));
    EXPECT_EQ(dir.Read("lastlook.mmn"), "5678");
    EXPECT_EQ(dir.Read("Sub/UserFile"), "new");
    EXPECT_EQ(dir.Entries(), (Names{"Sub", "lastlook.mmn"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Sub"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(DurableFile, WrittenInPiecesAndHiddenFromListingsUntilCommitted) {
    Folder dir;
    platform::DurableFile file;
    ASSERT_TRUE(file.Open(dir / "Area.dat"));
    EXPECT_TRUE(file.Write("abc", 3));
    EXPECT_TRUE(file.Write("def", 3));
    EXPECT_TRUE(platform::ListFiles(dir / "", "*.*").empty());
    ASSERT_EQ(dir.Entries().size(), 1u);
    EXPECT_EQ(dir.Entries()[0].rfind(".Area.dat.tmp.", 0), 0u) << dir.Entries()[0];
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(dir.Read("Area.dat"), "abcdef");
    EXPECT_EQ(dir.Entries(), (Names{"Area.dat"}));
    EXPECT_FALSE(file.Write("x", 1));  // committed: nothing more goes in
    EXPECT_EQ(dir.Read("Area.dat"), "abcdef");
}

TEST(DurableFile, CommitNewTakesOnlyAFreeName) {
    Folder dir;
    dir.Write("5.msg", "taken");
    platform::DurableFile file;
    ASSERT_TRUE(file.Open(dir / "5.MSG"));
    ASSERT_TRUE(file.Write("mine", 4));
    errno = 0;
    EXPECT_FALSE(file.CommitNew());
    EXPECT_EQ(errno, EEXIST);
    // Both files intact: the one that held the name and the new content,
    // which can still take another name.
    EXPECT_EQ(dir.Read("5.msg"), "taken");
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(dir.Read(file.temp_path().substr(file.temp_path().rfind('/') + 1)), "mine");
    ASSERT_TRUE(file.CommitNew(dir / "6.MSG"));
    EXPECT_EQ(dir.Read("6.MSG"), "mine");
    EXPECT_EQ(dir.Entries(), (Names{"5.msg", "6.MSG"}));
}

TEST(DurableFile, ExactNameIsNotLookedUpInAnotherCase) {
    Folder dir;
    dir.Write("5.MSG", "other tool");
    platform::DurableFile file;
    ASSERT_TRUE(file.OpenExact(dir / "5.msg"));
    ASSERT_TRUE(file.Write("mine", 4));
    ASSERT_TRUE(file.CommitNew());
    EXPECT_EQ(dir.Read("5.MSG"), "other tool");
    EXPECT_EQ(dir.Read("5.msg"), "mine");
    ASSERT_TRUE(file.OpenExact(dir / "5.msg"));
    EXPECT_FALSE(file.CommitNew());
    EXPECT_EQ(errno, EEXIST);
}

TEST(DurableFile, TwoWritersNeverTakeTheSameName) {
    Folder dir;
    platform::DurableFile first, second;
    ASSERT_TRUE(first.Open(dir / "7.msg"));
    ASSERT_TRUE(second.Open(dir / "7.msg"));
    ASSERT_TRUE(first.Write("first", 5));
    ASSERT_TRUE(second.Write("second", 6));
    EXPECT_TRUE(second.CommitNew());
    EXPECT_FALSE(first.CommitNew());
    EXPECT_EQ(errno, EEXIST);
    first.Abandon();
    EXPECT_EQ(dir.Read("7.msg"), "second");
    EXPECT_EQ(dir.Entries(), (Names{"7.msg"}));
}

TEST(DurableFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    Folder dir;
    dir.Write("userfile", "old content");
    std::string big(64 * 1024, 'x');
    // A file size limit makes the write fail the way a full disk does.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    bool written = platform::WriteFileDurably(dir / "userfile", big.data(), big.size());
    int error = errno;
    platform::DurableFile file;
    bool opened = file.Open(dir / "userfile");
    bool piece = file.Write(big.data(), big.size());
    int piece_error = errno;
    bool committed = file.Commit();
    int commit_error = errno;
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(piece);
    EXPECT_EQ(piece_error, EFBIG);
    EXPECT_FALSE(committed);  // the failure sticks
    EXPECT_EQ(commit_error, EFBIG);
    EXPECT_EQ(dir.Read("userfile"), "old content");
    EXPECT_EQ(dir.Entries(), (Names{"userfile"}));
}

TEST(DurableFile, MissingFolderFails) {
    Folder dir;
    errno = 0;
    EXPECT_FALSE(platform::WriteFileDurably(dir / "nowhere/userfile", "x", 1));
    EXPECT_EQ(errno, ENOENT);
    platform::DurableFile file;
    EXPECT_FALSE(file.Open(dir / "nowhere\\userfile"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(DurableFile, DestroyedBeforeCommitRemovesItsTemporaryFile) {
    Folder dir;
    dir.Write("userfile", "old");
    {
        platform::DurableFile file;
        ASSERT_TRUE(file.Open(dir / "userfile"));
        ASSERT_TRUE(file.Write("new", 3));
    }
    EXPECT_EQ(dir.Read("userfile"), "old");
    EXPECT_EQ(dir.Entries(), (Names{"userfile"}));
}

}  // namespace

// A batch: every file flushed, then committed with the folder flush left
// for later, each folder flushed once at the end; a folder that is gone by
// then fails the batch.
TEST(DurableFile, BatchFlushesEachFolderOnceAtTheEnd) {
    Folder dir;
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    std::vector<std::unique_ptr<platform::DurableFile>> files;
    for (const char* name : {"a/1", "a/2", "b/3"}) {
        files.push_back(std::make_unique<platform::DurableFile>());
        ASSERT_TRUE(files.back()->Open(dir / name));
        ASSERT_TRUE(files.back()->Write(name, 3));
    }
    for (auto& f : files) ASSERT_TRUE(f->Flush());
    platform::FolderFlushes later;
    ASSERT_TRUE(files[0]->Commit(&later));
    ASSERT_TRUE(files[1]->CommitNew(&later));
    ASSERT_TRUE(files[2]->CommitNew(dir / "b/4", &later));
    EXPECT_FALSE(later.empty());
    EXPECT_EQ(dir.Read("a/1"), "a/1");
    EXPECT_EQ(dir.Read("a/2"), "a/2");
    EXPECT_EQ(dir.Read("b/4"), "b/3");
    EXPECT_TRUE(later.Flush());
    EXPECT_TRUE(later.empty());

    platform::DurableFile gone;
    std::filesystem::create_directory(dir / "c.d");
    ASSERT_TRUE(gone.Open(dir / "c.d/5"));
    ASSERT_TRUE(gone.Write("5", 1));
    ASSERT_TRUE(gone.Commit(&later));
    std::filesystem::remove_all(dir / "c.d");
    errno = 0;
    EXPECT_FALSE(later.Flush());
    EXPECT_EQ(errno, ENOENT);
}

// A batch flushed side by side: every open file of it is flushed and lets
// go of its descriptor, a null entry and a file given up on are passed
// over, and each then takes its name with the content written.
TEST(DurableFile, BatchFlushedTogetherCommitsEveryFile) {
    Folder dir;
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = open_descriptors();
    std::vector<std::unique_ptr<platform::DurableFile>> files;
    std::vector<platform::DurableFile*> batch{nullptr};
    for (int i = 0; i < 20; ++i) {
        files.push_back(std::make_unique<platform::DurableFile>());
        const std::string name = "f" + std::to_string(i);
        ASSERT_TRUE(files.back()->Open(dir / name));
        ASSERT_TRUE(files.back()->Write(name.data(), name.size()));
        batch.push_back(files.back().get());
    }
    ASSERT_TRUE(files[3]->Flush());  // flushed before: nothing more to do
    files[7]->Abandon();             // given up on
    EXPECT_EQ(open_descriptors(), before + 18);
    platform::FlushTogether(batch);
    EXPECT_EQ(open_descriptors(), before);
    platform::FolderFlushes later;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(files[static_cast<std::size_t>(i)]->CommitNew(&later), i != 7) << i;
    EXPECT_TRUE(later.Flush());
    Names want;
    for (int i = 0; i < 20; ++i)
        if (i != 7) want.push_back("f" + std::to_string(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.Entries(), want);
    for (const std::string& name : want) EXPECT_EQ(dir.Read(name), name);
}
