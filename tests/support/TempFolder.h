#pragma once
// A fresh private folder (0700) for one test, removed with everything in it
// afterwards, also when the test left parts of it read-only.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>

namespace kestovar::test {

// The names in a folder, sorted.
inline std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class TempFolder {
public:
    // In the system's temporary folder, under a short name: the socket paths
    // that tests make in it must fit a local socket address.
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestovar-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }

    // A folder on another file system than TempFolder(): a rename from one
    // to the other fails (EXDEV). Its path is empty when this machine has no
    // such file system at hand.
    static TempFolder OnAnotherFileSystem()
    {
        struct stat here {};
        if (::stat(std::filesystem::temp_directory_path().c_str(), &here) != 0)
            return TempFolder(std::string());
        // The shared-memory file system that Linux systems mount.
        for (const char* root : {"/dev/shm", "/run/shm"}) {
            struct stat there {};
            if (::stat(root, &there) != 0 || !S_ISDIR(there.st_mode) || there.st_dev == here.st_dev)
                continue;
            std::string pattern = std::string(root) + "/kestovar-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr)
                return TempFolder(std::move(pattern));
        }
        return TempFolder(std::string());
    }

    ~TempFolder()
    {
        if (path_.empty())
            return;
        // Folders that a test made read-only would keep their contents.
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(path_, ec);
             !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path_, ec = {});
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    std::string operator/(std::string_view name) const { return file(name); }
    // The names in the folder, sorted.
    std::vector<std::string> entries() const { return Entries(path_); }

private:
    explicit TempFolder(std::string path)
        : path_(std::move(path))
    {
    }

    std::string path_;
};

}  // namespace kestovar::test
