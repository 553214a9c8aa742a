#pragma once
// Runs a piece of a test as an ordinary user. Tests often run as root (CI
// does), and root is not stopped by file permissions; the cases about
// read-only books and folders run in a child process that has given up root.

#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testuser {

// The user that a root test process becomes: "nobody".
inline constexpr uid_t kUid = 65534;
inline constexpr gid_t kGid = 65534;

// Runs body in a child process, as kUid when this process is root, and
// returns what body returned; "child failed" when the child did not finish.
inline std::string RunUnprivileged(const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "child failed: pipe";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "child failed: fork";
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kGid) != 0 || ::setuid(kUid) != 0))
            ::_exit(2);
        std::string out;
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        const char* p = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], p, left);
            if (n <= 0)
                ::_exit(4);
            p += n;
            left -= std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: status " + std::to_string(status);
    return out;
}

}  // namespace testuser
