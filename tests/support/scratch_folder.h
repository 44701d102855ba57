// A scratch folder for the unit tests: made fresh, removed with
// all in it when the object goes (write and search permission given back
// first, where a test took them away), and the few readers and writers of
// its files that the tests share.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace tollpost_test {

class ScratchFolder {
public:
    // A fresh folder PREFIX.XXXXXX in the system's temporary folder ($TMPDIR
    // or /tmp); path() is empty when none could be made.
    explicit ScratchFolder(const std::string& prefix = "tollpost-test") {
        std::error_code ec;
        std::filesystem::path top = std::filesystem::temp_directory_path(ec);
        std::string name = (ec ? std::string("/tmp") : top.string()) + "/" + prefix + ".XXXXXX";
        if (::mkdtemp(name.data())) path_ = name;
    }
    ~ScratchFolder() {
        namespace fs = std::filesystem;
        if (path_.empty()) return;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (fs::is_directory(it->symlink_status(ec)))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            ec.clear();
        }
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path, without and with a trailing separator (the latter
    // as directory settings are).
    const std::string& path() const { return path_; }
    std::string dir() const { return path_ + "/"; }
    std::string Path(const std::string& name) const { return dir() + name; }
    std::string operator/(const std::string& name) const { return Path(name); }

    // A folder in it (made, with its parents), with a trailing separator.
    std::string Sub(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::create_directories(Path(name), ignored);
        return Path(name) + "/";
    }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
    // Anything under the name, a dangling link too.
    bool Exists(const std::string& name) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name), ignored));
    }
    // The names in a folder of it (hidden ones too).
    std::set<std::string> Names(const std::string& sub) const {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Path(sub), ec))
            names.insert(e.path().filename().string());
        return names;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

}  // namespace tollpost_test
