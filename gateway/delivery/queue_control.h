// The reader of the sendmail queue's control files: the sender, the
// recipient and the date that one "qf" file holds, for the queue report.
//
// Reads only. Lines are read at most 999 bytes at a time; only the first
// piece of a line is looked at, and its line end is never part of a value.
// A file without one of the lines gives an empty value.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tollpost {

inline constexpr std::size_t kQueueLineRoom = 1000;

// The values of one control file.
struct QueueControlValues {
    char sender[kQueueLineRoom] = "";
    char recipient[kQueueLineRoom] = "";
    char date[kQueueLineRoom] = "";
};

// Reads the control file open at its start: the "R" and "S" lines'
// addresses and the "HDate:" line's date in the report's form.
void ReadQueueControlFile(std::FILE* file, QueueControlValues* values);

}  // namespace tollpost
