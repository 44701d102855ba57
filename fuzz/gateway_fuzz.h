// Shared pieces of the gateway's fuzz targets: a run set up as a working run
// sets it up (work buffers, defaults, areas), a scratch folder per process
// with an inbox, a queue and an attachment folder in it, the input written
// as a file there, and the checks that nothing was written outside the
// folders a target hands to the gateway.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_common.h"
#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"
#include "gateway/run/config_file.h"

namespace fuzz {

// The folders of the scratch folder: the inbox (ServerI), the queue
// (ServerO), the attachments (FileA) and the work files (TempDir).
inline std::string Folder(const char* name) {
    std::string path = ScratchDir() + "/" + name;
    ::mkdir(path.c_str(), 0700);
    return path + "/";
}

// The names in a folder, without "." and "..".
inline std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Stops the run when the scratch folder holds anything but the folders
// the target made: a file the gateway wrote outside them.
inline void ExpectOnlyFolders(const std::set<std::string>& folders) {
    for (const std::string& name : NamesIn(ScratchDir()))
        if (folders.count(name) == 0) FailText("a file outside the folders: " + name);
}

// A run as a working run has it: work buffers of the sizes asked for (the
// text buffer may be small, so that small inputs reach the split), the
// built-in defaults, the inbox, queue, attachment and work folders of the
// scratch folder, and the AcceptList and ScanList of three areas.
struct FuzzRun {
    tollpost::RunState run;

    explicit FuzzRun(std::size_t text_size = 0) {
        if (!tollpost::AllocateWorkBuffers(run.buffers)) std::abort();
        if (text_size != 0 && text_size < run.buffers.TextBufferSize)
            run.buffers.TextBufferSize = text_size;  // the rest of the buffer stays unused
        tollpost::SetDefaults(run.settings);
        tollpost::Settings& s = run.settings;
        s.ServerI.Assign(Folder("inbox"));
        s.ServerO.Assign(Folder("queue"));
        s.FileA.Assign(Folder("files"));
        s.TempDir.Assign(Folder("temp"));
        s.MyA.Assign("2:250/1");
        s.MyDom.Assign("bbs.example");
        s.MyOrg.Assign("Example BBS");
        AddArea(run.buffers.AcceptList, "bbs.example", "email");
        AddArea(run.buffers.AcceptList, "*.lists.example", "lists");
        AddArea(run.buffers.AcceptList, "joe@other.example", "joe");
        AddArea(run.buffers.ScanList, "bbs.example", "email");
    }
    ~FuzzRun() { tollpost::ReleaseWorkBuffers(run.buffers); }
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;

    static void AddArea(tollpost::AreaList& list, const char* name, const char* folder) {
        tollpost::AreaSpec area;
        area.name.Assign(name);
        area.path.Assign(ScratchDir() + "/areas/" + folder);
        area.kind = tollpost::kAreaKindSquish;
        if (!tollpost::AppendArea(list, area)) std::abort();
    }
};

// The input as the file `name` of a folder; its path.
inline std::string InputFile(const std::string& folder, const char* name, const std::uint8_t* data,
                             std::size_t size) {
    std::string path = folder + name;
    WriteBytes(path, data, size);
    return path;
}

// A copy of bytes as a zero-terminated text in a heap block of exactly its
// size, so that a read past its zero byte is caught.
struct HeapText {
    char* text;
    HeapText(const std::uint8_t* data, std::size_t size) : text(new char[size + 1]) {
        std::memcpy(text, data, size);
        text[size] = '\0';
    }
    ~HeapText() { delete[] text; }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
};

}  // namespace fuzz
