// Helpers of the whole-installation tests (see gateway_run.h).
#include "tests/crash/gateway_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include "msgapi/msgapi.h"

namespace fs = std::filesystem;

namespace gateway_test {

Workspace::Workspace() {
    std::error_code ec;
    std::string base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : fs::temp_directory_path().string();
    std::string pattern = base + "/tollpost-run-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

Workspace::~Workspace() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void Workspace::Write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string Workspace::Read(const std::string& name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Workspace::Exists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(path_) / name, ec));
}

void Workspace::MakeFolder(const std::string& name) const {
    fs::create_directories(fs::path(path_) / name);
}

std::vector<std::string> Workspace::List(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(path_) / folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Workspace::CopyFrom(const Workspace& from) const {
    fs::copy(from.path(), path_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::overwrite_existing);
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& env, int seconds) {
    RunResult result;
    char out_name[] = "/tmp/tollpost-run-out-XXXXXX";
    char err_name[] = "/tmp/tollpost-run-err-XXXXXX";
    int out_fd = ::mkstemp(out_name);
    int err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args, envs;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            struct rusage usage {};
            pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) {
                result.peakKilobytes = usage.ru_maxrss;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::wait4(pid, &status, 0, &usage);
                result.peakKilobytes = usage.ru_maxrss;
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    } else {
        result.err = "cannot start " + argv[0];
    }
    for (auto [fd, text] : {std::pair{out_fd, &result.out}, std::pair{err_fd, &result.err}}) {
        ::lseek(fd, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return result;
}

std::string BinDir() { return TOLLPOST_BIN_DIR; }
std::string SourceDir() { return TOLLPOST_SOURCE_DIR; }

std::vector<std::string> GatewayEnvironment(const Workspace& w) {
    std::vector<std::string> env = {"PATH=" + w.path() + "/bin:/usr/bin:/bin",
                                    "TOLLPOST=" + w.path() + "/",
                                    "TMP=" + w.path() + "/tmp/",
                                    "ETC=" + w.path() + "/etc",
                                    "TZ=UTC",
                                    "LC_ALL=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    w.MakeFolder("tmp");
    w.MakeFolder("etc");
    return env;
}

namespace {

bool StartLibrary() {
    static bool started = [] {
        msgapi::StartupInfo info;
        info.default_zone = 2;
        msgapi::OpenApi(info);
        return true;
    }();
    return started;
}

void CopyField(char* field, std::size_t size, const std::string& value) {
    std::size_t n = value.size() < size - 1 ? value.size() : size - 1;
    value.copy(field, n);
    field[n] = '\0';
}

}  // namespace

bool ReadArea(const std::string& base, std::uint16_t kind, std::vector<StoredMessage>* messages) {
    messages->clear();
    if (!StartLibrary()) return false;
    msgapi::Area* area = msgapi::OpenArea(base, 0, kind);
    if (area == nullptr) return false;
    bool ok = true;
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest == msgapi::kFailed) highest = 0, ok = false;
    for (std::uint32_t n = 1; n <= highest; ++n) {
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, n);
        if (m == nullptr) {
            ok = false;
            continue;
        }
        std::uint32_t tl = msgapi::TextLength(m), cl = msgapi::ControlLength(m);
        if (tl == msgapi::kFailed || cl == msgapi::kFailed) {
            ok = false;
            msgapi::CloseMessage(m);
            continue;
        }
        std::vector<char> text(tl + 1), control(cl + 1);
        msgapi::Header h;
        std::uint32_t got = msgapi::ReadMessage(m, &h, 0, tl, text.data(), cl, control.data());
        msgapi::CloseMessage(m);
        if (got == msgapi::kFailed) {
            ok = false;
            continue;
        }
        StoredMessage s;
        s.number = n;
        s.attr = h.attr;
        s.from = std::string(h.from, ::strnlen(h.from, sizeof h.from));
        s.to = std::string(h.to, ::strnlen(h.to, sizeof h.to));
        s.subject = std::string(h.subject, ::strnlen(h.subject, sizeof h.subject));
        s.text.assign(text.data(), ::strnlen(text.data(), got));
        messages->push_back(std::move(s));
    }
    if (msgapi::CloseArea(area) != 0) ok = false;
    return ok;
}

bool CreateArea(const std::string& base, std::uint16_t kind) {
    if (!StartLibrary()) return false;
    std::error_code ec;
    fs::create_directories(fs::path(base).parent_path(), ec);
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, kind);
    return area != nullptr && msgapi::CloseArea(area) == 0;
}

bool PostMessage(const std::string& base, std::uint16_t kind, const std::string& from, const std::string& to,
                 const std::string& subject, const std::string& text, std::uint32_t attr) {
    if (!StartLibrary()) return false;
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreateIfMissing, kind);
    if (area == nullptr) return false;
    msgapi::Header h;
    h.attr = attr;
    CopyField(h.from, sizeof h.from, from);
    CopyField(h.to, sizeof h.to, to);
    CopyField(h.subject, sizeof h.subject, subject);
    h.orig = {2, 250, 1, 0};
    h.dest = {2, 250, 1, 0};
    std::string body = text;
    body.push_back('\0');
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    bool ok = m != nullptr;
    if (ok) {
        std::uint32_t n = static_cast<std::uint32_t>(body.size());
        ok = msgapi::WriteMessage(m, false, &h, body.data(), n, n, 0, nullptr) == 0;
        ok = msgapi::CloseMessage(m) == 0 && ok;
    }
    return msgapi::CloseArea(area) == 0 && ok;
}

void InstallRecordingSendmail(const Workspace& w) {
    w.Write("bin/sendmail",
            "#!/bin/sh\n"
            "# Records each mail it is given: sent/PID.mail once read to its end.\n"
            "PATH=/usr/bin:/bin\n"
            "mkdir -p sent\n"
            "cat > sent/.$$.part || exit 75\n"
            "mv sent/.$$.part sent/$$.mail\n"
            "[ -f sendmail.exit ] && exit \"$(cat sendmail.exit)\"\n"
            "exit 0\n");
    fs::permissions(w / "bin/sendmail", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
}

HandOver ReadHandOver(const Workspace& w, bool queue, int messages,
                      const std::function<std::string(int)>& mark) {
    HandOver handed;
    auto count = [&](const std::string& mail) {
        for (int i = 1; i <= messages; ++i)
            if (mail.find(mark(i)) != std::string::npos) ++handed.copies[i];
    };
    std::vector<std::string> names = w.List(queue ? "queue" : "sent");
    std::set<std::string> present(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!queue) {
            if (name.size() > 5 && name.substr(name.size() - 5) == ".mail") count(w.Read("sent/" + name));
            continue;
        }
        if (name.rfind("qf", 0) != 0) continue;
        std::string id = name.substr(2);
        std::string control = w.Read("queue/" + name);
        bool data = present.count("df" + id) != 0;
        bool ended = control.size() >= 3 && control.substr(control.size() - 3) == "\n.\n";
        if (!data) handed.problems.push_back(name + " without its data file");
        if (!ended) handed.problems.push_back(name + " does not end with its \".\" line");
        if (data) count(w.Read("queue/df" + id));
    }
    return handed;
}

std::string UuencodedBlock(const std::string& name, const std::string& bytes) {
    std::string block = "begin 644 " + name + "\n";
    for (std::size_t at = 0; at < bytes.size(); at += 45) {
        std::size_t n = std::min<std::size_t>(45, bytes.size() - at);
        block += static_cast<char>(32 + n);
        for (std::size_t g = 0; g < n; g += 3) {
            unsigned a = static_cast<unsigned char>(bytes[at + g]);
            unsigned b = g + 1 < n ? static_cast<unsigned char>(bytes[at + g + 1]) : 0u;
            unsigned c = g + 2 < n ? static_cast<unsigned char>(bytes[at + g + 2]) : 0u;
            for (unsigned v : {a >> 2, ((a & 3u) << 4) | (b >> 4), ((b & 15u) << 2) | (c >> 6), c & 63u})
                block += static_cast<char>(v == 0 ? '`' : 32 + v);
        }
        block += "\n";
    }
    return block + "`\nend\n";
}

}  // namespace gateway_test
