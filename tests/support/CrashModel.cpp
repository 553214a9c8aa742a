#include "support/CrashModel.h"

#include "base/File.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestovar::fault {

namespace {

// The unflushed changes of each file, by its path with the folders' links
// resolved, with the contents the disk held before the first of them
// (nothing: no file).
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
// The calls that the recording ones pass on to.
FileCalls g_next;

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

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// One name for a file however a call names it: the file calls name some
// files by path and others by an open descriptor.
std::string KeyOf(const char* path)
{
    const std::string p = path;
    const auto slash = p.find_last_of('/');
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    char folder[PATH_MAX];
    if (::realpath(FolderOf(p).c_str(), folder) == nullptr)
        return p;
    return std::string(folder) == "/" ? "/" + name : std::string(folder) + "/" + name;
}

std::string KeyOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t len = ::readlink(link, target, sizeof target - 1);
    if (len < 0)
        return link;
    return std::string(target, static_cast<std::size_t>(len));
}

// The file's record, made with its contents on disk when it is new; a call
// that then fails calls Untrack.
std::map<std::string, TrackedFile>::iterator Track(const std::string& key)
{
    auto [it, fresh] = g_unflushed.try_emplace(key);
    if (fresh)
        it->second.onDisk = ContentsOf(key);
    return it;
}

// Forgets a record that holds no change, keeping errno for the failed call.
void Untrack(std::map<std::string, TrackedFile>::iterator it)
{
    const int err = errno;
    if (it->second.changes.empty())
        g_unflushed.erase(it);
    errno = err;
}

ssize_t Pwrite(int fd, const void* from, std::size_t n, off_t offset)
{
    if (!g_recording)
        return g_next.pwrite(fd, from, n, offset);
    const auto it = Track(KeyOf(fd));
    const ssize_t done = g_next.pwrite(fd, from, n, offset);
    if (done < 0) {
        Untrack(it);
        return done;
    }
    it->second.changes.push_back(
        {Unflushed::Kind::Write,
         static_cast<std::uint64_t>(offset),
         done > 0 ? std::string(static_cast<const char*>(from), static_cast<std::size_t>(done))
                  : std::string()});
    return done;
}

int Ftruncate(int fd, off_t length)
{
    if (!g_recording)
        return g_next.ftruncate(fd, length);
    const auto it = Track(KeyOf(fd));
    if (g_next.ftruncate(fd, length) != 0) {
        Untrack(it);
        return -1;
    }
    it->second.changes.push_back(
        {Unflushed::Kind::Truncate, static_cast<std::uint64_t>(length), {}});
    return 0;
}

int Fdatasync(int fd)
{
    if (g_next.fdatasync(fd) != 0)
        return -1;
    if (g_recording)
        g_unflushed.erase(KeyOf(fd));
    return 0;
}

// The sync of a folder makes the renames and links in it durable: the files
// they put in place have reached the disk. Their data was flushed before.
int Fsync(int fd)
{
    if (g_next.fsync(fd) != 0)
        return -1;
    if (!g_recording)
        return 0;
    struct stat st {};
    const std::string key = KeyOf(fd);
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        g_unflushed.erase(key);
        return 0;
    }
    for (auto it = g_unflushed.begin(); it != g_unflushed.end();) {
        bool replaced = false;
        for (const Unflushed& c : it->second.changes)
            replaced = replaced || c.kind == Unflushed::Kind::Replace;
        if (replaced && FolderOf(it->first) == key)
            it = g_unflushed.erase(it);
        else
            ++it;
    }
    return 0;
}

// A rename, link or rename in place of a link puts the whole contents of from
// at to; a rename takes the name from away.
template <typename Call> int PutInPlace(const char* from, const char* to, bool moves, Call call)
{
    if (!g_recording)
        return call();
    const std::optional<std::string> contents = ContentsOf(from);
    const auto it = Track(KeyOf(to));
    if (call() != 0) {
        Untrack(it);
        return -1;
    }
    it->second.changes.push_back({Unflushed::Kind::Replace, 0, contents.value_or(std::string())});
    if (moves)
        g_unflushed.erase(KeyOf(from));
    return 0;
}

int Rename(const char* from, const char* to)
{
    return PutInPlace(from, to, true, [&] { return g_next.rename(from, to); });
}

int Renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    // The file calls name both files from the working folder.
    return PutInPlace(
        from, to, true, [&] { return g_next.renameat2(fromFolder, from, toFolder, to, flags); });
}

int Link(const char* from, const char* to)
{
    return PutInPlace(from, to, false, [&] { return g_next.link(from, to); });
}

// A file removed has nothing left for a crash to lose.
int Unlink(const char* path)
{
    if (g_next.unlink(path) != 0)
        return -1;
    if (g_recording)
        g_unflushed.erase(KeyOf(path));
    return 0;
}

void Install()
{
    static const bool installed = [] {
        g_next = ReplaceFileCalls(
            {Pwrite, Ftruncate, Fdatasync, Fsync, Rename, Renameat2, Link, Unlink});
        return true;
    }();
    (void)installed;
}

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

// Writes the whole file, past the file calls: a crash is no change to count.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t done = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        at += static_cast<std::size_t>(done);
    }
    ::close(fd);
}

}  // namespace

void RecordUnflushed(bool on)
{
    Install();
    g_recording = on;
    g_unflushed.clear();
}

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
            case Unflushed::Kind::Replace: bytes = c.bytes; break;
            }
        }
        if (!bytes) {
            ::unlink(path.c_str());
            continue;
        }
        WriteWhole(path, *bytes);
    }
    g_unflushed.clear();
    g_recording = false;
}

}  // namespace kestovar::fault
