// The parts of a MIME mail taken out as files into FileA (see
// mime_files.h): decoded at once into a temporary file each, named only
// when the mail reached a user (FinishMimeMail).
#include "gateway/inbound/mime_files.h"

#include <cerrno>
#include <memory>
#include <vector>

#include "gateway/common/console.h"
#include "gateway/inbound/mime_parts.h"
#include "platform/exact_files.h"

namespace tollpost {

std::string MimeFolderPath(const Settings& settings) {
    return platform::FolderHostPath(settings.FileA.view());
}

void TakeMimePart(RunState& run, GMimeObject* part, MimeMail* mail, MimeNamesInUse* in_use) {
    const Settings& s = run.settings;
    std::string folder = MimeFolderPath(s);
    std::string own = MimePartName(part);
    std::vector<std::string> taken;
    std::size_t written = 0;
    for (const MimeFile& f : mail->files) {
        taken.push_back(f.name);
        if (f.file) ++written;
    }
    MimeFile file;
    file.name = FreeMimeName(SafeMimeName(own, MimeExtension(part)), in_use, taken);
    file.shown = ShownMimeName(own, s.Charset.view());
    if (file.shown.empty()) file.shown = file.name;
    if (!s.IgnoreF && written < kMimeFilesMax) {
        file.file = std::make_unique<platform::DurableFile>();
        if (!file.file->OpenExact(folder + file.name, 0644)) {
            Warn(run, "Can't Open Attach File \"%s\"\n", (folder + file.name).c_str());
            file.file.reset();
            mail->failed = true;
        }
    }
    platform::DurableFile* out = file.file.get();
    bool failed = false;
    long long size = DecodeMimePart(part, [out, &failed](const char* data, std::size_t n) {
        if (out && !failed && !out->Write(data, n)) failed = true;
        return true;
    });
    if (failed) {
        Warn(run, "Can't Write Attach File \"%s\"\n", (folder + file.name).c_str());
        file.file.reset();
        mail->failed = true;
    }
    if (size <= 0) return;  // a part without a body is no file
    file.size = size;
    Say(run, 1, "Attached file %s\n", file.name.c_str());
    mail->files.push_back(std::move(file));
}

bool FinishMimeMail(RunState& run, MimeMail* mail, int delivered, platform::FolderFlushes* later) {
    std::string folder = MimeFolderPath(run.settings);
    MimeNamesInUse& in_use = MimeNamesOf(folder);
    bool whole = !mail->failed;
    if (delivered > 0) {
        for (MimeFile& f : mail->files) {
            if (!f.file) continue;
            Say(run, 1, "Saving Attached File: %s\n", f.name.c_str());
            std::string name = f.name;
            bool saved = f.file->CommitNew(folder + name, later);
            // A file of the name that came since the mail was decoded: the next free number.
            for (int n = 1; !saved && errno == EEXIST && n < 1000; ++n) {
                name = NumberedMimeName(f.name, n);
                if (in_use.Taken(name)) {
                    errno = EEXIST;  // taken by the run already: the next
                    continue;
                }
                saved = f.file->CommitNew(folder + name, later);
            }
            if (saved) in_use.Take(name);
            if (!saved) {
                Warn(run, "Can't Write Attach File \"%s\"\n", (folder + f.name).c_str());
                whole = false;
            }
        }
        if (mail->decoded && !whole) {
            Warn(run, "%s stays in Inbox for its attachment\n", mail->inbox_path.c_str());
        }
    }
    mail->files.clear();
    mail->failed = false;
    return !mail->decoded || delivered == 0 || whole;
}

}  // namespace tollpost
