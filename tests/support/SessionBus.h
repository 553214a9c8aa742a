#pragma once
// A session bus of the test's own for the programs and services it starts.
// Without one, Qt's accessibility bridge looks for the desktop's bus (the
// user's, when the tests run on a desktop) or has libdbus launch one, which
// outlives the test and inherits the program's preloaded libraries, and a
// keyring test would reach the user's own keyring. The bus activates no
// services, so nothing else starts beside what the test runs; it ends with
// the object. The test's target defines KESTOVAR_DBUS_DAEMON and
// KESTOVAR_TEST_BUS_CONFIG.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::test {

class SessionBus {
public:
    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it for the life
    // of the object, so that every process the test starts meanwhile uses it.
    SessionBus()
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe for dbus-daemon";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            // Its notes (such as the fd limit that only root may raise) are
            // no part of the test's output.
            const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(devNull, 2);
            const std::string arg = std::string("--config-file=") + KESTOVAR_TEST_BUS_CONFIG;
            ::execl(KESTOVAR_DBUS_DAEMON,
                    KESTOVAR_DBUS_DAEMON,
                    arg.c_str(),
                    "--nofork",
                    "--print-address=1",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Kept open while the bus runs: a write to a closed pipe would end it.
        out_ = out[0];
        address_ = FirstLine(out_);
        EXPECT_FALSE(address_.empty()) << "dbus-daemon did not start";
        if (const char* old = std::getenv(kVariable))
            old_ = old;
        ::setenv(kVariable, address_.c_str(), 1);
    }
    ~SessionBus()
    {
        if (old_)
            ::setenv(kVariable, old_->c_str(), 1);
        else
            ::unsetenv(kVariable);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    static constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";

    // The daemon's first line of output: the address it listens on. Empty
    // when it ends or says nothing for a long time.
    static std::string FirstLine(int fd)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string line;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return {};
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return {};
            line.append(buf, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
    std::optional<std::string> old_;
};

}  // namespace kestovar::test
