#pragma once
// A plain byte file with errors mapped to the program's messages, and the
// atomic replacement of a whole file. The book, the settings file and the
// autorun entry are written through it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace kestovar {

class ByteFile {
public:
    // Create makes the file, or empties one that exists, for writing.
    enum class Mode { ReadOnly, ReadWrite, Create };

    // Opens a regular file, or a link to one (Create makes it); raises IoError (e.g.
    // "File not found"). Anything else (a FIFO, a device, a folder) is
    // refused without waiting on it: "<path> is not a regular file".
    ByteFile(const std::string& path, Mode mode);
    // The same, but a file that does not exist is nothing rather than an
    // error: a caller that expects that often (the settings file, read key
    // by key) is spared an exception each time.
    static std::optional<ByteFile> OpenIfExists(const std::string& path, Mode mode);
    ByteFile(ByteFile&& other) noexcept;
    ByteFile& operator=(ByteFile&& other) noexcept;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ~ByteFile();

    std::uint64_t size() const;
    std::uint64_t position() const { return pos_; }
    void seek(std::uint64_t pos) { pos_ = pos; }

    // Reads exactly n bytes at the position and advances;
    // fewer available raises "Read beyond end of file".
    void read(void* into, std::size_t n);
    // Reads up to n bytes; returns how many were read.
    std::size_t readSome(void* into, std::size_t n);
    // Writes n bytes at the position and advances; "Disk full" on ENOSPC.
    void write(const void* from, std::size_t n);
    void truncate(std::uint64_t length);
    // Flushes the data to disk (fdatasync).
    void flush();
    // Reads the whole file; a file longer than limit raises IoError and
    // nothing is read.
    std::vector<std::uint8_t> readAll(std::uint64_t limit);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    friend ByteFile CreateReplacementTemp(const std::string& path, mode_t mode);
    // Opens path without blocking; the descriptor, or -1 with errno set.
    static int OpenFd(const std::string& path, Mode mode);
    // Keeps fd_ only when it is a regular file, and lets it block again;
    // raises otherwise.
    void keepRegularFile();
    // Takes over a file that is open for writing.
    ByteFile(int fd, std::string path)
        : path_(std::move(path)),
          fd_(fd)
    {
    }

    std::string path_;
    int fd_ = -1;
    std::uint64_t pos_ = 0;
};

// A part of a file seen in memory: mapped where the file system can map it,
// so that a reader that looks at a few bytes of each record is spared
// copying all of them; read into a buffer where it cannot. One window shows
// one part at a time.
class FileWindow {
public:
    FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;
    ~FileWindow();

    // The n bytes at offset of file, valid until the next call or the end
    // of the window; a part that the file does not hold whole raises
    // "Read beyond end of file". Bytes that another program writes meanwhile
    // may show; bytes it cuts off the file show as zeros, and cut() tells.
    const std::uint8_t* show(const ByteFile& file, std::uint64_t offset, std::size_t n);
    // Whether the file was cut short under the part shown last, so that
    // some of what it showed were zeros in place of bytes the file lost.
    bool cut() const { return cut_; }

    // The handler of SIGBUS while a window is mapped.
    static void onBusError(int signal, siginfo_t* info, void* context);

private:
    void unmap();

    void* map_ = nullptr;
    std::size_t mapLength_ = 0;
    volatile bool cut_ = false;
    std::vector<std::uint8_t> copy_;
    // The thread's window made before this one.
    FileWindow* const previous_;
};

// The file that path names once its symbolic links are followed, also when
// that file does not exist yet; path itself when it is no link.
std::string FollowLinks(const std::string& path);

// Writes a whole file so that an interruption never leaves half of it: a
// temporary file in the same folder, flushed, then renamed over the target.
// A symbolic link stays a link: the file it leads to is replaced, in that
// file's folder. A target that is not a regular file, or that the user may
// not write to, is refused ("File access denied") and left as it is.
void ReplaceFileAtomically(const std::string& path, const void* data, std::size_t n);

// Renames a file that its writer has flushed over path, in one step, and makes
// that durable: path always names the old file or the new one. As with
// ReplaceFileAtomically a link stays a link and the file it leads to is
// replaced, so from must be on that file's file system (CreateReplacementTemp
// makes it there), and a target that is not a regular file, or that the user
// may not write to, is refused. The new file takes the permission bits of the
// one it replaces. On failure from stays.
void RenameOver(const std::string& from, const std::string& path);

// A new, empty file for a writer that fills and flushes it itself and then
// moves it over path with RenameOver: beside the file that path leads to, so
// that the rename stays on one file system, and named like the temporary
// files of ReplaceFileAtomically. The caller removes it when it gives up.
// The file is made with mode (less the umask): a writer of secrets gives
// 0600, so that no one else can open the file, not even while it is empty
// (an open file stays readable to whoever opened it).
ByteFile CreateReplacementTemp(const std::string& path, mode_t mode = 0666);

// Removes what replacements of the files in folder left behind when their
// process ended before the rename: the temporary files of processes that no
// longer run. Never raises.
void RemoveReplacementLeftovers(const std::string& folder);

// Where path is a symbolic link, the same for the replacements of the file
// it leads to, in that file's folder; nothing for a path that is no link,
// whose folder RemoveReplacementLeftovers covers. Never raises.
void RemoveReplacementLeftoversOf(const std::string& path);

// Creates a file that must not exist yet with the given contents, atomically:
// no reader ever sees it half-written. Raises IoError when it cannot.
void CreateFileAtomically(const std::string& path, const void* data, std::size_t n);

// The system calls through which the functions above change files: their
// writes, truncations and flushes, the renames and links that put a file in
// place, the syncs of folders that make those durable, and the removals of
// their temporary files. The program uses the system's own; a test puts its
// own in front of them, to make a call fail or to see what a crash would
// leave on the disk.
struct FileCalls {
    ssize_t (*pwrite)(int fd, const void* from, std::size_t n, off_t offset);
    int (*ftruncate)(int fd, off_t length);
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
    // Where a file system has no hard links: the stand-in for link.
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned flags);
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

// The calls in use.
const FileCalls& CurrentFileCalls();
// Puts calls in place of the ones in use, for every thread, and returns
// those, so that the new ones can pass on to them.
FileCalls ReplaceFileCalls(const FileCalls& calls);

}  // namespace kestovar
