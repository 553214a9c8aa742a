// One interactive instance, tried on the whole program: starts that race,
// leftovers of a killed instance, a stranger and a flood at the door, two
// starts that meet no rendezvous in common, and a /tmp that another user
// got to first.

#include "ProgramProcess.h"
#include "support/SessionBus.h"
#include "support/EnvOverride.h"
#include "support/TempFolder.h"
#include "platform/SingleInstance.h"
#include "support/Unprivileged.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestovar::test {
namespace {

namespace fs = std::filesystem;

const std::string kMainTitle = "Кестовар";
const std::string kBookBusy = "Книга уже открыта в другом окне Кестовара.";
// The rendezvous of a runtime folder: named after the main window.
const std::string kSocketName = "TfrmKestovar-Кестовар.socket";

// A book of one entry whose birthday is today, widths 99, 15, 99 x 6.
std::string BookWithBirthdayToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::string book = "BaseFileKestovar ";
    for (const unsigned char w : {99, 15, 99, 99, 99, 99, 99, 99})
        book += static_cast<char>(w);
    book += std::string("\0\1\0", 3);
    std::string rec(745, '\0');
    rec.replace(0, 12, "Petrov Ivan ");
    const std::uint16_t words[3] = {
        1980, std::uint16_t(local.tm_mon + 1), std::uint16_t(local.tm_mday)};
    for (int i = 0; i < 3; ++i) {
        rec[738 + 2 * i] = static_cast<char>(words[i] & 0xFF);
        rec[739 + 2 * i] = static_cast<char>(words[i] >> 8);
    }
    rec[744] = 1;
    return book + rec;
}

// A client of the rendezvous socket; -1 when it cannot connect.
int Connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the other end says before it closes; " (not closed)" follows when it
// has not closed within timeout.
std::string ReplyTo(int fd, std::chrono::milliseconds timeout)
{
    std::string reply;
    const auto deadline = Clock::now() + timeout;
    while (reply.size() < 64) {
        if (Clock::now() >= deadline)
            return reply + " (not closed)";
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, std::size_t(n));
    }
    return reply;
}

class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.ok()) << "no X server";
        exe = InstallProgram(program.path());
    }

    void Start(Process& p, const std::string& runtimeDir, const std::vector<std::string>& args = {})
    {
        p.Start(exe, args, elsewhere.path(), runtimeDir, elsewhere / "log.txt");
    }
    void Start(Process& p) { Start(p, runtime.path()); }

    // Whether process p shows a window with the title.
    bool Shows(Process& p, const std::string& title, std::chrono::milliseconds timeout = 20s)
    {
        return WaitFor(
            [&] {
                const auto w = desktop.topLevel(p.Pid(), title);
                return p.Running() && w && desktop.mapState(*w) == IsViewable;
            },
            timeout);
    }

    // A later start on the same rendezvous hands over and ends with 0.
    void ExpectHandOver(const std::string& runtimeDir, const char* what)
    {
        Process later;
        Start(later, runtimeDir);
        EXPECT_EQ(later.WaitExit(10s), std::optional<int>(0)) << what << "\n" << Log();
    }

    std::string Log() { return ProgramOutput(elsewhere / "log.txt"); }

    XDesktop desktop;
    SessionBus bus;
    TempFolder program;    // the program folder
    TempFolder runtime;    // XDG_RUNTIME_DIR
    TempFolder elsewhere;  // the working directory, and the programs' output
    std::string exe;
};

TEST_F(InstanceTest, StartsThatRaceEndWithOneWindow)
{
    constexpr int kStarts = 5;
    std::vector<Process> starts(kStarts);
    for (auto& p : starts)
        Start(p);
    // The losers hand over and end with 0 once the winner has answered.
    WaitFor(
        [&] {
            int ended = 0;
            for (auto& p : starts)
                ended += !p.Running();
            return ended >= kStarts - 1;
        },
        30s);
    int running = 0;
    Process* winner = nullptr;
    for (auto& p : starts) {
        if (const auto code = p.WaitExit(0ms)) {
            EXPECT_EQ(*code, 0) << Log();
        } else {
            ++running;
            winner = &p;
        }
    }
    ASSERT_EQ(running, 1) << Log();
    EXPECT_TRUE(Shows(*winner, kMainTitle)) << Log();
    ExpectHandOver(runtime.path(), "after the race");
}

TEST_F(InstanceTest, LeftoversOfAKilledInstanceDoNotStopTheNextStart)
{
    Process first;
    Start(first);
    ASSERT_TRUE(Shows(first, kMainTitle)) << Log();
    ::kill(first.Pid(), SIGKILL);
    first.WaitExit(5s);
    // Its socket is still there, with no one behind it.
    ASSERT_TRUE(fs::exists(runtime / kSocketName));

    Process next;
    Start(next);
    EXPECT_TRUE(Shows(next, kMainTitle, 10s)) << Log();
    ExpectHandOver(runtime.path(), "to the new instance");
}

TEST_F(InstanceTest, AnotherUserCannotMakeTheRunningInstanceAnswer)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    Process first;
    Start(first);
    ASSERT_TRUE(Shows(first, kMainTitle)) << Log();
    // Open the door that the folder's permissions keep shut, so that the
    // instance's own check of its peer is what is tried.
    const std::string socket = runtime / kSocketName;
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
    const std::string reply = testuser::RunUnprivileged([&] {
        const int fd = Connect(socket);
        if (fd < 0)
            return std::string("no connection");
        ::send(fd, "WMRestoreApp\n", 13, MSG_NOSIGNAL);
        // Dropped without a word, not left waiting.
        std::string answer = "answer: " + ReplyTo(fd, 30s);
        ::close(fd);
        return answer;
    });
    EXPECT_EQ(reply, "answer: ");
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    EXPECT_TRUE(first.Running());
    ExpectHandOver(runtime.path(), "the owner's start after the stranger");
}

TEST_F(InstanceTest, AFloodOfClientsDoesNotHoldUpAStart)
{
    Process first;
    Start(first);
    ASSERT_TRUE(Shows(first, kMainTitle)) << Log();
    const std::string socket = runtime / kSocketName;
    std::vector<int> flood;
    const std::string junk(64 * 1024, 'x');
    for (int i = 0; i < 300; ++i) {
        const int fd = Connect(socket);
        ASSERT_GE(fd, 0) << i;
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        if (i % 3 == 1)
            ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);  // far too long
        else if (i % 3 == 2)
            ::send(fd, "WMRestore", 9, MSG_NOSIGNAL);  // never finished
        flood.push_back(fd);                           // i % 3 == 0: says nothing at all
    }
    ExpectHandOver(runtime.path(), "through the flood");
    EXPECT_TRUE(first.Running());
    for (const int fd : flood)
        ::close(fd);
    ExpectHandOver(runtime.path(), "after the flood");
}

TEST_F(InstanceTest, ASecondWindowOnTheSameBookIsRefusedWhateverItsRendezvous)
{
    std::ofstream(program / "Book.dat", std::ios::binary) << BookWithBirthdayToday();
    Process first;
    Start(first);
    ASSERT_TRUE(Shows(first, kMainTitle)) << Log();

    // A start from a terminal or over ssh sees another runtime folder: it
    // cannot hand over, says why in an error box and opens no book. Nor does
    // it touch the file of a rebuild that the first window may be running.
    std::ofstream(program / "~Book.tmp", std::ios::binary) << "half a new book";
    TempFolder otherRuntime;
    Process second;
    Start(second, otherRuntime.path());
    EXPECT_TRUE(Shows(second, "Kestovar")) << "no error box\n" << Log();
    EXPECT_FALSE(desktop.topLevel(second.Pid(), kMainTitle)) << Log();
    EXPECT_NE(Log().find(kBookBusy), std::string::npos) << Log();
    second.Stop();
    EXPECT_TRUE(fs::exists(program / "~Book.tmp"));
    // Its rendezvous was let go before the box: a start there is told the
    // same and does not wait for an answer.
    Process third;
    Start(third, otherRuntime.path());
    EXPECT_TRUE(Shows(third, "Kestovar", 10s)) << Log();
    third.Stop();

    // The first window goes on, and the start-up check greets beside it.
    EXPECT_TRUE(first.Running());
    ExpectHandOver(runtime.path(), "to the first window");
    Process check;
    Start(check, otherRuntime.path(), {"/check"});
    EXPECT_TRUE(Shows(check, "Поздравление")) << Log();
}

TEST_F(InstanceTest, AFolderThatAnotherUserMadeInTmpNoLongerMatters)
{
    // Without a runtime folder the rendezvous lived in /tmp/kestovar-<uid>,
    // which anyone may create first. A link planted there, pointing nowhere:
    const std::string planted = "/tmp/kestovar-" + std::to_string(::geteuid());
    struct Planted {
        std::string path;
        bool link = false;
        uid_t owner = 0;
        ~Planted()
        {
            if (link)
                ::unlink(path.c_str());
            else
                (void)!::lchown(path.c_str(), owner, gid_t(-1));
        }
    } plant{planted};
    struct stat st {};
    if (::lstat(planted.c_str(), &st) != 0) {
        // A link, pointing nowhere.
        ASSERT_EQ(::symlink("/nonexistent/kestovar", planted.c_str()), 0);
        plant.link = true;
    } else if (::geteuid() == 0 && S_ISDIR(st.st_mode)) {
        // Left by an earlier version: handed to another user for the test.
        plant.owner = st.st_uid;
        ASSERT_EQ(::lchown(planted.c_str(), testuser::kUid, gid_t(-1)), 0);
    } else {
        GTEST_SKIP() << planted << " exists and cannot be handed to another user";
    }

    TempFolder state;
    auto startWithoutRuntime = [&](Process& p) {
        // An empty value leaves the variable unset in the program.
        p.Start(exe,
                {},
                {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", state.path()}},
                elsewhere.path(),
                elsewhere / "log.txt");
    };
    Process first;
    startWithoutRuntime(first);
    EXPECT_TRUE(Shows(first, kMainTitle)) << Log();
    // The rendezvous is in the user's state folder, closed to others.
    ASSERT_EQ(::lstat((state / "kestovar").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(state / ("kestovar/" + kSocketName)));

    Process later;
    startWithoutRuntime(later);
    EXPECT_EQ(later.WaitExit(10s), std::optional<int>(0)) << Log();
    EXPECT_TRUE(first.Running());
}

TEST_F(InstanceTest, AStartWithNowhereToMeetSaysWhyInAnErrorBox)
{
    // No runtime folder, and a file where the state folder should be.
    const std::string notAFolder = elsewhere / "state";
    std::ofstream(notAFolder) << "";
    Process p;
    p.Start(exe,
            {},
            {{"XDG_RUNTIME_DIR", ""}, {"XDG_STATE_HOME", notAFolder}},
            elsewhere.path(),
            elsewhere / "log.txt");
    EXPECT_TRUE(Shows(p, "Kestovar")) << "no error box\n" << Log();
    EXPECT_FALSE(desktop.topLevel(p.Pid(), kMainTitle));
    EXPECT_NE(Log().find("Не удалось проверить, запущен ли Кестовар"), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
}

// The rendezvous that the program finds with the runtime folder.
platform::InstanceRendezvous RendezvousIn(const std::string& runtimeDir)
{
    const EnvOverride env("XDG_RUNTIME_DIR", runtimeDir);
    return platform::FindRendezvous();
}

// kestovar-vcard import holds the rendezvous while it writes the book: a
// start waits, says why, and goes on once the import is done.
TEST_F(InstanceTest, AStartWaitsForAnImportAndGoesOnWhenItEnds)
{
    auto import = platform::LockOutInstance(RendezvousIn(runtime.path()));
    ASSERT_EQ(import.outcome, platform::InstanceLockout::Outcome::Held) << import.error;
    Process p;
    Start(p);
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadFile(elsewhere / "log.txt")
                       .find(
                           "Кестовар ждёт окончания импорта контактов (kestovar-vcard import).") !=
                   std::string::npos;
        },
        20s))
        << Log();
    EXPECT_TRUE(p.Running());
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
    ::close(import.lockFd);
    EXPECT_TRUE(Shows(p, kMainTitle)) << Log();
}

// A start that waits in vain says in its error box what it waited for: an
// import that goes on, or a running window that does not answer.
TEST_F(InstanceTest, AStartThatWaitsInVainSaysWhatFor)
{
    TempFolder silentRuntime;
    auto import = platform::LockOutInstance(RendezvousIn(runtime.path()));
    ASSERT_EQ(import.outcome, platform::InstanceLockout::Outcome::Held) << import.error;
    // It listens but never answers.
    auto silent = platform::ClaimInstance(RendezvousIn(silentRuntime.path()));
    ASSERT_EQ(silent.outcome, platform::InstanceClaim::Outcome::Primary) << silent.error;

    const struct {
        const char* what;
        std::string runtimeDir;
        std::string message;
    } cases[] = {
        {"an import",
         runtime.path(),
         "Kestovar: Кестовар ждал окончания импорта контактов (kestovar-vcard import) 30 секунд, "
         "но импорт ещё идёт. Запустите Кестовар, когда он закончится.\n"},
        {"a silent window",
         silentRuntime.path(),
         "Kestovar: Запущенный Кестовар не ответил за 30 секунд. Закройте его и запустите "
         "программу снова.\n"},
    };
    // Both at once: each waits the whole time out.
    std::vector<Process> starts(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        Start(starts[i], cases[i].runtimeDir);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::optional<Window> box;
        ASSERT_TRUE(WaitFor(
            [&] { return (box = desktop.shownTopLevel(starts[i].Pid(), "Kestovar")).has_value(); },
            90s))
            << "no error box\n"
            << Log();
        EXPECT_NE(Log().find(cases[i].message), std::string::npos) << Log();
        desktop.askToClose(*box);
        EXPECT_EQ(starts[i].WaitExit(10s), std::optional<int>(1)) << Log();
    }
    // Only the start that waited for the import said so while it waited, once.
    const std::string log = Log();
    const std::string waits = "Кестовар ждёт окончания импорта";
    EXPECT_NE(log.find(waits), std::string::npos) << log;
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << log;
    EXPECT_FALSE(fs::exists(program / "Book.dat"));
    ::close(import.lockFd);
    ::close(silent.listenFd);
    ::close(silent.lockFd);
}

}  // namespace
}  // namespace kestovar::test
