// Deleting a file that another program may still hold for a moment.
//
// The mail server can keep an inbox file open or busy while the gateway
// removes it; a delete is then tried again after a short pause. Failures are
// returned (false, errno set), never printed: the caller owns the message.
#pragma once

#include <string_view>

namespace platform {

// Deletes the file at the path text, trying up to `tries` times with a short
// pause between tries. An error that waiting cannot cure (no such file, no
// permission, a folder) ends the tries at once, as the remaining tries would
// fail alike. True at the first success.
bool RemoveFileRetrying(std::string_view path, int tries);

}  // namespace platform
