// What a start costs: the CPU time (user and system) that the program spends
// until its main window is on the screen, the book is loaded and the event
// loop is idle, against a bare Qt Widgets window of the same size started
// the same way in the same run, and against the same window with one line
// of text, which shows what drawing any text costs. Beside the CPU time it
// reports the peak resident size (ru_maxrss) of each start. The bench starts an Xvfb and a private
// session bus (standing in for the desktop's) and stops them at the end.
// Each start runs with KESTOVAR_EXIT_WHEN_IDLE set, so it ends itself at that
// moment; its resource usage comes from wait4. The starts take turns, round
// by round, and the figures are medians: CPU time, not wall time, so that
// other work on the machine counts as little as it can.
//
// Books: an empty one, 10,000 and 65535 entries with a valid Book.idx (the
// state of every start after the first), and 65535 without one (the first
// start, which sorts and writes the index). Book.dat is written here byte by byte.
//
// Usage: bench_startup [rounds [folder]]
//   rounds: how many starts of each kind are measured (21 when not given);
//   folder: the program folder of another build (its Kestovar and
//   libKestovarUi.so), measured in the same run for a comparison.

#include "ChildCost.h"
#include "GeneratedBook.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestovar::bench;

namespace {

constexpr int kStartTimeoutMs = 60000;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads from fd until it ends (or, with untilLine, until a whole line has
// come) or the deadline passes; false on the deadline.
bool ReadFrom(int fd, std::string& out, std::chrono::steady_clock::time_point deadline,
              bool untilLine = false)
{
    while (!untilLine || out.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// A server that the bench starts and stops: it writes one line on its
// standard output once it is ready (an X display's number, a bus address),
// and runs until the bench ends. The line is empty when it did not start.
class Service {
public:
    explicit Service(std::vector<const char*> argv)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            Fail("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int devNull = ::open("/dev/null", O_RDWR);
            ::dup2(devNull, 0);
            ::dup2(devNull, 2);
            ::dup2(fds[1], 1);
            argv.push_back(nullptr);
            ::execvp(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0)
            Fail("fork failed");
        // The pipe stays open while the server runs: a later write to a
        // closed pipe would end it.
        out_ = fds[0];
        ReadFrom(out_, line_, std::chrono::steady_clock::now() + std::chrono::seconds(30), true);
        while (!line_.empty() && (line_.back() == '\n' || line_.back() == '\r'))
            line_.pop_back();
    }
    ~Service()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& line() const { return line_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string line_;
};

// Where a start runs: the X server, the session bus and the runtime folder.
struct Desktop {
    std::string display;
    std::string bus;
    fs::path runtimeDir;
};

// One way to start: a program and its argument, the folder it runs in, and
// whether Book.idx goes before each start.
struct Case {
    std::string title;
    std::string exe;
    std::string arg;
    fs::path folder;
    bool dropIndex = false;
    std::vector<Cost> costs;
};

// Starts the case's program once and returns what it cost up to its idle
// moment.
Cost StartOnce(const Case& c, const Desktop& desktop, const fs::path& log)
{
    if (c.dropIndex)
        fs::remove(c.folder / "Book.idx");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        Fail("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(c.folder.c_str()) != 0)
            ::_exit(126);
        ::dup2(out[1], 1);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0)
            ::dup2(err, 2);
        ::setenv("DISPLAY", desktop.display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_RUNTIME_DIR", desktop.runtimeDir.c_str(), 1);
        if (desktop.bus.empty())
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.bus.c_str(), 1);
        ::setenv("KESTOVAR_EXIT_WHEN_IDLE", "1", 1);
        // A Russian desktop: the names sort by the Russian collation.
        ::setenv("LANG", "ru_RU.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LANGUAGE");
        if (c.arg.empty())
            ::execl(c.exe.c_str(), c.exe.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(c.exe.c_str(), c.exe.c_str(), c.arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        Fail("fork failed");
    }
    std::string said;
    const bool ended =
        ReadFrom(out[0],
                 said,
                 std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs));
    ::close(out[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        Fail("wait4 failed");
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || said != "idle\n")
        Fail(c.title + ": the start did not end at its idle moment" +
             (ended ? "" : " (timed out)") + "; its messages:\n" + ReadFile(log));
    return Cost{Ms(usage.ru_utime), Ms(usage.ru_stime), usage.ru_maxrss};
}

// The medians of user, system and total time, each of its own: the total's
// median need not be the sum of the other two.
struct Medians {
    double userMs, sysMs, totalMs, rssMb;
};

Medians MediansOf(const std::vector<Cost>& costs)
{
    std::vector<double> user, sys, total, rss;
    for (const Cost& c : costs) {
        user.push_back(c.userMs);
        sys.push_back(c.sysMs);
        total.push_back(c.totalMs());
        rss.push_back(static_cast<double>(c.maxRssKb) / 1024.0);
    }
    return {Median(user), Median(sys), Median(total), Median(rss)};
}

fs::path TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "kestovar-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        Fail("mkdtemp failed");
    return pattern;
}

// A program folder: the executable and its window library, taken from the
// folder build, side by side, and the book.
fs::path ProgramFolder(const fs::path& root, const std::string& name, const fs::path& build,
                       const std::string& dat, const std::optional<std::string>& idx)
{
    const fs::path folder = root / name;
    fs::create_directories(folder);
    for (const char* file : {"Kestovar", "libKestovarUi.so"}) {
        if (!fs::exists(build / file))
            Fail((build / file).string() + " is missing");
        fs::copy_file(build / file, folder / file);
    }
    WriteFile(folder / "Book.dat", dat);
    if (idx)
        WriteFile(folder / "Book.idx", *idx);
    return folder;
}

int Run(int rounds, const fs::path& otherBuild)
{
    const fs::path root = TempFolder();
    struct Cleanup {
        fs::path root;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup{root};
    const fs::path runtimeDir = root / "runtime";
    fs::create_directories(runtimeDir);
    fs::permissions(runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path log = root / "messages.log";

    // The program's books, for this build and, when given, another
    // one (say, before a change) in the same run.
    std::vector<Case> cases;
    cases.push_back({"bare window", BARE_WINDOW_EXE, "", root, false, {}});
    cases.push_back({"bare window, a line of text", BARE_WINDOW_EXE, "--text", root, false, {}});
    std::vector<std::pair<std::string, fs::path>> builds{
        {"", fs::path(KESTOVAR_EXE).parent_path()}};
    if (!otherBuild.empty())
        builds.emplace_back("other: ", otherBuild);
    // The books' bytes are let go before the first start: a child's peak
    // resident size (ru_maxrss) counts what this process held when it forked.
    {
        const std::string empty = GeneratedBookBytes(0);
        const std::string tenThousand = GeneratedBookBytes(10000);
        const std::string big = GeneratedBookBytes(65535);
        // An empty book comes with the empty Book.idx of a first start.
        const struct {
            const char* what;
            const char* folder;
            const std::string& dat;
            std::optional<std::string> idx;
            bool first;
        } books[] = {
            {"empty book", "empty", empty, "", false},
            {"10,000 entries", "ten", tenThousand, std::nullopt, false},
            {"65535 entries", "full", big, std::nullopt, false},
            {"65535 entries, no Book.idx", "first", big, std::nullopt, true},
        };
        for (std::size_t b = 0; b < builds.size(); ++b) {
            const auto& [prefix, build] = builds[b];
            for (const auto& book : books) {
                cases.push_back(
                    {prefix + book.what,
                     "",
                     "",
                     ProgramFolder(
                         root, book.folder + std::to_string(b), build, book.dat, book.idx),
                     book.first,
                     {}});
            }
        }
    }
    ::malloc_trim(0);
    for (Case& c : cases) {
        if (c.exe.empty())
            c.exe = (c.folder / "Kestovar").string();
    }

    // An X server on a display it picks itself, and a session bus as a
    // desktop has one: without it every Qt program forks to try to start one.
    Service xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (xvfb.line().empty())
        Fail("Xvfb did not start (is it installed?)");
    Service bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const Desktop desktop{":" + xvfb.line(), bus.line(), runtimeDir};
    if (bus.line().empty())
        std::printf("note: no session bus (dbus-daemon did not start)\n");
    // One start of each first, not counted: the page cache and the font
    // caches warm up, and the first start of the full book writes Book.idx.
    for (const Case& c : cases)
        StartOnce(c, desktop, log);
    // The full books with an index keep it: the starts measured read it.
    std::vector<std::pair<fs::path, timespec>> indexes;
    for (const Case& c : cases) {
        struct stat st {};
        if (c.exe != BARE_WINDOW_EXE && !c.dropIndex &&
            ::stat((c.folder / "Book.idx").c_str(), &st) == 0 && st.st_size > 0)
            indexes.emplace_back(c.folder / "Book.idx", st.st_mtim);
    }

    for (int r = 0; r < rounds; ++r) {
        for (Case& c : cases)
            c.costs.push_back(StartOnce(c, desktop, log));
    }

    for (const auto& [path, before] : indexes) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec != before.tv_sec ||
            st.st_mtim.tv_nsec != before.tv_nsec)
            std::printf("note: %s was written again by the starts measured\n", path.c_str());
    }

    std::printf("CPU time (ms) and peak resident size (MB) of a start until the window is on\n"
                "the screen, the book loaded and the event loop idle; medians of %d starts\n"
                "each; against the bare window (x bare) and, for the empty books, the bare\n"
                "window with a line of text (x text)\n\n",
                rounds);
    std::printf("%-36s %7s %7s %7s %7s %7s %7s %7s %7s\n",
                "start",
                "user",
                "system",
                "total",
                "x bare",
                "x text",
                "RSS",
                "x bare",
                "x text");
    const Medians bare = MediansOf(cases[0].costs);
    const Medians text = MediansOf(cases[1].costs);
    for (const Case& c : cases) {
        const Medians m = MediansOf(c.costs);
        // The bare window with text is the floor of a start that draws a
        // little text, as the empty book's window does.
        const bool againstText = c.title.ends_with("empty book");
        char cpuText[16] = "", rssText[16] = "";
        if (againstText) {
            std::snprintf(cpuText, sizeof cpuText, "%.2f", m.totalMs / text.totalMs);
            std::snprintf(rssText, sizeof rssText, "%.2f", m.rssMb / text.rssMb);
        }
        std::printf("%-36s %7.1f %7.1f %7.1f %7.2f %7s %7.1f %7.2f %7s\n",
                    c.title.c_str(),
                    m.userMs,
                    m.sysMs,
                    m.totalMs,
                    m.totalMs / bare.totalMs,
                    cpuText,
                    m.rssMb,
                    m.rssMb / bare.rssMb,
                    rssText);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    if (rounds < 1 || argc > 3) {
        std::fprintf(stderr, "usage: %s [rounds [other build's program folder]]\n", argv[0]);
        return 2;
    }
    try {
        return Run(rounds, argc > 2 ? fs::path(argv[2]) : fs::path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
}
