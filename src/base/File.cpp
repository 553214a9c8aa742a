#include "base/File.h"

#include "base/Errors.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <dirent.h>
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

// The crash model: the unflushed changes of each file, by path, with the
// contents the disk held before the first of them (nothing: no file).
struct Unflushed {
    enum class Kind { Write, Truncate, Replace };
    Kind kind;
    std::uint64_t offset;  // Write: where; Truncate: the new length
    std::string bytes;     // Write: the bytes; Replace: the whole new contents
};
struct TrackedFile {
    std::optional<std::string> onDisk;
    std::vector<Unflushed> changes;
};
bool g_recording = false;
std::map<std::string, TrackedFile> g_unflushed;

std::optional<std::string> ContentsOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return out;
}

// Copies the bytes only while recording: every write of the program passes
// here, and without the tests the copy is pure cost.
void NoteUnflushed(const std::string& path, Unflushed::Kind kind, std::uint64_t offset,
                   const void* bytes = nullptr, std::size_t n = 0)
{
    if (!g_recording)
        return;
    auto [it, fresh] = g_unflushed.try_emplace(path);
    if (fresh)
        it->second.onDisk = ContentsOf(path);
    it->second.changes.push_back(
        {kind, offset, bytes ? std::string(static_cast<const char*>(bytes), n) : std::string()});
}

// The last noted change did not happen after all.
void ForgetUnflushed(const std::string& path)
{
    if (!g_recording)
        return;
    const auto it = g_unflushed.find(path);
    if (it == g_unflushed.end())
        return;
    it->second.changes.pop_back();
    if (it->second.changes.empty())
        g_unflushed.erase(it);
}

void NoteFlushed(const std::string& path)
{
    if (g_recording)
        g_unflushed.erase(path);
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
        const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    // Without blocking: opening a FIFO would wait for a writer. Only a
    // regular file is kept, and then reads and writes may block again.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case Mode::ReadOnly: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    do {
        fd_ = ::open(path.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        if (errno == EISDIR)
            throw IoError::NotRegularFile(path);
        ThrowErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (S_ISREG(st.st_mode))
            ThrowErrno(err);
        throw IoError::NotRegularFile(path);
    }
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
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
    NoteUnflushed(path_, Unflushed::Kind::Write, pos_, from, n);
    if (const int err = WriteAllAt(fd_, from, n, pos_))
        ThrowErrno(err);
    pos_ += n;
}

void ByteFile::truncate(std::uint64_t length)
{
    if (const int injected = CountChange())
        ThrowErrno(injected);
    NoteUnflushed(path_, Unflushed::Kind::Truncate, length);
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
    NoteFlushed(path_);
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

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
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

} // namespace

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
    int err = CountChange();
    if (err == 0) {
        NoteUnflushed(real, Unflushed::Kind::Replace, 0, data, n);
        if (::rename(temp.c_str(), real.c_str()) != 0) {
            err = errno;
            ForgetUnflushed(real);
        }
    }
    if (err != 0) {
        ::unlink(temp.c_str());
        ThrowErrno(err);
    }
    SyncFolder(real);
    NoteFlushed(real);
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
    int err = CountChange();
    if (err == 0 && ::rename(from.c_str(), real.c_str()) != 0)
        err = errno;
    if (err != 0)
        ThrowErrno(err);
    SyncFolder(real);
}

ByteFile CreateReplacementTemp(const std::string& path)
{
    std::string temp;
    const int fd = CreateTempBeside(FollowLinks(path), temp);
    return ByteFile(fd, std::move(temp));
}

void CreateFileAtomically(const std::string& path, const void* data, std::size_t n)
{
    const std::string temp = WriteTemp(path, data, n, nullptr);
    if (const int injected = CountChange()) {
        ::unlink(temp.c_str());
        ThrowErrno(injected);
    }
    NoteUnflushed(path, Unflushed::Kind::Replace, 0, data, n);
    // link() fails with EEXIST instead of replacing, and the name appears
    // only with the whole contents behind it.
    if (::link(temp.c_str(), path.c_str()) == 0) {
        ::unlink(temp.c_str());
        SyncFolder(path);
        NoteFlushed(path);
        return;
    }
    int err = errno;
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS) {
        // A file system without hard links: the same promise by rename.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            SyncFolder(path);
            NoteFlushed(path);
            return;
        }
        err = errno;
    }
    ForgetUnflushed(path);
    ::unlink(temp.c_str());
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
            ::unlink(path.c_str());
    }
}

} // namespace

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

void RecordUnflushed(bool on)
{
    g_recording = on;
    g_unflushed.clear();
}

namespace {

// The outcomes of one file: which changes reach the disk, in which order,
// and which one tears. Each is a list of (change, bytes of it that land).
using Outcome = std::vector<std::pair<std::size_t, std::size_t>>;

std::size_t Extent(const Unflushed& c)
{
    return c.kind == Unflushed::Kind::Write ? c.bytes.size() : 1;
}

std::vector<Outcome> OutcomesOf(const TrackedFile& f)
{
    std::vector<Outcome> out;
    const std::size_t m = f.changes.size();
    // Every subset while there are few; beyond that, every prefix and every
    // single change on its own.
    if (m <= 6) {
        for (std::size_t mask = 0; mask < (std::size_t{1} << m); ++mask) {
            Outcome o;
            for (std::size_t i = 0; i < m; ++i) {
                if (mask & (std::size_t{1} << i))
                    o.push_back({i, Extent(f.changes[i])});
            }
            if (o.size() >= 2)
                out.push_back(Outcome(o.rbegin(), o.rend()));
            out.push_back(std::move(o));
        }
    } else {
        for (std::size_t k = 0; k <= m; ++k) {
            Outcome o;
            for (std::size_t i = 0; i < k; ++i)
                o.push_back({i, Extent(f.changes[i])});
            out.push_back(std::move(o));
        }
        for (std::size_t i = 0; i < m; ++i)
            out.push_back({{i, Extent(f.changes[i])}});
    }
    for (std::size_t i = 0; i < m; ++i) {
        const Unflushed& c = f.changes[i];
        if (c.kind != Unflushed::Kind::Write || c.bytes.size() < 2)
            continue;
        Outcome o;
        for (std::size_t j = 0; j < i; ++j)
            o.push_back({j, Extent(f.changes[j])});
        o.push_back({i, c.bytes.size() / 2});
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace

std::size_t CrashOutcomes()
{
    std::size_t total = 1;
    for (const auto& [path, f] : g_unflushed)
        total *= OutcomesOf(f).size();
    return total;
}

void ApplyCrashOutcome(std::size_t i)
{
    for (const auto& [path, f] : g_unflushed) {
        const auto outcomes = OutcomesOf(f);
        const Outcome& o = outcomes[i % outcomes.size()];
        i /= outcomes.size();
        std::optional<std::string> bytes = f.onDisk;
        for (const auto& [which, landed] : o) {
            const Unflushed& c = f.changes[which];
            switch (c.kind) {
            case Unflushed::Kind::Write:
                if (!bytes)
                    bytes.emplace();
                if (bytes->size() < c.offset + landed)
                    bytes->resize(c.offset + landed, '\0');
                bytes->replace(c.offset, landed, c.bytes, 0, landed);
                break;
            case Unflushed::Kind::Truncate:
                if (!bytes)
                    bytes.emplace();
                bytes->resize(c.offset, '\0');
                break;
            case Unflushed::Kind::Replace:
                bytes = c.bytes;
                break;
            }
        }
        if (!bytes) {
            ::unlink(path.c_str());
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            (void)WriteAllAt(fd, bytes->data(), bytes->size(), 0);
            ::close(fd);
        }
    }
    g_unflushed.clear();
    g_recording = false;
}

} // namespace fault

} // namespace kestovar
