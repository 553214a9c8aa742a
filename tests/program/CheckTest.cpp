// The start-up birthday check: the program started with "/check" from a
// program folder of its own, on a day set by libfaketime, with an X server.
// The greeting window is told by its title on the X server.

#include "ProgramProcess.h"
#include "XDesktop.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestovar::test {
namespace {

namespace fs = std::filesystem;

// ---- A book written byte by byte ---------------------------------------------

struct Birthday {
    std::uint16_t year, month, day;
    std::uint8_t known = 1;
};

// A book with the widths 99, 15, 99 x 6: records of 745 bytes, the birthday
// words in the last seven.
std::string BookBytes(const std::vector<Birthday>& records)
{
    std::string book = "BaseFileKestovar ";
    for (const unsigned char w : {99, 15, 99, 99, 99, 99, 99, 99})
        book += static_cast<char>(w);
    book += '\0';
    book += static_cast<char>(records.size() & 0xFF);
    book += static_cast<char>(records.size() >> 8);
    for (const Birthday& b : records) {
        std::string rec(745, '\0');
        rec.replace(0, 12, "Petrov Ivan ");
        const std::uint16_t words[3] = {b.year, b.month, b.day};
        for (int i = 0; i < 3; ++i) {
            rec[738 + 2 * i] = static_cast<char>(words[i] & 0xFF);
            rec[739 + 2 * i] = static_cast<char>(words[i] >> 8);
        }
        rec[744] = static_cast<char>(b.known);
        book += rec;
    }
    return book;
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const char* const kGreetingTitle = "Поздравление";

class CheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.ok()) << "no X server";
        if (std::string(KESTOVAR_LIBFAKETIME).empty())
            GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
        exe = InstallProgram(program.path());
        library = program / "libKestovarUi.so";
        ini = program / "Kestovar.ini";
    }

    // "/check" (or args) on the given local day at noon. The C locale's
    // short date format makes "LastDate" read MM/dd/yy.
    void StartOn(Process& p, const std::string& day,
                 const std::vector<std::string>& args = {"/check"},
                 const std::vector<std::pair<std::string, std::string>>& moreEnv = {})
    {
        std::vector<std::pair<std::string, std::string>> env{
            {"XDG_RUNTIME_DIR", runtime.path()},
            {"LC_ALL", "C.UTF-8"},
            {"LD_PRELOAD", KESTOVAR_LIBFAKETIME},
            {"FAKETIME", "@" + day + " 12:00:00"},
            // Timers of the window library keep to real time.
            {"DONT_FAKE_MONOTONIC", "1"}};
        env.insert(env.end(), moreEnv.begin(), moreEnv.end());
        p.Start(exe, args, env, elsewhere.path(), elsewhere / "log.txt");
    }

    // A start that must end at once, without a window; its exit code.
    std::optional<int> RunOn(const std::string& day)
    {
        Process p;
        StartOn(p, day);
        return p.WaitExit(20s);
    }

    // Waits for the greeting window of the process, the only one on the
    // screen, while the process runs.
    bool GreetingShown(Process& p)
    {
        return WaitFor(
            [&] {
                return p.Running() && desktop.shownTopLevel(p.Pid(), kGreetingTitle) &&
                       desktop.shownTitled(kGreetingTitle) == 1;
            },
            20s);
    }

    void WriteBook(const std::vector<Birthday>& records)
    {
        WriteText(program / "Book.dat", BookBytes(records));
    }

    std::string Log() { return ProgramOutput(elsewhere / "log.txt"); }

    XDesktop desktop;
    SessionBus bus;
    TempFolder program;    // the program folder
    TempFolder runtime;    // XDG_RUNTIME_DIR
    TempFolder elsewhere;  // the working directory, and the program's output
    std::string exe, library, ini;
};

TEST_F(CheckTest, GreetsAtTheFirstCheckOfTheDayOnly)
{
    WriteBook({{1970, 5, 1}, {1985, 3, 10}});
    {
        Process p;
        StartOn(p, "2026-03-10");
        EXPECT_TRUE(GreetingShown(p)) << Log();
        EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/10/26\r\n");
        p.Stop();
    }
    ASSERT_EQ(desktop.shownTitled(kGreetingTitle) > 0, false);

    // The same day again: nothing, and the window library is not even needed.
    fs::remove(library);
    EXPECT_EQ(RunOn("2026-03-10"), std::optional<int>(0)) << Log();
    EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/10/26\r\n");

    // The next day is a first check again; with the interval 0 nothing is due.
    EXPECT_EQ(RunOn("2026-03-11"), std::optional<int>(0)) << Log();
    EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/11/26\r\n");
}

TEST_F(CheckTest, AlwaysGreetsAtEveryStart)
{
    WriteBook({{1985, 3, 14}});
    WriteText(ini, "[Kestovar]\r\nAlways=1\r\nDay=7\r\n");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Process p;
        StartOn(p, "2026-03-10");
        EXPECT_TRUE(GreetingShown(p)) << Log();
        p.Stop();
        EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nAlways=1\r\nDay=7\r\nLastDate=03/10/26\r\n");
    }
}

TEST_F(CheckTest, ADayWithNothingDueIsRecordedAndStaysQuiet)
{
    fs::remove(library);
    WriteBook({{1970, 3, 20}, {1980, 3, 10, 0}});
    WriteText(ini, "[Kestovar]\r\nLastDate=01/02/26\r\n");
    EXPECT_EQ(RunOn("2026-03-10"), std::optional<int>(0)) << Log();
    EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/10/26\r\n");

    // A birthday added later the same day waits for the next day.
    WriteBook({{1970, 3, 20}, {1980, 3, 10, 1}});
    EXPECT_EQ(RunOn("2026-03-10"), std::optional<int>(0)) << Log();

    // No book at all: nothing to greet.
    fs::remove(program / "Book.dat");
    EXPECT_EQ(RunOn("2026-03-12"), std::optional<int>(0)) << Log();
    EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/12/26\r\n");
}

// The check at every log-on with nothing due costs about what reading its
// two files does: the executable carries its own C++ runtime, and the loader
// maps nothing but the C library (and here libfaketime) for it.
TEST_F(CheckTest, NothingDueLoadsNoCppRuntimeAndNoWindowLibrary)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitized build links the shared C++ runtime";
#endif
    WriteBook({{1970, 3, 20}, {1980, 3, 10, 0}});
    WriteText(ini, "[Kestovar]\r\nAlways=1\r\n");
    Process p;
    StartOn(p, "2026-03-10", {"/check"}, {{"LD_DEBUG", "libs"}});
    EXPECT_EQ(p.WaitExit(20s), std::optional<int>(0)) << Log();
    const std::string log = Log();
    ASSERT_NE(log.find("calling init"), std::string::npos) << "the loader said nothing\n" << log;
    for (const char* name : {"libstdc++", "libgcc_s", "libKestovarUi", "libQt6"})
        EXPECT_EQ(log.find(name), std::string::npos) << name << " was loaded\n" << log;
}

TEST_F(CheckTest, ErrorsEndTheProgramWithTheirMessageAndNoGreeting)
{
    fs::remove(library);
    fs::create_directory(program / "Book.dat");
    EXPECT_EQ(RunOn("2026-03-10"), std::optional<int>(1));
    EXPECT_NE(Log().find("Kestovar: " + program / "Book.dat" + " is not a regular file\n"),
              std::string::npos)
        << Log();
    fs::remove(program / "Book.dat");
    fs::remove(ini);

    WriteBook({{1970, 3, 10}, {1970, 2, 30}});
    EXPECT_EQ(RunOn("2026-03-10"), std::optional<int>(1));
    EXPECT_NE(Log().find("Kestovar: Invalid argument to date encode\n"), std::string::npos)
        << Log();
    // The date was recorded before the scan failed.
    EXPECT_EQ(ReadFile(ini), "[Kestovar]\r\nLastDate=03/10/26\r\n");
}

// At log-on nobody reads the program's output: the error shows in the error
// box, and the program ends with its error code once the box is closed.
TEST_F(CheckTest, AnErrorShowsInTheErrorBox)
{
    WriteBook({{1970, 3, 10}, {1970, 2, 30}});
    Process p;
    StartOn(p, "2026-03-10");
    std::optional<Window> box;
    // The box's window exists a moment before it is mapped.
    ASSERT_TRUE(WaitFor(
        [&] {
            box = desktop.topLevel(p.Pid(), "Kestovar");
            return box && desktop.mapState(*box) == IsViewable;
        },
        20s))
        << Log();
    EXPECT_EQ(desktop.mapState(*box), IsViewable);
    EXPECT_EQ(desktop.shownTitled(kGreetingTitle), 0);
    // It waits for the user: with the box up, its event loop runs on.
    EXPECT_TRUE(desktop.answersPing(*box, 20s)) << Log();
    EXPECT_TRUE(p.Running());
    desktop.askToClose(*box);
    EXPECT_EQ(p.WaitExit(10s), std::optional<int>(1)) << Log();
}

// A settings file that the program may not write cannot keep the day of the
// check; the greeting still shows, and once it is closed the user is told
// why it will show again at the next log-on.
TEST_F(CheckTest, ASettingsFileThatCannotBeWrittenStillGreetsAndSaysSoOnce)
{
    const std::string note = "Кестовар не может запомнить день проверки дней рождения";
    const auto notes = [&] {
        const std::string log = ReadFile(elsewhere / "log.txt");
        int n = 0;
        for (auto at = log.find(note); at != std::string::npos; at = log.find(note, at + 1))
            ++n;
        return n;
    };
    const auto readOnly = [&](const std::string& text) {
        WriteText(ini, text);
        fs::permissions(ini,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    const struct {
        const char* what;
        std::function<void()> make;
        std::vector<Birthday> book;
        bool greets;
        bool tells;  // with the box once the greeting is closed
    } cases[] = {
        {"read-only",
         [&] { readOnly("[Kestovar]\r\nLastDate=03/09/26\r\n"); },
         {{1970, 3, 10}},
         true,
         true},
        {"a folder in its place", [&] { fs::create_directory(ini); }, {{1970, 3, 10}}, true, true},
        {"read-only, greeting at every log-on anyway",
         [&] { readOnly("[Kestovar]\r\nAlways=1\r\n"); },
         {{1970, 3, 10}},
         true,
         false},
        {"read-only, nothing due",
         [&] { readOnly("[Kestovar]\r\nLastDate=03/09/26\r\n"); },
         {{1970, 3, 11}},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ini);
        fs::remove(elsewhere / "log.txt");
        WriteBook(c.book);
        c.make();
        const std::string before = fs::is_regular_file(ini) ? ReadFile(ini) : "";

        Process p;
        StartOn(p, "2026-03-10");
        // Closes the window with the title once it is on the screen.
        const auto close = [&](const std::string& title) {
            std::optional<Window> w;
            const bool shown = WaitFor(
                [&] { return (w = desktop.shownTopLevel(p.Pid(), title)).has_value(); }, 20s);
            if (shown)
                desktop.askToClose(*w);
            return shown;
        };
        if (c.greets) {
            ASSERT_TRUE(close(kGreetingTitle)) << "no greeting\n" << Log();
        }
        if (c.tells) {
            ASSERT_TRUE(close("Kestovar")) << "no box once the greeting closed\n" << Log();
        }
        EXPECT_EQ(p.WaitExit(10s), std::optional<int>(0)) << Log();
        EXPECT_EQ(notes(), 1) << Log();
        EXPECT_EQ(fs::is_regular_file(ini) ? ReadFile(ini) : "", before);
    }
}

TEST_F(CheckTest, GreetsBesideARunningMainWindow)
{
    WriteBook({{1990, 3, 10}});
    Process main;
    StartOn(main, "2026-03-10", {});
    ASSERT_TRUE(WaitFor([&] { return fs::exists(program / "Book.idx"); }, 20s)) << Log();

    Process check;
    StartOn(check, "2026-03-10");
    EXPECT_TRUE(GreetingShown(check)) << Log();
    EXPECT_TRUE(main.Running());
}

}  // namespace
}  // namespace kestovar::test
