// The running instance's answer to a later start, through the event loop.

#include "platform/qt/RestoreListener.h"
#include "platform/SingleInstance.h"

#include "SpinEvents.h"
#include "support/EnvOverride.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestovar::platform {
namespace {

using namespace std::chrono_literals;
using kestovar::test::EnvOverride;
using kestovar::test::SpinUntil;
using kestovar::test::SpinUntilIdle;
using kestovar::test::TempFolder;
using kestovar::test::WaitFor;
using kestovar::test::WaitUntilAsleep;

// Each test gets its own runtime folder, set as XDG_RUNTIME_DIR, and claims the instance there as
// primary; the primary's listen socket is what a RestoreListener is built on.
class RestoreListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        where = FindRendezvous(runtime.path());
        primary = ClaimInstance(where, 2s);
        ASSERT_EQ(primary.outcome, InstanceClaim::Outcome::Primary) << primary.error;
    }
    void TearDown() override { ::close(primary.lockFd); }

    // A later start, in its own thread as it would be in its own process.
    void StartSecond()
    {
        // The thread's id is stored first so that the test can wait for it to sleep; handOver
        // stays Failed until the claim returns.
        second = std::thread([this] {
            secondThread = ::gettid();
            handOver = ClaimInstance(where, 30s).outcome;
            finished = true;
        });
    }

    // A raw client on the rendezvous socket, standing in for a later start that sends what the
    // test chooses; a path longer than sun_path is cut short by snprintf.
    int Connect()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", where.socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }

    TempFolder runtime;
    // Declared after runtime: members are built in declaration order, so the folder exists before
    // its path is put into the environment.
    EnvOverride env{"XDG_RUNTIME_DIR", runtime.path()};
    InstanceRendezvous where;
    InstanceClaim primary;
    std::thread second;
    std::atomic<pid_t> secondThread{0};
    std::atomic<bool> finished{false};
    std::atomic<InstanceClaim::Outcome> handOver{InstanceClaim::Outcome::Failed};
};

TEST_F(RestoreListenerTest, StartThatCameDuringLoadingIsAnsweredAfterTheRestore)
{
    // The second start connects before the first has its event loop running,
    // asks, and sleeps waiting for the answer.
    StartSecond();
    // The second start must have asked and be blocked on its answer, with no listener yet, before
    // the listener is created below.
    ASSERT_TRUE(WaitFor([&] { return secondThread != 0; }, 30s));
    ASSERT_TRUE(WaitUntilAsleep(secondThread));
    ASSERT_FALSE(finished);

    RestoreListener listener(primary.listenFd);
    int restores = 0;
    bool answeredBeforeRestore = false;
    QObject::connect(&listener, &RestoreListener::restoreRequested, [&] {
        ++restores;
        // Stays false only if the restore signal is handled before the second start's claim
        // returns, so the answer follows the restore.
        answeredBeforeRestore = answeredBeforeRestore || finished;
    });
    EXPECT_TRUE(SpinUntil([&] { return finished.load(); }, 30s));
    second.join();
    EXPECT_EQ(handOver, InstanceClaim::Outcome::HandedOver);
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(answeredBeforeRestore);
}

TEST_F(RestoreListenerTest, BadClientsAreDroppedAndDoNotHoldUpAGoodOne)
{
    RestoreListener listener(primary.listenFd);
    int restores = 0;
    QObject::connect(&listener, &RestoreListener::restoreRequested, [&] { ++restores; });

    // Left open until the good client is answered; a -1 from the non-blocking recv below means it
    // was neither answered nor closed by then.
    const int silent = Connect();  // connects and never says anything
    const struct {
        const char* what;
        std::string sends;
    } bad[] = {
        {"another request", "hello\n"},
        {"the request without its line end, then more", std::string(100, 'W')},
        {"the request with trailing text", "WMRestoreApp now\n"},
    };
    int badFds[std::size(bad)];
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        badFds[i] = Connect();
        ::send(badFds[i], bad[i].sends.data(), bad[i].sends.size(), MSG_NOSIGNAL);
    }
    {
        // This client disconnects halfway through the request, which must not stop the listener.
        const int gone = Connect();  // half a request, then away
        ::send(gone, "WMRes", 5, MSG_NOSIGNAL);
        ::close(gone);
    }

    StartSecond();
    // The listener drops a silent client after a while; it must not wait for
    // that to answer the good one.
    EXPECT_TRUE(SpinUntil([&] { return finished.load(); }, 30s));
    char none;
    EXPECT_EQ(::recv(silent, &none, 1, MSG_DONTWAIT), -1) << "a silent client held up the answer";
    second.join();
    EXPECT_EQ(handOver, InstanceClaim::Outcome::HandedOver);
    EXPECT_EQ(restores, 1);

    for (std::size_t i = 0; i < std::size(bad); ++i) {
        char buf[16];
        // A 0 from recv means the listener closed the connection without writing a byte to it.
        EXPECT_EQ(::recv(badFds[i], buf, sizeof buf, MSG_DONTWAIT), 0)
            << bad[i].what << ": not dropped, or answered";
        ::close(badFds[i]);
    }
    ::close(silent);
}

TEST(RestoreListener, WithoutASocketItListensToNothing)
{
    // With -1 there is no socket, so spinning the event loop must never bring a restore request.
    RestoreListener listener(-1);
    int restores = 0;
    QObject::connect(&listener, &RestoreListener::restoreRequested, [&] { ++restores; });
    SpinUntilIdle();
    EXPECT_EQ(restores, 0);
}

}  // namespace
}  // namespace kestovar::platform
