// Durable file writes: a file changes only by a whole new copy that is
// flushed to disk and then takes the final name.
//
// The new content goes to a hidden temporary file (".NAME.tmp.PID.N") that
// is created exclusively in the folder of the final name, written whole,
// flushed and then renamed over the final name (Commit) or linked to it
// only when the name is free (CommitNew); the folder is flushed after. A
// reader therefore sees the old file or the new one, never a part, and
// pattern listings pass over the temporary file because its name begins
// with ".". The final path is the system's own path text, resolved as for
// opening (path.h), so a file that exists in another case is the one
// replaced. Failures return false with errno set, and the temporary file is
// removed; nothing is printed.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folders that commits named in (FolderFlushes given to Commit or
// CommitNew), flushed later all at once: each folder once however many
// names went into it. A batch of files is made durable by flushing every
// file first (Flush, one after the other), then committing each with the
// same FolderFlushes, then calling Flush on it; no name counts as safe on
// disk before that returns true.
class FolderFlushes {
public:
    // Notes the folder of the host path.
    void Add(const std::string& host_path);
    // Flushes each noted folder once and forgets them; false (errno set)
    // when one could not be flushed (the others are still flushed).
    bool Flush();
    bool empty() const { return folders_.empty(); }

private:
    std::set<std::string> folders_;
};

// Writes the bytes as the whole new content of the file at path, through a
// temporary file and a rename. Mode as for open(2) (the umask applies).
bool WriteFileDurably(std::string_view path, const void* data, std::size_t size,
                      unsigned mode = 0666);

// A new file content written in pieces. Open creates the temporary file,
// Write appends to it, and Commit or CommitNew gives it the final name. A
// failed Write or Commit removes the temporary file, and every later call
// fails with the same errno. An object destroyed before a commit removes
// its temporary file.
class DurableFile {
public:
    DurableFile() = default;
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;
    ~DurableFile() { Abandon(); }

    // Creates the temporary file beside the final path. Fails (ENOENT) when
    // the folder does not exist.
    bool Open(std::string_view final_path, unsigned mode = 0666);
    // As Open, for a caller that knows the host's own name already (a
    // message area that read its folder once): the path is used as it
    // stands, without a look for the name in another case, here or at the
    // commit, so a new name costs no folder read.
    bool OpenExact(std::string_view host_path, unsigned mode = 0666);
    // Appends the bytes, going on after short writes and interruptions.
    bool Write(const void* data, std::size_t size);
    // Flushes the content and renames it over the final name (a missing
    // final file is created). With `later`, the folder is noted there to be
    // flushed with the others of a batch, rather than now.
    bool Commit(FolderFlushes* later = nullptr);
    // Flushes the content and links it to the final name only when no file
    // of that name exists in any case; then the temporary name goes. Two
    // writers never take the same name: the second fails with EEXIST, and
    // then, unlike other failures, the written temporary file stays so that
    // the caller can commit it under another name with the second form.
    bool CommitNew(FolderFlushes* later = nullptr);
    // As CommitNew, under another final path (same file system).
    bool CommitNew(std::string_view final_path, FolderFlushes* later = nullptr);
    // Removes an uncommitted temporary file; nothing else changes.
    void Abandon();
    // Flushes the content to disk and closes the temporary file, which then
    // waits for its commit without holding a descriptor (the commits flush
    // it themselves when this was not called).
    bool Flush();
    // Starts writing the content to disk without waiting for it (where the
    // system allows; else nothing). A batch of files started first, then
    // flushed one by one, reaches the disk together: their blocks are
    // placed before the first flush, so that flush's journal commit covers
    // them all rather than one commit for each file.
    void StartFlush();

    // True while a temporary file waits for its commit.
    bool is_open() const { return !temp_path_.empty(); }
    // The final name on the host (resolved) and the temporary file's path.
    const std::string& host_path() const { return host_path_; }
    const std::string& temp_path() const { return temp_path_; }

private:
    bool Create(unsigned mode);
    std::string FinalHostPath() const;
    bool Fail(int error);
    bool Refused();

    int fd_ = -1;
    bool synced_ = false;
    int error_ = 0;
    bool exact_ = false;
    std::string final_text_;
    std::string host_path_;
    std::string temp_path_;
};

// Flushes the content of every file of a batch (as Flush, each file's
// outcome its own), several at a time: on disks that flush their cache for
// each file, flushes asked for together are served together, where one
// after the other each waits for the disk. Every file is started first
// (StartFlush). Null entries and files that wait for no flush are passed
// over.
void FlushTogether(const std::vector<DurableFile*>& files);

}  // namespace platform
