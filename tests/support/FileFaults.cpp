#include "support/FileFaults.h"

#include "base/File.h"

#include <cerrno>

namespace kestovar::fault {

namespace {

// The calls counted, and the call (or first call) to fail.
long g_calls = 0;
long g_failAt = 0;
bool g_failOnwards = false;
// The calls that the counting ones pass on to.
FileCalls g_next;

// Counts one call that changes a file; true when it is to fail.
bool CountedFails()
{
    ++g_calls;
    if (g_failAt > 0 && (g_calls == g_failAt || (g_failOnwards && g_calls > g_failAt))) {
        errno = EIO;
        return true;
    }
    return false;
}

ssize_t Pwrite(int fd, const void* from, std::size_t n, off_t offset)
{
    return CountedFails() ? -1 : g_next.pwrite(fd, from, n, offset);
}

int Ftruncate(int fd, off_t length)
{
    return CountedFails() ? -1 : g_next.ftruncate(fd, length);
}

int Fdatasync(int fd)
{
    return CountedFails() ? -1 : g_next.fdatasync(fd);
}

int Fsync(int fd)
{
    return CountedFails() ? -1 : g_next.fsync(fd);
}

int Rename(const char* from, const char* to)
{
    return CountedFails() ? -1 : g_next.rename(from, to);
}

int Link(const char* from, const char* to)
{
    return CountedFails() ? -1 : g_next.link(from, to);
}

void Install()
{
    static const bool installed = [] {
        FileCalls counting = CurrentFileCalls();
        counting.pwrite = Pwrite;
        counting.ftruncate = Ftruncate;
        counting.fdatasync = Fdatasync;
        counting.fsync = Fsync;
        counting.rename = Rename;
        counting.link = Link;
        g_next = ReplaceFileCalls(counting);
        return true;
    }();
    (void)installed;
}

void Arm(long k, bool onwards)
{
    Install();
    g_calls = 0;
    g_failAt = k;
    g_failOnwards = onwards;
}

}  // namespace

void FailAtWrite(long k)
{
    Arm(k, false);
}

void FailFromWrite(long k)
{
    Arm(k, true);
}

long WritesSoFar()
{
    return g_calls;
}

}  // namespace kestovar::fault
