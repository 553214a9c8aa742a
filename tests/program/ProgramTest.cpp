// The whole program, started as a user starts it: from a program folder of
// its own, with an X server, and a private runtime folder for the
// single-instance rendezvous.

#include "ProgramProcess.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::test {
namespace {

namespace fs = std::filesystem;

// The book that the first start creates: the signature, the widths
// 99, 15, 99 x 6, the reserved byte and a count of 0.
const std::vector<unsigned char> kNewBook = {
    'B', 'a', 's', 'e', 'F', 'i', 'l', 'e', 'K', 'e', 's', 't', 'o', 'v',
    'a', 'r', ' ', 99,  15,  99,  99,  99,  99,  99,  99,  0,   0,   0,
};

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many windows carry the title "Кестовар"; -1 when that cannot be
// looked at here.
int WindowsTitledKestovar()
{
    return WindowsTitled(KESTOVAR_XWININFO, "Кестовар");
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe = InstallProgram(program.path());
        library = program / "libKestovarUi.so";
    }

    void Start(Process& p, const std::vector<std::string>& args = {},
               const std::string& workDir = {}, const std::string& exePath = {})
    {
        p.Start(exePath.empty() ? exe : exePath,
                args,
                workDir.empty() ? elsewhere.path() : workDir,
                runtime.path(),
                elsewhere / "log.txt");
    }

    // Waits until the interactive start has shown its window and made the
    // book, which it does when the window first shows.
    bool WaitForNewBook(std::chrono::milliseconds timeout = 20s)
    {
        return WaitFor(
            [&] {
                return ReadBytes(program / "Book.dat") == kNewBook &&
                       fs::exists(program / "Book.idx");
            },
            timeout);
    }

    std::set<std::string> FilesIn(const std::string& folder)
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    }

    std::string Log() { return ProgramOutput(elsewhere / "log.txt"); }

    SessionBus bus;
    TempFolder program;    // the program folder
    TempFolder runtime;    // XDG_RUNTIME_DIR, 0700
    TempFolder elsewhere;  // the working directory, and the programs' output
    std::string exe, library;
};

TEST_F(ProgramTest, FirstStartShowsTheWindowAndCreatesAnEmptyBook)
{
    Process first;
    Start(first);
    ASSERT_TRUE(WaitForNewBook()) << Log();
    EXPECT_EQ(fs::file_size(program / "Book.idx"), 0u);
    EXPECT_TRUE(first.Running());
    if (const int windows = WindowsTitledKestovar(); windows >= 0) {
        EXPECT_EQ(windows, 1);
    }
    // Nothing else is written at start: no settings, nothing in the working
    // directory but the test's own log.
    EXPECT_EQ(FilesIn(program.path()),
              (std::set<std::string>{"Kestovar", "libKestovarUi.so", "Book.dat", "Book.idx"}));
    EXPECT_EQ(FilesIn(elsewhere.path()), std::set<std::string>{"log.txt"});
}

TEST_F(ProgramTest, LaterStartsHandOverToTheRunningInstanceAndEnd)
{
    Process first;
    Start(first);
    ASSERT_TRUE(WaitForNewBook()) << Log();
    // The running instance has its library loaded; without the file a later
    // start could not load it either, and must not need to.
    fs::remove(library);

    for (int i = 1; i <= 2; ++i) {
        Process later;
        Start(later);
        // It ends with 0 only once the running instance has answered that it
        // came forward.
        EXPECT_EQ(later.WaitExit(20s), std::optional<int>(0)) << "start " << i << "\n" << Log();
        EXPECT_TRUE(first.Running()) << "start " << i;
    }
    if (const int windows = WindowsTitledKestovar(); windows >= 0) {
        EXPECT_EQ(windows, 1);
    }
}

TEST_F(ProgramTest, FilesLiveBesideTheRealExecutableWhereverItIsStartedFrom)
{
    const std::string relative = fs::relative(exe, fs::path(program.path()).parent_path()).string();
    const std::string link = elsewhere / "Kestovar";
    fs::create_symlink(exe, link);
    const struct {
        const char* what;
        std::string workDir;
        std::string exePath;
    } cases[] = {
        {"from another working directory", elsewhere.path(), exe},
        {"by a path relative to the working directory",
         fs::path(program.path()).parent_path().string(),
         relative},
        {"through a link in another folder", elsewhere.path(), link},
    };
    for (const auto& c : cases) {
        fs::remove(program / "Book.dat");
        fs::remove(program / "Book.idx");
        Process p;
        Start(p, {}, c.workDir, c.exePath);
        EXPECT_TRUE(WaitForNewBook()) << c.what << "\n" << Log();
        EXPECT_FALSE(fs::exists(elsewhere / "Book.dat")) << c.what;
        EXPECT_FALSE(fs::exists(fs::path(c.workDir) / "Book.dat")) << c.what;
        p.Stop();
    }
}

TEST_F(ProgramTest, CheckArgumentEndsAtOnceWithoutWindowOrFiles)
{
    // The window library is not there: this mode must not need it when no
    // greeting is due (an empty book has no birthday).
    fs::remove(library);
    const std::vector<std::vector<std::string>> cases = {{"/check"}, {"/check", "/other"}};
    for (const auto& args : cases) {
        Process p;
        Start(p, args);
        EXPECT_EQ(p.WaitExit(20s), std::optional<int>(0)) << args.size() << "\n" << Log();
    }
    // Only the date of the check is recorded.
    EXPECT_EQ(FilesIn(program.path()), (std::set<std::string>{"Kestovar", "Kestovar.ini"}));
}

// A rebuild with new widths that was killed leaves ~Book.tmp, up to the size
// of the book. The start-up check, which may run beside a window that is
// rebuilding, leaves it alone; the next start of the window removes it.
TEST_F(ProgramTest, AWindowStartRemovesWhatAKilledRebuildLeft)
{
    std::ofstream(program / "~Book.tmp", std::ios::binary) << std::string(100000, 'x');
    Process check;
    Start(check, {"/check"});
    EXPECT_EQ(check.WaitExit(20s), std::optional<int>(0)) << Log();
    EXPECT_TRUE(fs::exists(program / "~Book.tmp"));

    Process window;
    Start(window);
    ASSERT_TRUE(WaitForNewBook()) << Log();
    EXPECT_EQ(FilesIn(program.path()),
              (std::set<std::string>{
                  "Kestovar", "libKestovarUi.so", "Book.dat", "Book.idx", "Kestovar.ini"}));
}

TEST_F(ProgramTest, OtherArgumentsStartTheNormalProgram)
{
    for (const char* arg : {"/CHECK", "/check2", "check", "-check", ""}) {
        fs::remove(program / "Book.dat");
        fs::remove(program / "Book.idx");
        Process p;
        Start(p, {arg});
        EXPECT_TRUE(WaitForNewBook()) << '"' << arg << "\"\n" << Log();
        EXPECT_TRUE(p.Running()) << '"' << arg << '"';
        p.Stop();
    }
}

}  // namespace
}  // namespace kestovar::test
