// The single-instance rule without any window: who becomes the running
// instance, and how a later start hands over to it.

#include "platform/SingleInstance.h"

#include "support/EnvOverride.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::platform {
namespace {

using namespace std::chrono_literals;
using kestovar::test::EnvOverride;
using kestovar::test::TempFolder;
using kestovar::test::WaitFor;
using kestovar::test::WaitUntilAsleep;
using Outcome = InstanceClaim::Outcome;
using Clock = std::chrono::steady_clock;

void Release(InstanceClaim& claim)
{
    if (claim.listenFd >= 0)
        ::close(claim.listenFd);
    if (claim.lockFd >= 0)
        ::close(claim.lockFd);
    claim.listenFd = claim.lockFd = -1;
}

// Plays the running instance: answers up to `count` requests, each once
// beforeAnswer has returned, giving up when none arrives within `idle`.
// Returns how many valid requests it answered.
int AnswerRequests(int listenFd, int count, const std::function<void()>& beforeAnswer = {},
                   std::chrono::milliseconds idle = 30s)
{
    int answered = 0;
    while (answered < count) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(idle.count())) <= 0)
            break;
        const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::string line;
        char ch;
        while (line.size() < 64 && ::recv(c, &ch, 1, 0) == 1) {
            line += ch;
            if (ch == '\n')
                break;
        }
        if (line == kRestoreRequest) {
            if (beforeAnswer)
                beforeAnswer();
            ::send(c, kRestoreReply.data(), kRestoreReply.size(), MSG_NOSIGNAL);
            ++answered;
        }
        ::close(c);
    }
    return answered;
}

// Binds a listening socket at path the way an instance does, without a lock.
int ListenAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
}

int HoldLock(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
}

// Forks a child that runs fn and exits with its result.
template <typename Fn> pid_t Spawn(Fn fn)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn());
    return pid;
}

int WaitExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    TempFolder runtime;
    EnvOverride env{"XDG_RUNTIME_DIR", runtime.path()};
    TempFolder state;  // $XDG_STATE_HOME

    InstanceRendezvous Where() { return FindRendezvous(state.path()); }
    std::string StateFolder() const { return state / "kestovar"; }
};

TEST_F(SingleInstanceTest, PrivateRuntimeFolderHoldsTheRendezvousNamedAfterTheMainWindow)
{
    const auto where = Where();
    EXPECT_EQ(where.folder, runtime.path());
    for (const auto& path : {where.lockPath, where.socketPath}) {
        EXPECT_EQ(path.rfind(runtime.path() + "/", 0), 0u) << path;
        EXPECT_NE(path.find("TfrmKestovar"), std::string::npos) << path;
        EXPECT_NE(path.find("Кестовар"), std::string::npos) << path;
    }
    EXPECT_NE(where.lockPath, where.socketPath);
}

TEST_F(SingleInstanceTest, UnsuitableRuntimeFolderIsNotUsed)
{
    struct Case {
        const char* what;
        std::string value;
    };
    const std::string open = runtime / "open";
    const std::string groupReadable = runtime / "group";
    const std::string link = runtime / "link";
    const std::string file = runtime / "file";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    std::filesystem::create_directory(groupReadable);
    ::chmod(groupReadable.c_str(), 0750);
    std::filesystem::create_directory_symlink(runtime.path(), link);
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    std::vector<Case> cases = {
        {"open to all", open},
        {"open to the group", groupReadable},
        {"a symbolic link to a private folder", link},
        {"a file", file},
        {"missing", runtime / "missing"},
        {"relative", "relative"},
        {"empty", ""},
    };
    if (::geteuid() == 0) {
        const std::string foreign = runtime / "foreign";
        std::filesystem::create_directory(foreign);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        cases.push_back({"owned by another user", foreign});
    }
    const std::string expected = StateFolder();
    for (const auto& c : cases) {
        EnvOverride override("XDG_RUNTIME_DIR", c.value);
        const auto where = Where();
        EXPECT_EQ(where.folder, expected) << c.what;
        struct stat st {};
        ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Where().folder, expected) << "unset";
}

TEST_F(SingleInstanceTest, StateFolderIsMadePrivateOrRefused)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    // Missing folders on the way are made, closed to others.
    const std::string deep = state / "a/b";
    EXPECT_EQ(FindRendezvous(deep).folder, deep + "/kestovar");
    struct stat made {};
    ASSERT_EQ(::lstat((state / "a").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_THROW(FindRendezvous(""), std::system_error) << "no home folder";
    EXPECT_THROW(FindRendezvous("relative"), std::system_error);

    const std::string own = StateFolder();
    // Ours but open: closed to others before use.
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(Where().folder, own);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in its place is never followed.
    std::filesystem::remove(own);
    std::filesystem::create_directory_symlink(runtime.path(), own);
    EXPECT_THROW(Where(), std::system_error);

    if (::geteuid() == 0) {
        std::filesystem::remove(own);
        std::filesystem::create_directory(own);
        ::chmod(own.c_str(), 0700);
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_THROW(Where(), std::system_error) << "owned by another user";
    }
}

TEST_F(SingleInstanceTest, LongRuntimeFolderStillFitsTheSocketAddress)
{
    // Too long for the readable names, not for short ones.
    std::string deep = runtime.path();
    while (deep.size() < 75) {
        deep += "/abcd";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    {
        EnvOverride override("XDG_RUNTIME_DIR", deep);
        const auto where = Where();
        EXPECT_EQ(where.folder, deep);
        EXPECT_LT(where.socketPath.size(), sizeof(sockaddr_un::sun_path));
        EXPECT_NE(where.lockPath, where.socketPath);
        auto claim = ClaimInstance(where, 2s);
        EXPECT_EQ(claim.outcome, Outcome::Primary) << claim.error;
        Release(claim);
    }
    // Too long for any: the private fallback is used instead.
    while (deep.size() < 110) {
        deep += "/abcd";
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    EnvOverride override("XDG_RUNTIME_DIR", deep);
    EXPECT_EQ(Where().folder, StateFolder());
}

TEST_F(SingleInstanceTest, FirstClaimBecomesPrimaryWithAPrivateListeningSocket)
{
    const auto where = Where();
    auto claim = ClaimInstance(where, 2s);
    ASSERT_EQ(claim.outcome, Outcome::Primary) << claim.error;
    EXPECT_GE(claim.lockFd, 0);
    EXPECT_TRUE(::fcntl(claim.lockFd, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(claim.listenFd, F_GETFD) & FD_CLOEXEC);

    struct stat st {};
    ASSERT_EQ(::lstat(where.socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::lstat(where.lockPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    int listening = 0;
    socklen_t len = sizeof listening;
    ASSERT_EQ(::getsockopt(claim.listenFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len), 0);
    EXPECT_EQ(listening, 1);
    Release(claim);
}

TEST_F(SingleInstanceTest, LeftoversOfACrashedInstanceDoNotBlockTheNextStart)
{
    const auto where = Where();
    // An instance that dies without any clean-up leaves its lock file and its
    // socket file behind.
    const pid_t crashed = Spawn([&] {
        auto claim = ClaimInstance(where, 2s);
        return claim.outcome == Outcome::Primary ? 0 : 1;
    });
    ASSERT_EQ(WaitExit(crashed), 0);
    ASSERT_TRUE(std::filesystem::exists(where.socketPath));
    ASSERT_TRUE(std::filesystem::exists(where.lockPath));

    const auto started = Clock::now();
    auto claim = ClaimInstance(where, 10s);
    EXPECT_EQ(claim.outcome, Outcome::Primary) << claim.error;
    EXPECT_LT(Clock::now() - started, 1s);
    Release(claim);
}

TEST_F(SingleInstanceTest, SecondStartHandsOverAndWaitsForTheAnswer)
{
    const auto where = Where();
    auto primary = ClaimInstance(where, 2s);
    ASSERT_EQ(primary.outcome, Outcome::Primary) << primary.error;

    // The running instance takes a while to come forward; the second start
    // must wait for it, not end as soon as it has asked. The answer comes
    // only once the second start sleeps, waiting for it.
    const pid_t starting = ::gettid();
    std::atomic<bool> replied{false};
    std::atomic<int> answered{0};
    std::thread running([&] {
        answered = AnswerRequests(primary.listenFd, 1, [&] {
            EXPECT_TRUE(WaitUntilAsleep(starting));
            replied = true;
        });
    });
    auto second = ClaimInstance(where, 30s);
    const bool repliedBeforeItEnded = replied;
    running.join();

    EXPECT_EQ(second.outcome, Outcome::HandedOver) << second.error;
    EXPECT_EQ(second.listenFd, -1);
    EXPECT_EQ(second.lockFd, -1);
    EXPECT_EQ(answered, 1);
    EXPECT_TRUE(repliedBeforeItEnded) << "it ended before the running instance answered";
    Release(primary);
}

TEST_F(SingleInstanceTest, SecondStartWaitsForAnInstanceThatDoesNotListenYet)
{
    const auto where = Where();
    const int lock = HoldLock(where.lockPath);
    // It listens once the second start has found no one to ask and sleeps
    // before it tries again.
    const pid_t starting = ::gettid();
    std::atomic<bool> claiming{false};
    std::atomic<int> answered{0};
    std::thread late([&] {
        EXPECT_TRUE(WaitFor([&] { return claiming.load(); }, 30s));
        EXPECT_TRUE(WaitUntilAsleep(starting));
        const int fd = ListenAt(where.socketPath);
        answered = AnswerRequests(fd, 1);
        ::close(fd);
    });
    claiming = true;
    auto second = ClaimInstance(where, 30s);
    late.join();
    EXPECT_EQ(second.outcome, Outcome::HandedOver) << second.error;
    EXPECT_EQ(answered, 1);
    ::close(lock);
}

TEST_F(SingleInstanceTest, SecondStartTakesOverWhenTheRunningInstanceEndsUnanswered)
{
    const auto where = Where();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // It listens, lets the request sit in its queue, and ends while the
    // start sleeps waiting for the answer.
    const pid_t ending = Spawn([&] {
        auto claim = ClaimInstance(where, 2s);
        char ok = claim.outcome == Outcome::Primary ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        pollfd request{claim.listenFd, POLLIN, 0};
        return ::poll(&request, 1, 30000) == 1 && WaitUntilAsleep(::getppid()) ? 0 : 1;
    });
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);

    auto claim = ClaimInstance(where, 10s);
    EXPECT_EQ(claim.outcome, Outcome::Primary) << claim.error;
    EXPECT_EQ(WaitExit(ending), 0);
    Release(claim);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SingleInstanceTest, RunningInstanceThatNeverAnswersFailsTheStartAfterTheTimeout)
{
    const auto where = Where();
    auto primary = ClaimInstance(where, 2s);
    ASSERT_EQ(primary.outcome, Outcome::Primary);
    const auto started = Clock::now();
    auto second = ClaimInstance(where, 500ms);
    const auto took = Clock::now() - started;
    EXPECT_EQ(second.outcome, Outcome::Unanswered);
    EXPECT_FALSE(second.lockedOut);
    EXPECT_FALSE(second.error.empty());
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 3s);
    Release(primary);
}

TEST_F(SingleInstanceTest, SimultaneousStartsEndWithExactlyOneRunningInstance)
{
    constexpr int kStarts = 6;
    enum : int { kPrimary = 10, kHandedOver = 20, kFailed = 30 };
    const auto where = Where();
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        children.push_back(Spawn([&] {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1);  // all go when the gate closes
            auto claim = ClaimInstance(where, 10s);
            if (claim.outcome == Outcome::Primary) {
                AnswerRequests(claim.listenFd, kStarts - 1);
                return int(kPrimary);
            }
            return claim.outcome == Outcome::HandedOver ? int(kHandedOver) : int(kFailed);
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int primaries = 0, handedOver = 0;
    for (pid_t pid : children) {
        const int code = WaitExit(pid);
        primaries += code == kPrimary;
        handedOver += code == kHandedOver;
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(handedOver, kStarts - 1);
}

TEST_F(SingleInstanceTest, LockOutTellsARunningInstanceAndKeepsAStartWaiting)
{
    const auto where = Where();
    // While the program runs: Running, and the program is left alone.
    auto running = ClaimInstance(where, 1000ms);
    ASSERT_EQ(running.outcome, Outcome::Primary);
    const auto refused = LockOutInstance(where);
    EXPECT_EQ(refused.outcome, InstanceLockout::Outcome::Running);
    EXPECT_EQ(refused.lockFd, -1);
    Release(running);

    // Held: a start meanwhile finds no one to hand over to, and says that
    // it waits for the lockout; it becomes the running instance as soon as
    // the lock is released.
    auto held = LockOutInstance(where);
    ASSERT_EQ(held.outcome, InstanceLockout::Outcome::Held);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t start = Spawn([&] {
        ::close(held.lockFd);  // the forked copy would hold the lock too
        auto claim = ClaimInstance(where, 10s, [&] { (void)!::write(told[1], "w", 1); });
        return claim.outcome == Outcome::Primary ? 0 : 1;
    });
    ::close(told[1]);
    char c = 0;
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(start, &status, WNOHANG), 0);  // still waiting
    ::close(held.lockFd);
    EXPECT_EQ(WaitExit(start), 0);
    EXPECT_EQ(::read(told[0], &c, 1), 0) << "told more than once";
    ::close(told[0]);
}

// A start that gives up waiting tells a lockout (an import) from a running
// instance that does not answer, also after a lockout that ended and left
// its mark behind.
TEST_F(SingleInstanceTest, AWaitThatEndsUnansweredNamesWhatHeldTheLock)
{
    const auto where = Where();
    int told = 0;
    const auto claimAfterWait = [&] {
        told = 0;
        return ClaimInstance(where, 300ms, [&] { ++told; });
    };

    auto lockout = LockOutInstance(where);
    ASSERT_EQ(lockout.outcome, InstanceLockout::Outcome::Held);
    auto waited = claimAfterWait();
    EXPECT_EQ(waited.outcome, Outcome::Unanswered);
    EXPECT_TRUE(waited.lockedOut);
    EXPECT_EQ(told, 1);
    ::close(lockout.lockFd);

    // An instance that never answers, after the lockout.
    auto primary = ClaimInstance(where, 1000ms);
    ASSERT_EQ(primary.outcome, Outcome::Primary) << primary.error;
    waited = claimAfterWait();
    EXPECT_EQ(waited.outcome, Outcome::Unanswered);
    EXPECT_FALSE(waited.lockedOut);
    EXPECT_EQ(told, 0);
    Release(primary);
}

TEST(StateHome, FollowsTheXdgRulesWithinThisUsersFolders)
{
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string fromDatabase =
        std::string(std::strcmp(pw->pw_dir, "/") == 0 ? "" : pw->pw_dir) + "/.local/state";
    TempFolder home;
    TempFolder state;
    const std::string missing = state / "missing";
    const std::string homeWithSlash = home.path() + "/";
    const struct {
        const char* what;
        const char* state;
        const char* home;
        std::string expected;
    } cases[] = {
        {"XDG_STATE_HOME", state.path().c_str(), home.path().c_str(), state.path()},
        {"XDG_STATE_HOME still to be made", missing.c_str(), home.path().c_str(), missing},
        {"XDG_STATE_HOME relative", "relative", home.path().c_str(), home / ".local/state"},
        {"XDG_STATE_HOME empty", "", home.path().c_str(), home / ".local/state"},
        {"XDG_STATE_HOME unset", nullptr, home.path().c_str(), home / ".local/state"},
        {"HOME with a trailing slash", nullptr, homeWithSlash.c_str(), home / ".local/state"},
        {"HOME missing", nullptr, missing.c_str(), fromDatabase},
        {"HOME relative", nullptr, "relative", fromDatabase},
        {"HOME unset", nullptr, nullptr, fromDatabase},
    };
    for (const auto& c : cases) {
        EnvOverride stateEnv("XDG_STATE_HOME", c.state);
        EnvOverride homeEnv("HOME", c.home);
        EXPECT_EQ(StateHome(), c.expected) << c.what;
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "folders of another user need root";
    // After su without a login shell: the first user's folders are left alone.
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(state.path().c_str(), 65534, 65534), 0);
    EnvOverride stateEnv("XDG_STATE_HOME", state.path().c_str());
    EnvOverride homeEnv("HOME", home.path().c_str());
    EXPECT_EQ(StateHome(), fromDatabase);
}

TEST(LockProgramFolder, OneHolderAtATimeAcrossProcesses)
{
    TempFolder folder;
    auto first = LockProgramFolder(folder.path(), 0ms);
    ASSERT_EQ(first.outcome, FolderLock::Outcome::Held) << first.error;
    EXPECT_TRUE(::fcntl(first.fd, F_GETFD) & FD_CLOEXEC);

    // Another process is turned away, after trying for the time it was given.
    const pid_t other = Spawn([&] {
        const auto started = Clock::now();
        const auto lock = LockProgramFolder(folder.path(), 300ms);
        const bool waited = Clock::now() - started >= 300ms;
        return lock.outcome == FolderLock::Outcome::Busy && waited ? 0 : 1;
    });
    EXPECT_EQ(WaitExit(other), 0);

    // The lock goes with its holder, and a waiting start then gets it: the
    // holder lets go once the start has found the lock taken and sleeps
    // before it tries again.
    const pid_t waiting = Spawn([&] {
        ::close(first.fd);  // the copy that fork gave, which shares the lock
        return LockProgramFolder(folder.path(), 30s).outcome == FolderLock::Outcome::Held ? 0 : 1;
    });
    EXPECT_TRUE(WaitUntilAsleep(waiting));
    ::close(first.fd);
    EXPECT_EQ(WaitExit(waiting), 0);

    // The folder is left as it was: no file was made for the lock.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    const auto missing = LockProgramFolder(folder / "missing", 0ms);
    EXPECT_EQ(missing.outcome, FolderLock::Outcome::Unsupported);
    EXPECT_FALSE(missing.error.empty());
}

TEST(PeerIsSameUser, TellsThisUserFromAnother)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_TRUE(PeerIsSameUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);

    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as another user needs root";
    // A socket others may reach, and a client that runs as nobody.
    TempFolder open;
    ::chmod(open.path().c_str(), 0755);
    const std::string path = open / "s";
    const int listenFd = ListenAt(path);
    ::chmod(path.c_str(), 0777);
    const pid_t other = Spawn([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 3;
        char c;
        (void)!::read(fd, &c, 1);  // until the other side closes
        return 0;
    });
    pollfd p{listenFd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const int conn = ::accept(listenFd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    EXPECT_FALSE(PeerIsSameUser(conn));
    ::close(conn);
    EXPECT_EQ(WaitExit(other), 0);
    ::close(listenFd);
}

}  // namespace
}  // namespace kestovar::platform
