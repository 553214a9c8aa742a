#include "platform/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestovar::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
constexpr auto kRetryPause = std::chrono::milliseconds(50);

std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// A short stand-in for the readable name when a long runtime folder would
// push the socket's path past what a local socket address can hold.
std::string HashedBaseName(const std::string& name)
{
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(h ^ (h >> 32)));
    return std::string("kestovar-") + hex;
}

bool RendezvousIn(const std::string& folder, InstanceRendezvous& out)
{
    std::string base = std::string(kInstanceIdentifier) + "-" + kInstanceCaption;
    if (folder.size() + 1 + base.size() + 7 > kMaxSocketPath)
        base = HashedBaseName(base);
    const std::string prefix = folder + "/" + base;
    if (prefix.size() + 7 > kMaxSocketPath)
        return false;
    out.folder = folder;
    out.lockPath = prefix + ".lock";
    out.socketPath = prefix + ".socket";
    return true;
}

// Makes each missing folder of path, 0700 as the XDG folders are born; the
// last one is checked by the caller.
void MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), part);
        if (slash == std::string::npos)
            return;
    }
}

// <stateHome>/kestovar: created 0700 when missing; an existing one must be
// ours and no link. Its permissions are tightened if it is ours but open.
std::string PrivateStateFolder(const std::string& stateHome)
{
    if (stateHome.empty() || stateHome.front() != '/')
        throw std::system_error(
            ENOENT, std::generic_category(), "no home folder for the single-instance rendezvous");
    const std::string folder = stateHome + "/kestovar";
    MakeFolders(folder);
    // Through a descriptor, so that what is checked is what gets changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), folder);
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    const bool tightened = ours && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!ours || !tightened || !IsPrivateFolder(folder))
        throw std::system_error(
            EPERM, std::generic_category(), folder + " is not a private folder of this user");
    return folder;
}

bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    if (path.size() > kMaxSocketPath)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Binds and listens on the socket path, replacing a socket file that a
// crashed instance left behind (holding the lock proves no one uses it).
int ListenAt(const std::string& path, std::string& error)
{
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) {
        error = path + ": name too long for a local socket";
        return -1;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = ErrnoText(path.c_str(), errno);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText("socket", errno);
        return -1;
    }
    // The socket file is born 0600. The start runs single-threaded, so
    // changing the umask for the moment of bind affects nothing else.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    ::umask(oldMask);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = ErrnoText(path.c_str(), bound != 0 ? bindErr : errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int MillisecondsUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

// Asks the running instance to come forward and waits for its answer.
// False when it could not be reached or dropped the request (for example
// because it was ending just then).
bool AskToRestore(const std::string& socketPath, Clock::time_point deadline)
{
    sockaddr_un addr{};
    if (!FillAddress(socketPath, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    // A local stream connect completes at once when the listener's backlog
    // has room (the running instance accepts when its event loop gets to it).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, kRestoreRequest.data(), kRestoreRequest.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(kRestoreRequest.size())) {
        std::string reply;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buf[64];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break;
            reply.append(buf, static_cast<std::size_t>(n));
            const auto nl = reply.find('\n');
            if (nl != std::string::npos) {
                answered = std::string_view(reply).substr(0, nl + 1) == kRestoreReply;
                break;
            }
            if (reply.size() > 64)
                break;
        }
    }
    ::close(fd);
    return answered;
}

// Whether the lock file carries the mark of a lockout.
bool HoldsLockOutMark(int lockFd)
{
    char buf[kLockOutMark.size() + 1];
    ssize_t n;
    do {
        n = ::pread(lockFd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(kLockOutMark.size()) &&
           std::string_view(buf, kLockOutMark.size()) == kLockOutMark;
}

}  // namespace

bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (path.empty() || path.front() != '/' || ::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string StateHome()
{
    // A folder that another user owns is never used: after su without a
    // login shell, HOME and XDG_STATE_HOME still name the first user's
    // folders, where this user must not make folders of its own.
    const auto usable = [](const char* path, bool mayBeMissing) {
        struct stat st {};
        if (!path || path[0] != '/')
            return false;
        if (::stat(path, &st) != 0)
            return mayBeMissing && errno == ENOENT;
        return st.st_uid == ::geteuid();
    };
    const char* state = std::getenv("XDG_STATE_HOME");
    if (usable(state, true))
        return state;
    std::string home;
    if (const char* env = std::getenv("HOME"); usable(env, false))
        home = env;
    else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        home = pw->pw_dir;
    if (home.empty())
        return {};
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? std::string() : home) + "/.local/state";
}

InstanceRendezvous FindRendezvous(const std::string& stateHome)
{
    InstanceRendezvous where;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && IsPrivateFolder(runtime) && RendezvousIn(runtime, where))
        return where;
    const std::string folder = PrivateStateFolder(stateHome);
    if (!RendezvousIn(folder, where))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), folder);
    return where;
}

InstanceClaim ClaimInstance(const InstanceRendezvous& where, std::chrono::milliseconds timeout,
                            const std::function<void()>& lockedOut)
{
    InstanceClaim claim;
    const auto deadline = Clock::now() + timeout;
    const int lockFd =
        ::open(where.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        claim.error = ErrnoText(where.lockPath.c_str(), errno);
        return claim;
    }
    bool told = false;
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            // A lockout that ended leaves its mark (it cannot clear it when
            // it crashes), which must not be taken for one that runs. At
            // worst a start that waits for this one names the wrong holder.
            (void)!::ftruncate(lockFd, 0);
            const int listenFd = ListenAt(where.socketPath, claim.error);
            if (listenFd < 0) {
                ::close(lockFd);
                return claim;
            }
            claim.outcome = InstanceClaim::Outcome::Primary;
            claim.listenFd = listenFd;
            claim.lockFd = lockFd;
            return claim;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            claim.error = ErrnoText(where.lockPath.c_str(), errno);
            ::close(lockFd);
            return claim;
        }
        // Another instance holds the lock. It may not listen yet, or may be
        // ending; then the lock comes free and this start takes over.
        if (AskToRestore(where.socketPath, deadline)) {
            ::close(lockFd);
            claim.outcome = InstanceClaim::Outcome::HandedOver;
            return claim;
        }
        const bool byLockOut = HoldsLockOutMark(lockFd);
        if (byLockOut && !told && lockedOut) {
            told = true;
            lockedOut();
        }
        if (Clock::now() >= deadline) {
            claim.outcome = InstanceClaim::Outcome::Unanswered;
            claim.lockedOut = byLockOut;
            claim.error = byLockOut ? "a command that changes the book holds the lock"
                                    : "the running instance does not answer";
            ::close(lockFd);
            return claim;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
}

InstanceLockout LockOutInstance(const InstanceRendezvous& where)
{
    InstanceLockout out;
    const int lockFd =
        ::open(where.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        out.error = ErrnoText(where.lockPath.c_str(), errno);
        return out;
    }
    int rc;
    do {
        rc = ::flock(lockFd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // Without the mark a start would take this for an instance that
        // does not answer; the lockout works all the same.
        if (::ftruncate(lockFd, 0) == 0)
            (void)!::pwrite(lockFd, kLockOutMark.data(), kLockOutMark.size(), 0);
        out.outcome = InstanceLockout::Outcome::Held;
        out.lockFd = lockFd;
        return out;
    }
    if (errno == EWOULDBLOCK)
        out.outcome = InstanceLockout::Outcome::Running;
    else
        out.error = ErrnoText(where.lockPath.c_str(), errno);
    ::close(lockFd);
    return out;
}

FolderLock LockProgramFolder(const std::string& folder, std::chrono::milliseconds wait)
{
    FolderLock lock;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        lock.error = ErrnoText(folder.c_str(), errno);
        return lock;
    }
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.outcome = FolderLock::Outcome::Held;
            lock.fd = fd;
            return lock;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            lock.error = ErrnoText(folder.c_str(), errno);
            ::close(fd);
            return lock;
        }
        if (Clock::now() >= deadline) {
            lock.outcome = FolderLock::Outcome::Busy;
            ::close(fd);
            return lock;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(kRetryPause, deadline - Clock::now()));
    }
}

bool PeerIsSameUser(int connectedFd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(connectedFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::geteuid();
}

CommandLock LockForCommand(const std::string& programFolder)
{
    CommandLock lock;
    try {
        lock.instance = LockOutInstance(FindRendezvous());
    } catch (const std::exception& e) {
        lock.instance.error = e.what();
    }
    if (lock.instance.outcome == InstanceLockout::Outcome::Running) {
        lock.outcome = CommandLock::Outcome::Running;
        return lock;
    }
    if (lock.instance.outcome == InstanceLockout::Outcome::Failed) {
        lock.error = lock.instance.error;
        return lock;
    }
    lock.folder = LockProgramFolder(programFolder, std::chrono::milliseconds(0));
    lock.outcome = lock.folder.outcome == FolderLock::Outcome::Busy ? CommandLock::Outcome::Running
                                                                    : CommandLock::Outcome::Held;
    return lock;
}

void CommandLock::release()
{
    if (folder.fd >= 0)
        ::close(folder.fd);
    if (instance.lockFd >= 0)
        ::close(instance.lockFd);
    folder.fd = instance.lockFd = -1;
}

}  // namespace kestovar::platform
