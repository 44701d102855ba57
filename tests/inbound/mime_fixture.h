// Test helpers for MIME mail: the scratch run (tests/support/scratch_run.h)
// with its inbox in in/, TempDir in tmp/ and FileA in files/, and readers
// of what the decoder left there.
#pragma once

#include <fstream>
#include <string>

#include "gateway/common/settings.h"
#include "tests/support/scratch_run.h"

namespace tollpost::testing {

class MimeRun : public tollpost_test::ScratchRun {
public:
    explicit MimeRun(const char* charset = "CP437") : ScratchRun("mime_test") {
        Settings& s = settings();
        s.ServerI.Assign(Sub("in"));
        s.TempDir.Assign(Sub("tmp"));
        s.FileA.Assign(Sub("files"));
        s.Charset.Assign(charset);
        s.Mime = true;
    }

    // Writes a mail into the inbox; its path.
    std::string Mail(const std::string& bytes, const std::string& name = "mail.txt") const {
        std::string path = dir() + "in/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) { return ReadFile(path); }
    std::string File(const std::string& name) const { return Read(dir() + "files/" + name); }
};

}  // namespace tollpost::testing
