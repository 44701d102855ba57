// Child programs: finding a program, starting it with its standard input on
// a pipe, and waiting for it.
//
// No shell is involved: the argument vector is handed over as it is, so no
// character of an argument can change what is run. The write end of the
// pipe is close-on-exec, so the child sees the end of its input when the
// parent closes it. A child that exits before reading all of its input
// makes the parent's write fail (EPIPE); it never ends the parent.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// The full path of a program found by name on PATH, else the first of the
// fallbacks that exists and is executable, else empty.
std::string FindProgram(std::string_view name, const std::vector<std::string>& fallbacks);

struct ChildProcess {
    pid_t pid = -1;
    int input = -1;  // write end of the pipe on the child's standard input
};

// Starts the program with these arguments (argv[0] included) and exactly
// this environment; its standard output and error are ours. Returns 0, or
// the errno of the failed start (ENOENT when the program does not exist).
int StartWithInputPipe(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, ChildProcess* child);

// Waits for the child; returns 0 and its exit status (as waitpid gives it),
// or the errno of the failed wait.
int WaitForChild(pid_t pid, int* status);

// The program's result from a status of WaitForChild: its exit code, or 128
// plus the signal number when a signal ended it.
int ExitResult(int status);

// Makes writes to a closed pipe fail with EPIPE instead of ending the program.
void IgnoreBrokenPipes();

}  // namespace platform
