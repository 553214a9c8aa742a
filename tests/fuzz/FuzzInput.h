#pragma once
// What the fuzz targets share: a private scratch folder that stands for the
// program folder, files written into it, and a reader that takes values off
// the front of the fuzzer's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace kestovar::fuzz {

// One folder per process, in memory where the system offers it; removed at
// exit.
inline const std::string& ScratchFolder()
{
    static const std::string folder = [] {
        std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/kestovar-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static std::string removeAtExit;
        removeAtExit = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return folder;
}

// Replaces the folder's contents with nothing.
inline void EmptyScratchFolder()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(ScratchFolder(), ec))
        std::filesystem::remove_all(e.path(), ec);
}

inline void WriteFile(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror(path.c_str());
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes values off the front of the input; what is left is the rest.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : bytes_(reinterpret_cast<const char*>(data), size)
    {
    }

    std::uint8_t byte()
    {
        if (bytes_.empty())
            return 0;
        const auto b = static_cast<std::uint8_t>(bytes_.front());
        bytes_.remove_prefix(1);
        return b;
    }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

    // The next n bytes (fewer at the end).
    std::string_view take(std::size_t n)
    {
        const auto part = bytes_.substr(0, n);
        bytes_.remove_prefix(part.size());
        return part;
    }
    std::string_view rest() const { return bytes_; }

private:
    std::string_view bytes_;
};

// A finding: the message on stderr, then the process ends as a crash would.
[[noreturn]] inline void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    std::abort();
}

}  // namespace kestovar::fuzz
