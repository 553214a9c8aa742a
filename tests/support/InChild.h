#pragma once
// Runs a piece of a test in a child process and hands back the text it
// returned. For libraries that keep a state for the whole process, such as
// GLib's one connection to the session bus, which each piece must make anew
// on the bus of its test (and which ends the process when its bus goes
// away). The piece reports what it saw in its text; the test checks that.

#include <exception>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::test {

// What body returned; "child failed: ..." when it raised or did not finish.
inline std::string RunInChild(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "child failed: pipe";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "child failed: fork";
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("child failed: ") + e.what();
        } catch (...) {
            out = "child failed: an exception";
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0)
                ::_exit(4);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

}  // namespace kestovar::test
