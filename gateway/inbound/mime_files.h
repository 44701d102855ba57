// The parts of a MIME mail that the toss takes out as files for FileA (see
// mime_body.h): each with a free ASCII name there (mime_names.h) and the
// name the text shows, its bytes decoded at once into a temporary file
// beside that name. FinishMimeMail (mime_body.h) gives the files their
// names or drops them.
#pragma once

#include <string>

#include <gmime/gmime.h>

#include "gateway/common/settings.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/inbound/mime_names.h"

namespace tollpost {

// FileA as the host names it: the part files are made and named there by
// their exact names (the free names were found without regard to case
// already), which costs no folder read for each.
std::string MimeFolderPath(const Settings& settings);

// Takes one part out into mail->files: its names, its size, and (unless
// IgnoreF, or past kMimeFilesMax) its bytes in a temporary file beside its
// name in FileA. A file that cannot be written is a warning and marks the
// mail failed; a part without a body is no file.
void TakeMimePart(RunState& run, GMimeObject* part, MimeMail* mail, MimeNamesInUse* in_use);

}  // namespace tollpost
