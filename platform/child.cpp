// Child programs with a pipe on their standard input (see child.h).
#include "platform/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/path.h"

namespace platform {

namespace {
bool IsExecutable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string FindProgram(std::string_view name, const std::vector<std::string>& fallbacks) {
    const char* path = std::getenv("PATH");
    if (path) {
        std::string_view rest(path);
        while (true) {
            std::size_t colon = rest.find(':');
            std::string directory(rest.substr(0, colon));
            if (directory.empty()) directory = ".";
            std::string candidate = directory + "/" + std::string(name);
            if (IsExecutable(candidate)) return candidate;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const std::string& fallback : fallbacks) {
        std::string host = HostPath(fallback);
        if (IsExecutable(host)) return host;
    }
    return {};
}

int StartWithInputPipe(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, ChildProcess* child) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;

    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end becomes the child's standard input; the dup2 clears its
    // close-on-exec flag, while the write end stays close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);

    // A broken pipe that this program ignores must end the child as usual:
    // an ignored signal would be inherited across the exec.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::string host = HostPath(program);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, host.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        return rc;
    }
    child->pid = pid;
    child->input = fds[1];
    return 0;
}

int WaitForChild(pid_t pid, int* status) {
    while (::waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int ExitResult(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
