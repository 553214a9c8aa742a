#pragma once
// Waiting for a condition instead of for a while: a check that something
// happens waits until it has, with a generous bound for a loaded machine;
// a check that something does not happen waits for a moment that proves
// it would have, such as another thread or process being asleep.

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/types.h>

namespace kestovar::test {

// Whether done() holds before timeout has passed. It looks again each time
// the other threads and processes have had the processor: never a fixed
// wait, so a check ends the moment its condition holds, however loaded the
// machine.
template <typename Pred> bool WaitFor(Pred done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Whether the thread or process (a thread's id from gettid()) sleeps in the
// system: it waits on something, and does nothing until that comes. False
// while it runs, waits for the processor or the disk, or is gone.
inline bool Asleep(pid_t task)
{
    std::ifstream in("/proc/" + std::to_string(task) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // "pid (name) S ...": the name may hold anything, the state follows its
    // last parenthesis.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Waits until task sleeps.
inline bool WaitUntilAsleep(pid_t task,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    return WaitFor([task] { return Asleep(task); }, timeout);
}

}  // namespace kestovar::test
