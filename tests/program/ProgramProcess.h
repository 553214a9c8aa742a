#pragma once
// Programs that a whole-program test starts: forked with their own working
// directory, runtime folder and log, waited for with a bound, and ended
// with the test.

#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The whole content of a file; empty when there is none.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the started programs wrote to their log, for a failure's message.
inline std::string ProgramOutput(const std::string& logPath)
{
    return "program output:\n" + ReadFile(logPath);
}

// The program as a user installs it: the executable and its window library
// side by side in the folder. The executable's path.
inline std::string InstallProgram(const std::string& folder)
{
    namespace fs = std::filesystem;
    const fs::path exe = fs::path(folder) / "Kestovar";
    fs::copy_file(KESTOVAR_EXE, exe);
    fs::copy_file(KESTOVAR_UI_LIBRARY, fs::path(folder) / "libKestovarUi.so");
    fs::permissions(exe, fs::perms::owner_all);
    return exe.string();
}

// How many windows larger than 1 x 1 (Qt also makes a hidden 1 x 1 window
// with the application's title) have a title with the given text in it; -1
// when that cannot be looked at here.
// xwininfo: the program's path, empty when it is not installed.
inline int WindowsTitled(const std::string& xwininfo, const std::string& text)
{
    if (xwininfo.empty())
        return -1;
    FILE* out = ::popen((xwininfo + " -root -tree 2>/dev/null").c_str(), "r");
    if (!out)
        return -1;
    int count = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
        // 0x200006 "Title": ("name" "class")  623x422+328+301  +328+301
        const std::string l(line);
        const auto open = l.find('"');
        const auto close = l.find("\":", open == std::string::npos ? 0 : open + 1);
        const auto classEnd = l.find(')', close == std::string::npos ? 0 : close);
        if (open == std::string::npos || close == std::string::npos ||
            classEnd == std::string::npos ||
            l.substr(open, close - open).find(text) == std::string::npos)
            continue;
        int width = 0, height = 0;
        if (std::sscanf(l.c_str() + classEnd + 1, "%dx%d", &width, &height) == 2 && width > 1 &&
            height > 1)
            ++count;
    }
    ::pclose(out);
    return count;
}

class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    // env: NAME=value pairs set in the child; an empty value unsets NAME.
    void Start(const std::string& exe, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env,
               const std::string& workDir, const std::string& logPath)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(workDir.c_str()) != 0)
                ::_exit(126);
            for (const auto& [name, value] : env) {
                if (value.empty())
                    ::unsetenv(name.c_str());
                else
                    ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::unsetenv("QT_QPA_PLATFORM");  // the X server of the test
            if (std::FILE* log = std::fopen(logPath.c_str(), "a")) {
                ::dup2(::fileno(log), 1);
                ::dup2(::fileno(log), 2);
            }
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    void Start(const std::string& exe, const std::vector<std::string>& args,
               const std::string& workDir, const std::string& runtimeDir,
               const std::string& logPath)
    {
        Start(exe, args, {{"XDG_RUNTIME_DIR", runtimeDir}}, workDir, logPath);
    }

    // The exit code once the process has ended within timeout; nothing
    // while it runs. A death by signal reads as 128 + the signal.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout)
    {
        if (exit_)
            return exit_;
        if (pid_ <= 0)
            return std::nullopt;
        WaitFor(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_)
                    return false;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return true;
            },
            timeout);
        return exit_;
    }

    bool Running() { return pid_ > 0 && !WaitExit(0ms); }
    pid_t Pid() const { return pid_; }

    // SIGTERM, then SIGKILL if it lingers.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!WaitExit(5s)) {
            ::kill(pid_, SIGKILL);
            WaitExit(5s);
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

}  // namespace kestovar::test
