#include "base/File.h"

#include "base/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar {

namespace {

[[noreturn]] void ThrowErrno(int err)
{
    throw IoError::FromErrno(err);
}

// The fault seam: calls counted, and the call (or first call) to fail.
long g_calls = 0;
long g_failAt = 0;
bool g_failOnwards = false;

// Counts one call that changes a file. Returns EIO when the tests made this
// call fail; the caller then skips it.
int CountChange()
{
    ++g_calls;
    if (g_failAt > 0 && (g_calls == g_failAt || (g_failOnwards && g_calls > g_failAt)))
        return EIO;
    return 0;
}

// Writes all n bytes at offset, going on after partial writes.
// Returns 0 or the errno of the failure.
int WriteAllAt(int fd, const void* from, std::size_t n, std::uint64_t offset)
{
    const auto* p = static_cast<const unsigned char*>(from);
    while (n > 0) {
        const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (done == 0)
            return ENOSPC;  // a zero-byte write makes no progress: nothing fits
        p += done;
        n -= static_cast<std::size_t>(done);
        offset += static_cast<std::uint64_t>(done);
    }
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
// It gets the usual permission bits of a new file (0666 less the umask).
int CreateTempBeside(const std::string& path, std::string& tempPath)
{
    static std::atomic<unsigned> counter{0};
    const std::string stem = FolderOf(path) + "/." + BaseNameOf(path) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto ticks = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        char unique[64];
        std::snprintf(unique, sizeof unique, "%ld.%u.%llx.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1), ticks & 0xFFFFFFull);
        tempPath = stem + unique;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST && errno != EINTR)
            ThrowErrno(errno);
    }
    ThrowErrno(EEXIST);
}

int SyncAndClose(int fd)
{
    int err = CountChange();
    while (err == 0 && ::fdatasync(fd) != 0) {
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
    if (const int injected = CountChange())
        ThrowErrno(injected);
    const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;  // the entry is in place; a folder we cannot open cannot be synced
    int err = 0;
    while (::fsync(dfd) != 0) {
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
    int err = CountChange();
    if (err == 0)
        err = WriteAllAt(fd, data, n, 0);
    if (err == 0 && keepModeOf != nullptr && ::fchmod(fd, keepModeOf->st_mode & 07777) != 0)
        err = errno;
    if (err == 0) {
        err = SyncAndClose(fd);
    } else {
        ::close(fd);
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        ThrowErrno(err);
    }
    return temp;
}

} // namespace

ByteFile::ByteFile(const std::string& path, Mode mode)
    : path_(path)
{
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        ThrowErrno(errno);
}

ByteFile::ByteFile(ByteFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), pos_(other.pos_)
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

std::size_t ByteFile::readSome(void* into, std::size_t n)
{
    const std::size_t got = ReadUpToAt(fd_, into, n, pos_);
    pos_ += got;
    return got;
}

void ByteFile::write(const void* from, std::size_t n)
{
    if (const int injected = CountChange())
        ThrowErrno(injected);
    if (const int err = WriteAllAt(fd_, from, n, pos_))
        ThrowErrno(err);
    pos_ += n;
}

void ByteFile::truncate(std::uint64_t length)
{
    if (const int injected = CountChange())
        ThrowErrno(injected);
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR)
            ThrowErrno(errno);
    }
}

void ByteFile::flush()
{
    if (const int injected = CountChange())
        ThrowErrno(injected);
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR)
            ThrowErrno(errno);
    }
}

std::vector<std::uint8_t> ByteFile::readAll()
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size()));
    std::size_t got = ReadUpToAt(fd_, bytes.data(), bytes.size(), 0);
    // The file may grow between the size and the read; take what is there.
    for (;;) {
        if (got < bytes.size()) {
            bytes.resize(got);
            break;
        }
        bytes.resize(got + 65536);
        const std::size_t more = ReadUpToAt(fd_, bytes.data() + got, 65536, got);
        got += more;
        if (more == 0) {
            bytes.resize(got);
            break;
        }
    }
    pos_ = got;
    return bytes;
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void ReplaceFileAtomically(const std::string& path, const void* data, std::size_t n)
{
    struct stat target {};
    const bool exists = ::stat(path.c_str(), &target) == 0;
    const std::string temp = WriteTemp(path, data, n, exists ? &target : nullptr);
    int err = CountChange();
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        ThrowErrno(err);
    }
    SyncFolder(path);
}

void RenameOver(const std::string& from, const std::string& path)
{
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
        ::chmod(from.c_str(), target.st_mode & 07777);  // best effort: the contents matter more
    int err = CountChange();
    if (err == 0 && ::rename(from.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0)
        ThrowErrno(err);
    SyncFolder(path);
}

void CreateFileAtomically(const std::string& path, const void* data, std::size_t n)
{
    const std::string temp = WriteTemp(path, data, n, nullptr);
    if (const int injected = CountChange()) {
        ::unlink(temp.c_str());
        ThrowErrno(injected);
    }
    // link() fails with EEXIST instead of replacing, and the name appears
    // only with the whole contents behind it.
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        SyncFolder(path);
        return;
    }
    int err = errno;
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        // A file system without hard links: the same promise by rename.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            SyncFolder(path);
            return;
        }
        err = errno;
    }
    ::unlink(temp.c_str());
    ThrowErrno(err);
}

namespace fault {

void FailAtWrite(long k)
{
    g_calls = 0;
    g_failAt = k;
    g_failOnwards = false;
}

void FailFromWrite(long k)
{
    g_calls = 0;
    g_failAt = k;
    g_failOnwards = true;
}

long WritesSoFar()
{
    return g_calls;
}

} // namespace fault

} // namespace kestovar
