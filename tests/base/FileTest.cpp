#include "support/BookBytes.h"

#include "base/File.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace kestovar;
using namespace booktest;

TEST(IoError, MessagesAndCodesFollowErrno)
{
    struct Case {
        int err;
        std::string message;
        int code;
    } cases[] = {
        {ENOENT, "File not found", 2},
        {EACCES, "File access denied", 5},
        {EPERM, "File access denied", 5},
        {EROFS, "File access denied", 5},
        {ENOSPC, "Disk full", 101},
        {EDQUOT, "Disk full", 101},
        {EIO, "I/O error " + std::to_string(EIO), EIO},
        {EISDIR, "I/O error " + std::to_string(EISDIR), EISDIR},
        {EEXIST, "I/O error " + std::to_string(EEXIST), EEXIST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const IoError e = IoError::FromErrno(c.err);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_STREQ(IoError::ReadBeyondEnd().what(), "Read beyond end of file");
    EXPECT_EQ(IoError::ReadBeyondEnd().code(), 100);
}

TEST(ByteFile, ReadsAndWritesAtItsOwnPosition)
{
    TempFolder dir;
    const std::string path = dir.file("f.bin");
    EXPECT_EQ(ErrorOf([&] { ByteFile missing(path, ByteFile::Mode::ReadOnly); }), "File not found");

    WriteFile(path, "0123456789");
    ByteFile f(path, ByteFile::Mode::ReadWrite);
    f.seek(8);
    f.write("abcd", 4);  // past the end: the file grows
    EXPECT_EQ(f.position(), 12u);
    EXPECT_EQ(f.size(), 12u);

    char buf[8] = {};
    f.seek(6);
    f.read(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "67ab");
    EXPECT_EQ(f.position(), 10u);
    EXPECT_EQ(ErrorOf([&] { f.read(buf, 3); }), "Read beyond end of file");  // two bytes left
    EXPECT_EQ(f.position(), 10u);
    EXPECT_EQ(f.readSome(buf, 8), 2u);
    EXPECT_EQ(std::string(buf, 2), "cd");

    f.truncate(3);
    const auto all = f.readAll(1 << 20);
    EXPECT_EQ(std::string(all.begin(), all.end()), "012");
    f.flush();
}

TEST(ByteFile, ReadOnlyFileRefusesWrites)
{
    TempFolder dir;
    WriteFile(dir.file("f.bin"), "abc");
    ByteFile f(dir.file("f.bin"), ByteFile::Mode::ReadOnly);
    EXPECT_THROW(f.write("x", 1), IoError);
    EXPECT_EQ(ReadFile(dir.file("f.bin")), "abc");
}

TEST(AtomicFiles, ReplaceKeepsPermissionsAndLeavesNoTemporaryFile)
{
    TempFolder dir;
    const std::string path = dir.file("Book.idx");
    WriteFile(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    ReplaceFileAtomically(path, "new", 3);
    EXPECT_EQ(ReadFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.idx"});

    // A new file gets the usual mode of new files.
    const mode_t mask = ::umask(022);
    ReplaceFileAtomically(dir.file("fresh"), nullptr, 0);
    ::umask(mask);
    ASSERT_EQ(::stat(dir.file("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
}

TEST(AtomicFiles, CreateNeverReplacesAnExistingFile)
{
    TempFolder dir;
    const std::string path = dir.file("Book.dat");
    CreateFileAtomically(path, "first", 5);
    EXPECT_EQ(ReadFile(path), "first");

    EXPECT_THROW(CreateFileAtomically(path, "second", 6), IoError);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
}

TEST(AtomicFiles, FailuresRaiseAndLeaveNothingBehind)
{
    TempFolder dir;
    EXPECT_EQ(ErrorOf([&] { ReplaceFileAtomically(dir.file("missing/Book.idx"), "x", 1); }),
              "File not found");
    EXPECT_THROW(CreateFileAtomically(dir.file("missing/Book.dat"), "x", 1), IoError);

    // The target is a folder: the rename fails after the temporary file was written.
    ASSERT_EQ(::mkdir(dir.file("Book.idx").c_str(), 0755), 0);
    EXPECT_THROW(ReplaceFileAtomically(dir.file("Book.idx"), "x", 1), IoError);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.idx"});
}

TEST(AtomicFiles, RenameOverReplacesWholeAndKeepsPermissions)
{
    TempFolder dir;
    const std::string path = dir.file("Book.dat"), temp = dir.file("~Book.tmp");
    WriteFile(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteFile(temp, "stale and longer than the new contents");
    {
        // Create empties a file that is there.
        ByteFile f(temp, ByteFile::Mode::Create);
        f.write("new", 3);
        f.flush();
    }
    RenameOver(temp, path);
    EXPECT_EQ(ReadFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});

    // What the replacements refuse stays as it is, and so does the new file.
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    WriteFile(dir.file("locked"), "mine");
    ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0444), 0);
    const struct {
        const char* target;
        std::string error;
    } refused[] = {
        {"folder", dir.file("folder") + " is not a regular file"},
        {"fifo", dir.file("fifo") + " is not a regular file"},
        {"locked", "File access denied"},  // also to root
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.target);
        EXPECT_EQ(ErrorOf([&] { RenameOver(path, dir.file(r.target)); }), r.error);
        EXPECT_EQ(ReadFile(path), "new");
    }
    EXPECT_EQ(ReadFile(dir.file("locked")), "mine");
    EXPECT_EQ(ErrorOf([&] { RenameOver(dir.file("missing"), dir.file("locked")); }),
              "File access denied");
    EXPECT_EQ(ErrorOf([&] { RenameOver(dir.file("missing"), dir.file("fresh")); }),
              "File not found");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "fifo", "folder", "locked"}));
}

// A replacement's temporary file has the mode its writer asks for from the
// moment it exists: a file opened while it was open to others would stay
// readable to them whatever its mode became later.
TEST(AtomicFiles, AReplacementTempHasItsModeFromItsCreation)
{
    TempFolder dir;
    const mode_t mask = ::umask(0);
    const struct {
        const char* what;
        std::function<ByteFile()> create;
        mode_t mode;
    } cases[] = {
        {"usual", [&] { return CreateReplacementTemp(dir.file("Book.idx")); }, 0666},
        {"owner only",
         [&] { return CreateReplacementTemp(dir.file("Sync.password"), 0600); },
         0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ByteFile temp = c.create();
        struct stat st {};
        ASSERT_EQ(::fstat(temp.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_size, 0);
        ::unlink(temp.path().c_str());
    }
    ::umask(mask);
    EXPECT_TRUE(dir.entries().empty());
}
namespace {

// RenameOver replaces the file that a link leads to, as ReplaceFileAtomically
// does: the link stays, the file takes the place of the one there (or of none)
// in that file's folder, with its permission bits. Both a file put beside the
// target by hand and one that CreateReplacementTemp makes there.
void ExpectRenameOverThrough(const std::string& link, const std::string& target,
                             const std::string& bytes)
{
    WriteFile(target + ".new", "by hand: " + bytes);
    RenameOver(target + ".new", link);
    EXPECT_EQ(ReadFile(target), "by hand: " + bytes);

    std::string temp;
    {
        ByteFile f = CreateReplacementTemp(link);
        temp = f.path();
        f.write(bytes.data(), bytes.size());
        f.flush();
    }
    EXPECT_EQ(temp.substr(0, temp.find_last_of('/')), target.substr(0, target.find_last_of('/')));
    RenameOver(temp, link);
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_FALSE(Exists(temp));

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace

TEST(AtomicFiles, RenameOverFollowsLinks)
{
    TempFolder dir;
    ASSERT_EQ(::mkdir(dir.file("sync").c_str(), 0755), 0);
    WriteFile(dir.file("sync/real.dat"), "old book");
    ASSERT_EQ(::chmod(dir.file("sync/real.dat").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("sync/real.dat", dir.file("Book.dat").c_str()), 0);
    ASSERT_EQ(::symlink("Book.dat", dir.file("again").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("sync/Book.bak").c_str(), dir.file("Book.bak").c_str()),
              0);  // none yet

    const struct {
        const char* link;
        const char* target;
        const char* bytes;
    } cases[] = {
        {"Book.dat", "sync/real.dat", "new book"},
        {"again", "sync/real.dat", "newer book"},  // a link to a link
        {"Book.bak", "sync/Book.bak", "backup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ExpectRenameOverThrough(dir.file(c.link), dir.file(c.target), c.bytes);
    }

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sync/real.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), "newer book");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.bak", "Book.dat", "again", "sync"}));
    EXPECT_EQ(Entries(dir.file("sync")), (std::vector<std::string>{"Book.bak", "real.dat"}));
}

// The file that the link leads to is on another file system, where no rename
// from the link's folder can reach.
TEST(AtomicFiles, RenameOverFollowsALinkToAnotherFileSystem)
{
    const TempFolder elsewhere = TempFolder::OnAnotherFileSystem();
    if (elsewhere.path().empty())
        GTEST_SKIP() << "no second file system to link into";
    TempFolder dir;
    WriteFile(elsewhere.file("Book.dat"), "old book");
    ASSERT_EQ(::symlink(elsewhere.file("Book.dat").c_str(), dir.file("Book.dat").c_str()), 0);

    ExpectRenameOverThrough(dir.file("Book.dat"), elsewhere.file("Book.dat"), "new book");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
    EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"Book.dat"});
}

// A link stays a link: the file it leads to is replaced, in its own folder,
// also when it does not exist yet; links to links are followed to the end.
TEST(AtomicFiles, ReplaceFollowsLinks)
{
    TempFolder dir;
    ASSERT_EQ(::mkdir(dir.file("sync").c_str(), 0755), 0);
    WriteFile(dir.file("sync/Book.dat"), "old");
    ASSERT_EQ(::symlink("sync/Book.dat", dir.file("Book.dat").c_str()), 0);
    ASSERT_EQ(::symlink("Book.dat", dir.file("again").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("sync/Book.idx").c_str(), dir.file("Book.idx").c_str()), 0);

    ReplaceFileAtomically(dir.file("again"), "new", 3);
    ReplaceFileAtomically(dir.file("Book.idx"), "idx", 3);

    EXPECT_EQ(ReadFile(dir.file("sync/Book.dat")), "new");
    EXPECT_EQ(ReadFile(dir.file("sync/Book.idx")), "idx");
    for (const char* link : {"Book.dat", "again", "Book.idx"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx", "again", "sync"}));
}

// Something other than a regular file is refused, by the atomic replacement
// and by an open, which never waits on a FIFO; a file that its owner made
// read-only is refused too, also to root.
TEST(AtomicFiles, OnlyRegularWritableFilesAreReplaced)
{
    TempFolder dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrorOf([&] { ReplaceFileAtomically(dir.file(name), "x", 1); }),
                  dir.file(name) + " is not a regular file");
        for (auto mode : {ByteFile::Mode::ReadOnly, ByteFile::Mode::ReadWrite}) {
            EXPECT_EQ(ErrorOf([&] { ByteFile(dir.file(name), mode); }),
                      dir.file(name) + " is not a regular file");
            EXPECT_EQ(ErrorOf([&] { ByteFile::OpenIfExists(dir.file(name), mode); }),
                      dir.file(name) + " is not a regular file");
        }
    }
    WriteFile(dir.file("locked"), "mine");
    ASSERT_EQ(::chmod(dir.file("locked").c_str(), 0444), 0);
    EXPECT_EQ(ErrorOf([&] { ReplaceFileAtomically(dir.file("locked"), "x", 1); }),
              "File access denied");
    EXPECT_EQ(ReadFile(dir.file("locked")), "mine");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "folder", "locked"}));
}

// A file that is not there is nothing to OpenIfExists, also behind a link
// that leads nowhere; one that is there opens as with the constructor.
TEST(ByteFile, OpenIfExistsTellsAMissingFileFromAnError)
{
    TempFolder dir;
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    for (const char* name : {"missing", "dangling"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ByteFile::OpenIfExists(dir.file(name), ByteFile::Mode::ReadOnly).has_value());
        EXPECT_EQ(ErrorOf([&] { ByteFile(dir.file(name), ByteFile::Mode::ReadOnly); }),
                  "File not found");
    }
    WriteFile(dir.file("there"), "0123");
    auto file = ByteFile::OpenIfExists(dir.file("there"), ByteFile::Mode::ReadOnly);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->readAll(10), (std::vector<std::uint8_t>{'0', '1', '2', '3'}));
    EXPECT_EQ(ErrorOf([&] { file->write("x", 1); }), "I/O error 9");
}

// A window shows the bytes at any offset, also one that is not on a page's
// edge and parts that cross one, and a window shown again shows the new part
// alone; a part that reaches past the file's end is refused, never mapped.
TEST(FileWindow, ShowsEveryPartOfTheFileAndNothingBeyondIt)
{
    TempFolder dir;
    std::string bytes(3 * 4096 + 100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(dir.file("f"), bytes);
    ByteFile f(dir.file("f"), ByteFile::Mode::ReadOnly);
    FileWindow window;
    const struct {
        std::uint64_t offset;
        std::size_t n;
    } parts[] = {{0, bytes.size()},
                 {1, 4095},
                 {4095, 2},
                 {4096, 4096},
                 {28, 745 * 10},
                 {bytes.size() - 1, 1},
                 {bytes.size(), 0}};
    for (const auto& part : parts) {
        SCOPED_TRACE(testing::Message() << part.offset << "+" << part.n);
        const std::uint8_t* shown = window.show(f, part.offset, part.n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(shown), part.n),
                  bytes.substr(part.offset, part.n));
    }
    for (const auto& past : {std::pair<std::uint64_t, std::size_t>{bytes.size() - 1, 2},
                             {bytes.size() + 1, 0},
                             {0, bytes.size() + 4096}}) {
        SCOPED_TRACE(testing::Message() << past.first << "+" << past.second);
        EXPECT_EQ(ErrorOf([&] { window.show(f, past.first, past.second); }),
                  "Read beyond end of file");
    }
}

// Another program cuts the file short while a window shows it: what the
// file lost reads as zeros instead of stopping the program, the window
// says so, and the next part shown starts afresh.
TEST(FileWindow, AFileCutShortUnderItShowsZerosAndSaysSo)
{
    TempFolder dir;
    const std::string bytes(3 * 4096, 'k');
    WriteFile(dir.file("f"), bytes);
    ByteFile f(dir.file("f"), ByteFile::Mode::ReadOnly);
    FileWindow window;
    const std::uint8_t* shown = window.show(f, 100, bytes.size() - 100);
    EXPECT_FALSE(window.cut());
    ASSERT_EQ(::truncate(dir.file("f").c_str(), 4096), 0);
    EXPECT_EQ(shown[0], 'k');
    EXPECT_EQ(shown[5000], 0);
    EXPECT_EQ(shown[bytes.size() - 101], 0);
    EXPECT_TRUE(window.cut());
    EXPECT_EQ(*window.show(f, 0, 4096), 'k');
    EXPECT_FALSE(window.cut());
}

// Where a file system cannot map (sysfs: regular files that claim a page
// and hold a line), the window reads instead, and a part that the file
// does not hold is refused the same way.
TEST(FileWindow, ReadsWhatCannotBeMapped)
{
    const std::string path = "/sys/devices/system/cpu/online";
    if (::access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << path << " is not there";
    ByteFile f(path, ByteFile::Mode::ReadOnly);
    ASSERT_EQ(f.size(), 4096u);
    FileWindow window;
    EXPECT_EQ(*window.show(f, 0, 1), '0');  // processor 0 is always online
    EXPECT_EQ(ErrorOf([&] { window.show(f, 0, 4096); }), "Read beyond end of file");
}

TEST(ByteFile, ReadAllRefusesAFileLongerThanItsLimit)
{
    TempFolder dir;
    WriteFile(dir.file("f"), "0123456789");
    ByteFile f(dir.file("f"), ByteFile::Mode::ReadOnly);
    EXPECT_EQ(f.readAll(10).size(), 10u);
    EXPECT_EQ(ErrorOf([&] { f.readAll(9); }), dir.file("f") + " is larger than its format allows");
}

// Temporary files of replacements whose process has ended go; those of a
// running process, and anything not named like them, stay.
TEST(AtomicFiles, LeftoversOfEndedProcessesAreRemoved)
{
    TempFolder dir;
    const std::string dead = DeadPid(), alive = std::to_string(::getpid());
    const std::vector<std::string> gone = {".Book.dat." + dead + ".0.1a2b3c.tmp",
                                           ".Kestovar.ini." + dead + ".12.ff.tmp"};
    const std::vector<std::string> kept = {".Book.idx." + alive + ".0.1a.tmp",
                                           ".Book.dat." + dead + ".x.1a.tmp",
                                           "Book.dat." + dead + ".0.1a.tmp",
                                           "notes.tmp",
                                           "Book.dat"};
    for (const auto& name : gone)
        WriteFile(dir.file(name), "half");
    for (const auto& name : kept)
        WriteFile(dir.file(name), "keep");
    RemoveReplacementLeftovers(dir.path());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
}

namespace {

// The file calls in front of the system's: each one that is made is noted by
// name, and the one named in failing fails with EIO before it has any effect.
std::vector<std::string> g_made;
std::string g_failing;
FileCalls g_system;

bool Made(const char* name)
{
    g_made.emplace_back(name);
    if (g_failing != name)
        return true;
    errno = EIO;
    return false;
}

const FileCalls kNoting = {
    [](int fd, const void* from, std::size_t n, off_t offset) -> ssize_t {
        return Made("pwrite") ? g_system.pwrite(fd, from, n, offset) : -1;
    },
    [](int fd, off_t length) { return Made("ftruncate") ? g_system.ftruncate(fd, length) : -1; },
    [](int fd) { return Made("fdatasync") ? g_system.fdatasync(fd) : -1; },
    [](int fd) { return Made("fsync") ? g_system.fsync(fd) : -1; },
    [](const char* from, const char* to) {
        return Made("rename") ? g_system.rename(from, to) : -1;
    },
    [](int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
        return Made("renameat2") ? g_system.renameat2(fromFolder, from, toFolder, to, flags) : -1;
    },
    [](const char* from, const char* to) { return Made("link") ? g_system.link(from, to) : -1; },
    [](const char* path) { return Made("unlink") ? g_system.unlink(path) : -1; },
};

class FileCallsTest : public testing::Test {
protected:
    void SetUp() override { g_system = ReplaceFileCalls(kNoting); }
    void TearDown() override
    {
        ReplaceFileCalls(g_system);
        g_failing.clear();
    }

    // The calls that f makes, and the error it raises ("" for none).
    std::pair<std::vector<std::string>, std::string> CallsOf(const std::function<void()>& f)
    {
        g_made.clear();
        std::string error = ErrorOf(f);
        return {g_made, error};
    }

    TempFolder dir_;
};

}  // namespace

// The tests of failures and crashes see only the calls made through
// FileCalls: every step of a change that reaches the disk must be one of
// them, or a sweep over the steps would skip it. An empty write is a step too.
TEST_F(FileCallsTest, EveryStepOfAChangeGoesThroughTheFileCalls)
{
    WriteFile(dir_.file("Book.dat"), "0123456789");
    ByteFile f(dir_.file("Book.dat"), ByteFile::Mode::ReadWrite);
    using Calls = std::vector<std::string>;
    const struct {
        const char* what;
        std::function<void()> change;
        Calls calls;
    } cases[] = {
        {"write", [&] { f.write("ab", 2); }, {"pwrite"}},
        {"empty write", [&] { f.write("", 0); }, {"pwrite"}},
        {"truncate", [&] { f.truncate(4); }, {"ftruncate"}},
        {"flush", [&] { f.flush(); }, {"fdatasync"}},
        {"replace",
         [&] { ReplaceFileAtomically(dir_.file("Book.idx"), "xy", 2); },
         {"pwrite", "fdatasync", "rename", "fsync"}},
        {"replace with nothing",
         [&] { ReplaceFileAtomically(dir_.file("Book.idx"), nullptr, 0); },
         {"pwrite", "fdatasync", "rename", "fsync"}},
        {"create",
         [&] { CreateFileAtomically(dir_.file("Book.dat.tail"), "tail", 4); },
         {"pwrite", "fdatasync", "link", "unlink", "fsync"}},
        {"rename over",
         [&] {
             ByteFile temp = CreateReplacementTemp(dir_.file("Book.idx"));
             temp.write("new", 3);
             temp.flush();
             RenameOver(temp.path(), dir_.file("Book.idx"));
         },
         {"pwrite", "fdatasync", "rename", "fsync"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CallsOf(c.change), std::make_pair(c.calls, std::string()));
    }
    EXPECT_EQ(ReadFile(dir_.file("Book.dat")), "ab23");
    EXPECT_EQ(ReadFile(dir_.file("Book.idx")), "new");
    EXPECT_EQ(ReadFile(dir_.file("Book.dat.tail")), "tail");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"Book.dat", "Book.dat.tail", "Book.idx"}));
}

// A step that fails stops the change there, with the error of the call, and
// the temporary file goes through the calls too.
TEST_F(FileCallsTest, AFailingStepStopsTheChangeAndRemovesTheTemporaryFile)
{
    const struct {
        const char* failing;
        std::vector<std::string> calls;
    } cases[] = {
        {"pwrite", {"pwrite", "unlink"}},
        {"fdatasync", {"pwrite", "fdatasync", "unlink"}},
        {"rename", {"pwrite", "fdatasync", "rename", "unlink"}},
        {"fsync", {"pwrite", "fdatasync", "rename", "fsync"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        WriteFile(dir_.file("Kestovar.ini"), "old");
        g_failing = c.failing;
        const auto [calls, error] =
            CallsOf([&] { ReplaceFileAtomically(dir_.file("Kestovar.ini"), "new", 3); });
        g_failing.clear();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(error, "I/O error 5");
        EXPECT_EQ(ReadFile(dir_.file("Kestovar.ini")),
                  std::string(c.failing) == "fsync" ? "new" : "old");
        EXPECT_EQ(dir_.entries(), std::vector<std::string>{"Kestovar.ini"});
    }
}
