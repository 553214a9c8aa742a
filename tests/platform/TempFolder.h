#pragma once
// A private temporary folder (0700) for one test, removed with its contents.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kestovar::test {

class TempFolder {
public:
    TempFolder()
    {
        // Short, under /tmp: socket paths must fit a local socket address.
        char tmpl[] = "/tmp/kvt.XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Points XDG_RUNTIME_DIR somewhere for the life of the object.
class RuntimeDirOverride {
public:
    explicit RuntimeDirOverride(const std::string& value)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
    }
    ~RuntimeDirOverride()
    {
        if (had_)
            ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace kestovar::test
