#pragma once
// What the process benches share: a failure that ends the bench, a file
// written whole, and the cost of a child process as wait4 reports it, with
// the median of many.

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestovar::bench {

[[noreturn]] inline void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        Fail("cannot write " + path.string());
}

// A child's CPU time and peak resident size.
struct Cost {
    double userMs = 0;
    double sysMs = 0;
    long maxRssKb = 0;
    double totalMs() const { return userMs + sysMs; }
};

inline double Ms(const timeval& t)
{
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace kestovar::bench
