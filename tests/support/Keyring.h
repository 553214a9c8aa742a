#pragma once
// A Secret Service of the test's own: GNOME Keyring's daemon with only its
// secrets, on the test's own session bus (which must outlive it), with its home, data and runtime folders in a
// temporary folder, so that the user's own keyrings are never touched. Its
// login keyring is made and unlocked with a password on its standard input:
// nothing ever prompts. It runs from the constructor, which waits until the
// service is on the bus, until the destructor. The test's target defines
// KESTOVAR_GNOME_KEYRING_DAEMON and KESTOVAR_GDBUS.

#include "support/SessionBus.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestovar::test {

class Keyring {
public:
    // On bus, which DBUS_SESSION_BUS_ADDRESS names while it stands.
    explicit Keyring(const SessionBus& bus)
    {
        (void)bus;
        for (const char* sub : {"home", "data", "config", "cache", "run"})
            ::mkdir(folder_.file(sub).c_str(), 0700);
        // The test's environment but for where the daemon keeps its files.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string var = *e;
            if (!var.starts_with("HOME=") && !var.starts_with("XDG_"))
                env.push_back(var);
        }
        env.push_back("HOME=" + folder_.file("home"));
        env.push_back("XDG_DATA_HOME=" + folder_.file("data"));
        env.push_back("XDG_CONFIG_HOME=" + folder_.file("config"));
        env.push_back("XDG_CACHE_HOME=" + folder_.file("cache"));
        env.push_back("XDG_RUNTIME_DIR=" + folder_.file("run"));

        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        pid_ = Spawn(
            {KESTOVAR_GNOME_KEYRING_DAEMON, "--foreground", "--components=secrets", "--unlock"},
            env,
            in[0]);
        ::close(in[0]);
        // The login keyring's password; the daemon reads it to the end.
        const std::string password = "the test's keyring";
        const bool written = ::write(in[1], password.data(), password.size()) ==
                             static_cast<ssize_t>(password.size());
        ::close(in[1]);
        if (pid_ <= 0 || !written)
            return;
        // gdbus waits for the service's name on the bus, up to its timeout.
        const pid_t wait = Spawn(
            {KESTOVAR_GDBUS, "wait", "--session", "--timeout", "60", "org.freedesktop.secrets"},
            env,
            -1);
        int status = 0;
        ready_ = wait > 0 && ::waitpid(wait, &status, 0) == wait && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
    }
    ~Keyring()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                     std::chrono::seconds(20))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Whether the service came on the bus; log() tells why not.
    bool ready() const { return ready_; }
    // What the daemon and the wait for it wrote.
    std::string log() const
    {
        std::ifstream in(folder_.file("keyring.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // Starts a program with env, its standard input from stdinFd (or
    // nothing), its output into the log.
    pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                int stdinFd)
    {
        std::vector<char*> argv, envp;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string log = folder_.file("keyring.log");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int in = stdinFd >= 0 ? stdinFd : ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    TempFolder folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace kestovar::test
