// The upcoming-birthday scan over the largest book, and the whole start-up
// check process with nothing due, each against a floor measured in the same
// run: reading Book.dat's bytes, and `cat Book.dat > /dev/null`.
//
// The book is written here, byte by byte, into a temporary folder: 65535
// entries of the widths of a new book, each with a known birthday, none of
// them today (the interval is 0).

#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestovar;

namespace {

constexpr std::size_t kEntries = 65535;
constexpr std::size_t kRecLen = 745;  // the widths of a new book
constexpr std::size_t kBirthday = 738;

// Today and tomorrow (a run may cross midnight) are left out of the
// birthdays, so that nothing is due.
bool NearToday(int month, int day)
{
    const std::time_t now = std::time(nullptr);
    for (int ahead = 0; ahead <= 1; ++ahead) {
        const std::time_t t = now + ahead * 86400;
        std::tm tm{};
        ::localtime_r(&t, &tm);
        if (tm.tm_mon + 1 == month && tm.tm_mday == day)
            return true;
    }
    return false;
}

// A program folder with the executable, the book and settings that make
// every "/check" run the scan ("Always" on, interval 0).
class Fixture {
public:
    Fixture()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestovar-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;

        std::string book = "BaseFileKestovar ";
        for (const unsigned char w : {99, 15, 99, 99, 99, 99, 99, 99})
            book += static_cast<char>(w);
        book += '\0';
        book += static_cast<char>(kEntries & 0xFF);
        book += static_cast<char>(kEntries >> 8);
        book.reserve(book.size() + kEntries * kRecLen);
        std::mt19937 random(7);
        for (std::size_t r = 0; r < kEntries; ++r) {
            std::string rec(kRecLen, '\0');
            const std::string name = "Entry " + std::to_string(r);
            rec.replace(0, name.size(), name);
            int month, day;
            do {
                month = static_cast<int>(random() % 12) + 1;
                day = static_cast<int>(random() % 28) + 1;
            } while (NearToday(month, day));
            const int year = 1940 + static_cast<int>(random() % 70);
            const int words[3] = {year, month, day};
            for (int i = 0; i < 3; ++i) {
                rec[kBirthday + 2 * i] = static_cast<char>(words[i] & 0xFF);
                rec[kBirthday + 2 * i + 1] = static_cast<char>(words[i] >> 8);
            }
            rec[kBirthday + 6] = 1;
            book += rec;
        }
        std::ofstream(book_path(), std::ios::binary) << book;
        std::ofstream(folder_ + "/Kestovar.ini", std::ios::binary)
            << "[Kestovar]\r\nAlways=1\r\nDay=0\r\n";
        std::filesystem::copy_file(KESTOVAR_EXE, folder_ + "/Kestovar");
        // The first check of the day writes "LastDate"; later ones only read.
        if (Run({folder_ + "/Kestovar", "/check"}, "/dev/null") != 0)
            throw std::runtime_error("Kestovar /check failed");
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    const std::string& folder() const { return folder_; }
    std::string book_path() const { return folder_ + "/Book.dat"; }

    // Runs a program to its end with its output to `out`; its exit status.
    static int Run(const std::vector<std::string>& args, const char* out)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out, O_WRONLY);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string folder_;
};

Fixture& Book()
{
    static Fixture fixture;
    return fixture;
}

void BM_ReadBookBytes(benchmark::State& state)
{
    std::vector<char> buffer(128 * 1024);  // cat's block size
    std::size_t total = 0;
    for (auto _ : state) {
        const int fd = ::open(Book().book_path().c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_ReadBookBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindBirthdays(benchmark::State& state)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const Date today{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    std::vector<DueBirthday> list;
    for (auto _ : state) {
        std::uint8_t day = 0;
        if (FindBirthdays(Book().folder(), today, day, list))
            state.SkipWithError("a birthday was due");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_FindBirthdays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CatProcess(benchmark::State& state)
{
    for (auto _ : state) {
        if (Fixture::Run({"/bin/cat", Book().book_path()}, "/dev/null") != 0)
            state.SkipWithError("cat failed");
    }
}
BENCHMARK(BM_CatProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckProcess(benchmark::State& state)
{
    const std::string exe = Book().folder() + "/Kestovar";
    for (auto _ : state) {
        if (Fixture::Run({exe, "/check"}, "/dev/null") != 0)
            state.SkipWithError("Kestovar /check failed");
    }
}
BENCHMARK(BM_CheckProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
