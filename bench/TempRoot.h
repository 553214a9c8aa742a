#pragma once
// One temporary folder per benchmark run for the generated books, removed
// with everything in it when the run ends.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace benchfiles {

inline const std::string& TempRoot()
{
    // Never destroyed: the destructor of a static string would be registered
    // after the clean-up below, and so run before it.
    static const std::string* const root = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestovar-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(TempRoot(), ec);
        });
        return new std::string(pattern);
    }();
    return *root;
}

}  // namespace benchfiles
