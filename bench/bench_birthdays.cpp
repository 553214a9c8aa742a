// The start-up check with nothing due, against its floor: `Kestovar /check`
// on a book of 10,000 people (by default) against `cat Book.dat
// Kestovar.ini > /dev/null`, both run the same way from here, and the
// upcoming-birthday scan in this process against reading Book.dat's bytes.
//
// What counts is CPU time, not wall time, so that other work on the machine
// counts as little as it can: for the processes the child's own user and
// system time from wait4 (what this process spends on fork and wait is no
// part of it), for the scan this process's CPU clock. The two of each pair
// take turns, run by run, and the figures are medians.
//
// The book is GeneratedBookBytes's, with every known birthday moved off
// today and tomorrow (a run may cross midnight); the settings have "Always"
// on and interval 0, so that every check reads the whole book and finds
// nothing.
//
// Usage: bench_birthdays [runs [entries [other]]]
//   runs, entries: 201 and 10000 when not given;
//   other: the Kestovar of another build, measured in the same run for a
//   comparison.

#include "ChildCost.h"
#include "GeneratedBook.h"
#include "base/Dates.h"
#include "birthday/BirthdayScan.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestovar::bench;

namespace {

struct MonthDay {
    int month, day;
};

// Today and tomorrow, local time.
std::vector<MonthDay> NearDays()
{
    std::vector<MonthDay> days;
    const std::time_t now = std::time(nullptr);
    for (int ahead = 0; ahead <= 1; ++ahead) {
        const std::time_t t = now + ahead * 86400;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        days.push_back({tm.tm_mon + 1, tm.tm_mday});
    }
    return days;
}

unsigned Word(const std::string& s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) |
           static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// The generated book with no birthday due today or tomorrow: such a day is
// moved two days on (the generated days are 1 to 28, so it stays a date).
std::string BookWithNothingDue(std::size_t entries)
{
    std::string bytes = GeneratedBookBytes(entries);
    const std::vector<MonthDay> near = NearDays();
    for (std::size_t r = 0; r < entries; ++r) {
        const std::size_t at = 28 + r * kRecLen + kBirthday;
        int day = static_cast<int>(Word(bytes, at + 4));
        const int month = static_cast<int>(Word(bytes, at + 2));
        for (int tries = 0; tries < 3; ++tries) {
            const bool isNear = std::any_of(near.begin(), near.end(), [&](const MonthDay& d) {
                return d.month == month && d.day == day;
            });
            if (!isNear)
                break;
            day = day % 28 + 2;
        }
        kestovar::bench::PutWord(bytes, at + 4, static_cast<unsigned>(day));
    }
    return bytes;
}

// Runs a program in folder, its standard output and error to /dev/null and
// without a display (a greeting would fail rather than wait for a click),
// to its end; what the child itself spent.
Cost RunChild(const std::vector<std::string>& args, const fs::path& folder)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        // A Russian desktop's log-on: the check reads the short date format.
        ::setenv("LANG", "ru_RU.UTF-8", 1);
        ::unsetenv("LC_ALL");
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        Fail("fork failed");
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        Fail("wait4 failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(args[0] + " did not end with exit code 0");
    return Cost{Ms(usage.ru_utime), Ms(usage.ru_stime), usage.ru_maxrss};
}

double CpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <typename Pick> double MedianOf(const std::vector<Cost>& costs, Pick pick)
{
    std::vector<double> v;
    for (const Cost& c : costs)
        v.push_back(pick(c));
    return Median(v);
}

int Run(int runs, std::size_t entries, const fs::path& other)
{
    std::string pattern = (fs::temp_directory_path() / "kestovar-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp failed");
    const fs::path folder = pattern;
    struct Cleanup {
        fs::path folder;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};

    WriteFile(folder / "Book.dat", BookWithNothingDue(entries));
    // A child's peak resident size (ru_maxrss) counts what this process held
    // when it forked: the book's bytes are let go.
    ::malloc_trim(0);
    WriteFile(folder / "Kestovar.ini", "[Kestovar]\r\nAlways=1\r\nDay=0\r\n");
    fs::copy_file(KESTOVAR_EXE, folder / "Kestovar");
    // Both builds read the same book: the program's folder is its
    // executable's.
    if (!other.empty())
        fs::copy_file(other, folder / "Kestovar.other");
    struct Runner {
        std::string title;
        std::vector<std::string> args;
        std::vector<Cost> costs;
    };
    std::vector<Runner> runners{
        {"cat Book.dat Kestovar.ini > /dev/null", {"/bin/cat", "Book.dat", "Kestovar.ini"}, {}},
        {"Kestovar /check", {(folder / "Kestovar").string(), "/check"}, {}},
    };
    if (!other.empty())
        runners.push_back(
            {"other: Kestovar /check", {(folder / "Kestovar.other").string(), "/check"}, {}});
    // Not counted: the first check writes "LastDate", later ones only read;
    // the page cache warms up.
    for (Runner& r : runners)
        RunChild(r.args, folder);
    for (int round = 0; round < runs; ++round) {
        for (Runner& r : runners)
            r.costs.push_back(RunChild(r.args, folder));
    }

    // The scan alone, against reading the same bytes, in this process.
    const std::string bookPath = (folder / "Book.dat").string();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const kestovar::Date today{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    std::vector<char> buffer(128 * 1024);  // cat's block size
    std::vector<double> scans, reads;
    std::vector<kestovar::DueBirthday> list;
    for (int r = 0; r < runs; ++r) {
        double start = CpuMs();
        std::uint8_t day = 0;
        if (kestovar::FindBirthdays(folder.string(), today, day, list))
            Fail("a birthday was due");
        scans.push_back(CpuMs() - start);

        start = CpuMs();
        const int fd = ::open(bookPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            Fail("cannot open " + bookPath);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
        reads.push_back(CpuMs() - start);
    }

    std::printf("The check at log-on with nothing due, %zu entries (Book.dat %.1f MB);\n"
                "CPU time in ms, medians of %d alternating runs each\n\n",
                entries,
                static_cast<double>(fs::file_size(bookPath)) / (1024.0 * 1024.0),
                runs);
    std::printf("%-42s %8s %8s %8s %8s %8s\n", "", "user", "system", "total", "x floor", "RSS MB");
    const double floor = MedianOf(runners[0].costs, [](const Cost& c) { return c.totalMs(); });
    for (const Runner& r : runners) {
        const double total = MedianOf(r.costs, [](const Cost& c) { return c.totalMs(); });
        std::printf("%-42s %8.2f %8.2f %8.2f %8.2f %8.1f\n",
                    r.title.c_str(),
                    MedianOf(r.costs, [](const Cost& c) { return c.userMs; }),
                    MedianOf(r.costs, [](const Cost& c) { return c.sysMs; }),
                    total,
                    total / floor,
                    MedianOf(r.costs, [](const Cost& c) { return double(c.maxRssKb); }) / 1024.0);
    }
    const double read = Median(reads);
    const double scan = Median(scans);
    std::printf("%-42s %8s %8s %8.2f %8.2f\n", "read Book.dat in this process", "", "", read, 1.0);
    std::printf(
        "%-42s %8s %8s %8.2f %8.2f\n", "FindBirthdays in this process", "", "", scan, scan / read);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 201;
    const long entries = argc > 2 ? std::atol(argv[2]) : 10000;
    if (runs < 1 || entries < 0 || entries > 65535 || argc > 4) {
        std::fprintf(stderr, "usage: %s [runs [entries [other build's Kestovar]]]\n", argv[0]);
        return 2;
    }
    try {
        return Run(
            runs, static_cast<std::size_t>(entries), argc > 3 ? fs::path(argv[3]) : fs::path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_birthdays: %s\n", e.what());
        return 1;
    }
}
