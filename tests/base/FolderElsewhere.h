#pragma once
// A fresh folder on another file system than the tests' temporary folders:
// a rename from one to the other fails (EXDEV), which is what a book linked
// into such a folder must not run into. Removed with everything in it.

#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>

namespace booktest {

class FolderElsewhere {
public:
    FolderElsewhere()
    {
        struct stat here {};
        if (::stat(std::filesystem::temp_directory_path().c_str(), &here) != 0)
            return;
        // The shared-memory file system that Linux systems mount.
        for (const char* root : {"/dev/shm", "/run/shm"}) {
            struct stat there {};
            if (::stat(root, &there) != 0 || !S_ISDIR(there.st_mode) || there.st_dev == here.st_dev)
                continue;
            std::string pattern = std::string(root) + "/kestovar-test-XXXXXX";
            if (::mkdtemp(pattern.data()) != nullptr) {
                path_ = pattern;
                return;
            }
        }
    }
    ~FolderElsewhere()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    FolderElsewhere(const FolderElsewhere&) = delete;
    FolderElsewhere& operator=(const FolderElsewhere&) = delete;

    // Empty when this machine has no such file system at hand.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace booktest
