#include "base/File.h"

#include "base/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar {

namespace {

[[noreturn]] void ThrowErrno(int err)
{
    throw IoError::FromErrno(err);
}

// The calls that change files; the tests may put others in front of them.
FileCalls g_fileCalls = {
    ::pwrite, ::ftruncate, ::fdatasync, ::fsync, ::rename, ::renameat2, ::link, ::unlink};

// Writes all n bytes at offset, going on after partial writes.
// Returns 0 or the errno of the failure. Calls pwrite even for no bytes: an
// empty write is still a step of the change, one that a test may fail.
int WriteAllAt(int fd, const void* from, std::size_t n, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(from);
    do {
        const ssize_t done = g_fileCalls.pwrite(fd, p, n, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0 && n > 0)
            return ENOSPC;  // a zero-byte write makes no progress: nothing fits
        p += done;
        n -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    } while (n > 0);
    return 0;
}

// Reads up to n bytes at offset; stops early only at the end of the file.
std::size_t ReadUpToAt(int fd, void* into, std::size_t n, std::uint64_t offset)
{
    auto* p = static_cast<unsigned char*>(into);
    std::size_t total = 0;
    while (total < n) {
        const ssize_t got = ::pread(fd, p + total, n - total, static_cast<off_t>(offset + total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno);
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new, empty file beside path that no one else uses: "<folder>/.<name>.<unique>".
// It gets the permission bits of mode less the umask.
int CreateTempBeside(const std::string& path, std::string& tempPath, mode_t mode = 0666)
{
    static std::atomic<unsigned> counter{0};
    const std::string stem = FolderOf(path) + "/." + BaseNameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto ticks = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        char unique[64];
        std::snprintf(unique,
                      sizeof unique,
                      "%ld.%u.%llx.tmp",
                      static_cast<long>(::getpid()),
                      counter.fetch_add(1),
                      ticks & 0xFFFFFFull);
        tempPath = stem + unique;
        const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            ThrowErrno(errno);
    }
    ThrowErrno(EEXIST);
}

int SyncAndClose(int fd)
{
    int err = 0;
    while (g_fileCalls.fdatasync(fd) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    return err;
}

// Makes a rename or link in the folder durable. File systems that cannot
// sync a folder (EINVAL) have nothing to make durable that way.
void SyncFolder(const std::string& path)
{
    const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;  // the entry is in place; a folder we cannot open cannot be synced
    int err = 0;
    while (g_fileCalls.fsync(dfd) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    ::close(dfd);
    if (err != 0 && err != EINVAL && err != ENOTSUP && err != EROFS)
        ThrowErrno(err);
}

// Writes the contents into a fresh temporary file beside path and flushes it;
// the caller then moves it into place. On failure nothing is left behind.
std::string WriteTemp(const std::string& path, const void* data, std::size_t n,
                      const struct stat* keepModeOf)
{
    std::string temp;
    const int fd = CreateTempBeside(path, temp);
    int err = WriteAllAt(fd, data, n, 0);
    if (err == 0 && keepModeOf != nullptr && ::fchmod(fd, keepModeOf->st_mode & 07777) != 0)
        err = errno;
    if (err == 0) {
        err = SyncAndClose(fd);
    } else {
        ::close(fd);
    }
    if (err != 0) {
        g_fileCalls.unlink(temp.c_str());
        ThrowErrno(err);
    }
    return temp;
}

}  // namespace

int ByteFile::OpenFd(const std::string& path, Mode mode)
{
    // Without blocking: opening a FIFO would wait for a writer. Only a
    // regular file is kept, and then reads and writes may block again.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void ByteFile::keepRegularFile()
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (S_ISREG(st.st_mode))
            ThrowErrno(err);
        throw IoError::NotRegularFile(path_);
    }
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
}

ByteFile::ByteFile(const std::string& path, Mode mode)
    : path_(path)
{
    fd_ = OpenFd(path, mode);
    if (fd_ < 0) {
        if (errno == EISDIR)
            throw IoError::NotRegularFile(path);
        ThrowErrno(errno);
    }
    keepRegularFile();
}

std::optional<ByteFile> ByteFile::OpenIfExists(const std::string& path, Mode mode)
{
    const int fd = OpenFd(path, mode);
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    if (fd < 0)
        return ByteFile(path, mode);  // raises the error as the constructor does
    ByteFile file(fd, path);
    file.keepRegularFile();
    return file;
}

ByteFile::ByteFile(ByteFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(other.fd_),
      pos_(other.pos_)
{
    other.fd_ = -1;
}

ByteFile& ByteFile::operator=(ByteFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        pos_ = other.pos_;
        other.fd_ = -1;
    }
    return *this;
}

ByteFile::~ByteFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::uint64_t ByteFile::size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        ThrowErrno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void ByteFile::read(void* into, std::size_t n)
{
    if (ReadUpToAt(fd_, into, n, pos_) < n)
        throw IoError::ReadBeyondEnd();
    pos_ += n;
}

namespace {

// The thread's windows, the last made first, for the handler of SIGBUS: the
// signal that a mapped page raises when the file was cut short under it
// (another program's write, while this one only reads).
thread_local FileWindow* t_windows = nullptr;

struct sigaction g_previousBusAction {};
// Found before the handler is installed, which may not ask for it.
std::uintptr_t g_pageSize = 0;

void HandleBusErrors()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = FileWindow::onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

}  // namespace

void FileWindow::onBusError(int signal, siginfo_t* info, void* context)
{
    // A page of a window that the file no longer holds reads as zeros from
    // then on, and the window knows; its reader then raises an error.
    const auto* at = static_cast<const char*>(info->si_addr);
    for (FileWindow* w = t_windows; w; w = w->previous_) {
        const auto* begin = static_cast<const char*>(w->map_);
        if (!begin || at < begin || at >= begin + w->mapLength_)
            continue;
        void* start =
            reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / g_pageSize * g_pageSize);
        if (::mmap(start, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        w->cut_ = true;
        return;
    }
    // Anywhere else, as before.
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        g_previousBusAction.sa_sigaction(signal, info, context);
    } else if (g_previousBusAction.sa_handler != SIG_DFL &&
               g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signal);
    } else {
        // The default: the access faults again and ends the process.
        ::signal(SIGBUS, SIG_DFL);
    }
}

FileWindow::FileWindow()
    : previous_(t_windows)
{
    t_windows = this;
}

FileWindow::~FileWindow()
{
    unmap();
    t_windows = previous_;
}

void FileWindow::unmap()
{
    if (map_)
        ::munmap(map_, mapLength_);
    map_ = nullptr;
    cut_ = false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

const std::uint8_t* FileWindow::show(const ByteFile& file, std::uint64_t offset, std::size_t n)
{
    unmap();
    // Mapping a part that the file does not hold would fault on its first
    // touch rather than fail here.
    const std::uint64_t size = file.size();
    if (offset > size || size - offset < n)
        throw IoError::ReadBeyondEnd();
    if (n == 0)
        return copy_.data();
    HandleBusErrors();
    const std::uint64_t start = offset / g_pageSize * g_pageSize;
    const std::size_t lead = static_cast<std::size_t>(offset - start);
    // Populated at once: one call maps every page, where touching them would
    // fault once for every few.
    void* map = ::mmap(nullptr,
                       lead + n,
                       PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE,
                       file.fd(),
                       static_cast<off_t>(start));
    if (map != MAP_FAILED) {
        mapLength_ = lead + n;
        map_ = map;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return static_cast<const std::uint8_t*>(map) + lead;
    }
    copy_.resize(n);
    if (ReadUpToAt(file.fd(), copy_.data(), n, offset) < n)
        throw IoError::ReadBeyondEnd();
    return copy_.data();
}

std::size_t ByteFile::readSome(void* into, std::size_t n)
{
    const std::size_t got = ReadUpToAt(fd_, into, n, pos_);
    pos_ += got;
    return got;
}

void ByteFile::write(const void* from, std::size_t n)
{
    if (const int err = WriteAllAt(fd_, from, n, pos_))
        ThrowErrno(err);
    pos_ += n;
}

void ByteFile::truncate(std::uint64_t length)
{
    while (g_fileCalls.ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR)
            ThrowErrno(errno);
    }
}

void ByteFile::flush()
{
    while (g_fileCalls.fdatasync(fd_) != 0) {
        if (errno != EINTR)
            ThrowErrno(errno);
    }
}

std::vector<std::uint8_t> ByteFile::readAll(std::uint64_t limit)
{
    const std::uint64_t length = size();
    if (length > limit)
        throw IoError::TooLong(path_);
    // One byte more than allowed tells a file that grew meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length) + 1);
    const std::size_t got = ReadUpToAt(fd_, bytes.data(), bytes.size(), 0);
    if (got > limit)
        throw IoError::TooLong(path_);
    bytes.resize(got);
    pos_ = got;
    return bytes;
}

std::string FollowLinks(const std::string& path)
{
    std::string at = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hop = 0; hop < 40; ++hop) {
        char target[PATH_MAX];
        const ssize_t len = ::readlink(at.c_str(), target, sizeof target - 1);
        if (len < 0)
            return at;  // no link (or none we can read): this is the file
        target[len] = '\0';
        at = target[0] == '/' ? std::string(target) : FolderOf(at) + "/" + target;
    }
    return at;
}

namespace {

// Whether the user may write the file at path: refused when its owner took
// every write permission away (also for root, who could override it but
// would override the owner's decision), or the system says no.
bool MayWrite(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true;  // nothing there yet: the folder decides
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOSYS;
}

}  // namespace

void ReplaceFileAtomically(const std::string& path, const void* data, std::size_t n)
{
    const std::string real = FollowLinks(path);
    struct stat target {};
    const bool exists = ::stat(real.c_str(), &target) == 0;
    if (exists && !S_ISREG(target.st_mode))
        throw IoError::NotRegularFile(path);
    if (exists && !MayWrite(real))
        ThrowErrno(EACCES);
    const std::string temp = WriteTemp(real, data, n, exists ? &target : nullptr);
    if (g_fileCalls.rename(temp.c_str(), real.c_str()) != 0) {
        const int err = errno;
        g_fileCalls.unlink(temp.c_str());
        ThrowErrno(err);
    }
    SyncFolder(real);
}

void RenameOver(const std::string& from, const std::string& path)
{
    const std::string real = FollowLinks(path);
    struct stat target {};
    if (::stat(real.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode))
            throw IoError::NotRegularFile(path);
        if (!MayWrite(real))
            ThrowErrno(EACCES);
        ::chmod(from.c_str(), target.st_mode & 07777);  // best effort: the contents matter more
    }
    if (g_fileCalls.rename(from.c_str(), real.c_str()) != 0)
        ThrowErrno(errno);
    SyncFolder(real);
}

ByteFile CreateReplacementTemp(const std::string& path, mode_t mode)
{
    std::string temp;
    const int fd = CreateTempBeside(FollowLinks(path), temp, mode);
    return ByteFile(fd, std::move(temp));
}

void CreateFileAtomically(const std::string& path, const void* data, std::size_t n)
{
    const std::string temp = WriteTemp(path, data, n, nullptr);
    // link() fails with EEXIST instead of replacing, and the name appears
    // only with the whole contents behind it.
    if (g_fileCalls.link(temp.c_str(), path.c_str()) == 0) {
        g_fileCalls.unlink(temp.c_str());
        SyncFolder(path);
        return;
    }
    int err = errno;
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        // A file system without hard links: the same promise by rename.
        if (g_fileCalls.renameat2(
                AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            SyncFolder(path);
            return;
        }
        err = errno;
    }
    g_fileCalls.unlink(temp.c_str());
    ThrowErrno(err);
}

namespace {

// RemoveReplacementLeftovers, for the temporary files of the file named
// `only` when that is given.
void RemoveLeftoversIn(const std::string& folder, const std::string* only)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (dir == nullptr)
        return;
    const std::string base = folder == "/" ? std::string() : folder;
    while (const dirent* e = ::readdir(dir.get())) {
        // ".<name>.<pid>.<counter>.<hex>.tmp", as CreateTempBeside names them.
        const std::string name = e->d_name;
        if (name.size() < 6 || name[0] != '.' || !name.ends_with(".tmp"))
            continue;
        const std::string rest = name.substr(0, name.size() - 4);
        const auto hexDot = rest.find_last_of('.');
        if (hexDot == std::string::npos || hexDot == 0)
            continue;
        const auto counterDot = rest.find_last_of('.', hexDot - 1);
        if (counterDot == std::string::npos || counterDot == 0)
            continue;
        const auto pidDot = rest.find_last_of('.', counterDot - 1);
        if (pidDot == std::string::npos || pidDot == 0)
            continue;
        if (only != nullptr && rest.compare(1, pidDot - 1, *only) != 0)
            continue;
        const std::string hex = rest.substr(hexDot + 1);
        const std::string counter = rest.substr(counterDot + 1, hexDot - counterDot - 1);
        const std::string pid = rest.substr(pidDot + 1, counterDot - pidDot - 1);
        const auto allOf = [](const std::string& t, const char* set) {
            return !t.empty() && t.size() <= 16 && t.find_first_not_of(set) == std::string::npos;
        };
        if (!allOf(hex, "0123456789abcdef") || !allOf(counter, "0123456789") ||
            !allOf(pid, "0123456789"))
            continue;
        // A running process may be about to rename its file into place.
        const long owner = std::strtol(pid.c_str(), nullptr, 10);
        if (owner <= 0 || (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM))
            continue;
        const std::string path = base + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            g_fileCalls.unlink(path.c_str());
    }
}

}  // namespace

void RemoveReplacementLeftovers(const std::string& folder)
{
    try {
        RemoveLeftoversIn(folder, nullptr);
    } catch (...) {
    }
}

void RemoveReplacementLeftoversOf(const std::string& path)
{
    try {
        const std::string real = FollowLinks(path);
        if (real == path)
            return;
        const std::string name = BaseNameOf(real);
        RemoveLeftoversIn(FolderOf(real), &name);
    } catch (...) {
    }
}

const FileCalls& CurrentFileCalls()
{
    return g_fileCalls;
}

FileCalls ReplaceFileCalls(const FileCalls& calls)
{
    return std::exchange(g_fileCalls, calls);
}

}  // namespace kestovar
