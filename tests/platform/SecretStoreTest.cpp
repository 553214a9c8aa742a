// The sync's password: in a Secret Service of the test's own (GNOME Keyring
// on a private session bus), with no session bus or no service on it, and
// in the owner-only file beside the book. The keyring's pieces run in a
// child process each, as the command does: GLib keeps one connection to the
// session bus for the whole process.

#include "support/BookBytes.h"
#include "support/CrashModel.h"
#include "support/EnvOverride.h"
#include "support/FileFaults.h"
#include "support/InChild.h"
#include "support/Keyring.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"

#include "base/Errors.h"
#include "base/File.h"
#include "platform/SecretStore.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace kestovar;
using booktest::ErrorOf;
using booktest::ReadFile;
using booktest::WriteFile;
using test::RunInChild;
using test::TempFolder;

const SecretKey kFirst{"http://127.0.0.1:5232/ivan/contacts/", "ivan"};
const SecretKey kOtherUser{kFirst.bookUrl, "maria"};
const SecretKey kOtherBook{"http://127.0.0.1:5232/ivan/work/", "ivan"};

// What the keyring holds for key: the password, or "-".
std::string Held(const SecretKey& key)
{
    const auto found = LookUpInKeyring(key);
    return found ? *found : "-";
}

std::string Stored(const SecretKey& key, const std::string& password)
{
    return StoreInKeyring(key, password) ? "stored" : "not stored";
}

// The results of steps, taken in their order (a braced list is evaluated
// from left to right), joined by " | ".
std::string Join(std::initializer_list<std::string> results)
{
    std::string out;
    for (const std::string& r : results)
        out += (out.empty() ? "" : " | ") + r;
    return out;
}

// Each account's password is its own, kept by the service rather than by
// the process that stored it, and forgotten alone.
TEST(SecretKeyring, KeepsEachAccountsPasswordApart)
{
    test::SessionBus bus;
    test::Keyring keyring(bus);
    ASSERT_TRUE(keyring.ready()) << keyring.log();

    EXPECT_EQ(RunInChild([] {
                  return Join({Stored(kFirst, "пароль:Ключ 7"),
                               Stored(kOtherUser, "второй"),
                               Held(kFirst),
                               Held(kOtherUser),
                               Held(kOtherBook)});
              }),
              "stored | stored | пароль:Ключ 7 | второй | -");
    // A second set-up of the same account replaces its password.
    EXPECT_EQ(RunInChild([] {
                  return Join({Held(kFirst), Stored(kFirst, "новый"), Held(kFirst)});
              }),
              "пароль:Ключ 7 | stored | новый");
    EXPECT_EQ(RunInChild([] {
                  ForgetInKeyring(kFirst);
                  ForgetInKeyring(kOtherBook);  // holds nothing
                  return Join({Held(kFirst), Held(kOtherUser)});
              }),
              "- | второй");
    EXPECT_EQ(RunInChild([] { return Join({Held(kFirst), Held(kOtherUser)}); }), "- | второй");
}

// A bus on which no Secret Service answers (and none is started): nothing is
// kept, and the caller goes to the file.
TEST(SecretKeyring, ABusWithoutTheServiceKeepsNothing)
{
    test::SessionBus bus;
    EXPECT_EQ(RunInChild([] {
                  const std::string stored = Stored(kFirst, "пароль");
                  ForgetInKeyring(kFirst);
                  return Join({stored, Held(kFirst)});
              }),
              "not stored | -");
}

// The processes that are children of this one now: a subreaper's orphaned
// grandchildren among them.
std::vector<std::string> Children()
{
    std::vector<std::string> pids;
    const std::string tasks = "/proc/" + std::to_string(::getpid()) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return {"no " + tasks};
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(tasks + "/" + e->d_name + "/children");
        for (std::string pid; in >> pid;)
            pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

// Without a session bus the keyring is not looked for: no bus is launched to
// find one (GLib would run dbus-launch where there is a display, and its bus
// would outlive the command).
TEST(SecretKeyring, WithoutABusNoneIsLaunched)
{
    TempFolder runtime, fileRuntime, deadRuntime, bin;
    // Something else than a bus where the runtime folder's bus would be; and
    // the socket of a bus that has ended.
    WriteFile(fileRuntime / "bus", "");
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = deadRuntime / "bus";
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    // What GLib would run: it marks that it ran and leaves a process behind,
    // as a launched bus does.
    const std::string marker = bin / "launched";
    WriteFile(bin / "dbus-launch",
              "#!/bin/sh\n: > '" + marker + "'\ntail -f /dev/null >/dev/null 2>&1 &\nexit 1\n");
    ::chmod((bin / "dbus-launch").c_str(), 0755);

    const struct {
        const char* what;
        const char* runtimeDir;
    } cases[] = {
        {"no runtime folder", nullptr},
        {"a runtime folder without a bus", runtime.path().c_str()},
        {"a file in place of the runtime folder's bus", fileRuntime.path().c_str()},
        {"a bus in the runtime folder that has ended", deadRuntime.path().c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string seen = RunInChild([&] {
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            if (c.runtimeDir != nullptr)
                ::setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            ::setenv("DISPLAY", ":0", 1);
            ::setenv("PATH", (bin.path() + ":" + std::getenv("PATH")).c_str(), 1);
            std::string out = Join({Stored(kFirst, "пароль"), Held(kFirst)});
            ForgetInKeyring(kFirst);
            // What a launch left behind, ended again.
            for (const std::string& pid : Children()) {
                out += " | left " + pid;
                ::kill(std::stoi(pid), SIGKILL);
            }
            return out;
        });
        EXPECT_EQ(seen, "not stored | -");
        EXPECT_FALSE(booktest::Exists(marker));
        ::unlink(marker.c_str());
    }
}

// The file's permission bits, or -1 when there is none.
int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The files in folder that others than their owner may read or change.
std::vector<std::string> OpenToOthers(const TempFolder& folder)
{
    std::vector<std::string> open;
    for (const std::string& name : folder.entries())
        if ((ModeOf(folder / name) & 077) != 0)
            open.push_back(name);
    return open;
}

class SecretFile : public testing::Test {
protected:
    std::string path() const { return folder_ / "Sync.password"; }
    TempFolder folder_;
};

// Whatever the umask, the file is the owner's alone, holds exactly the
// password, and a second store replaces it; a missing file is nothing.
TEST_F(SecretFile, KeepsThePasswordForItsOwnerAlone)
{
    EXPECT_EQ(LookUpInFile(folder_.path()), std::nullopt);
    ForgetInFile(folder_.path());  // nothing to forget
    for (const mode_t mask : {0, 022, 077, 0277}) {
        SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
        const mode_t old = ::umask(mask);
        for (const std::string& password :
             {std::string("пароль:Ключ 7"), std::string(), std::string(5000, 'x') + " \t конец"}) {
            StoreInFile(folder_.path(), password);
            EXPECT_EQ(LookUpInFile(folder_.path()), password);
            EXPECT_EQ(ModeOf(path()), 0600);
            EXPECT_EQ(folder_.entries(), std::vector<std::string>{"Sync.password"});
        }
        ::umask(old);
        ForgetInFile(folder_.path());
        EXPECT_TRUE(folder_.entries().empty());
        EXPECT_EQ(LookUpInFile(folder_.path()), std::nullopt);
    }
}

// The modes of the files that the file calls wrote, flushed and renamed,
// as each call found them.
std::vector<int> g_modesSeen;
FileCalls g_passOn;

void SeeFd(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        g_modesSeen.push_back(static_cast<int>(st.st_mode & 07777));
}

// No file ever holds a byte of the password while others may open it: not
// the new file, from its first write to its rename, also when it replaces
// one that others could read (whose bits a replacement takes) or one that
// is not the user's own.
TEST_F(SecretFile, NoStepOfAStoreLeavesThePasswordOpenToOthers)
{
    FileCalls watching = CurrentFileCalls();
    watching.pwrite = [](int fd, const void* from, std::size_t n, off_t offset) {
        SeeFd(fd);
        return g_passOn.pwrite(fd, from, n, offset);
    };
    watching.fdatasync = [](int fd) {
        SeeFd(fd);
        return g_passOn.fdatasync(fd);
    };
    watching.rename = [](const char* from, const char* to) {
        g_modesSeen.push_back(ModeOf(from));
        return g_passOn.rename(from, to);
    };
    const mode_t mask = ::umask(0);
    g_passOn = ReplaceFileCalls(watching);

    const struct {
        const char* what;
        int oldMode;  // -1: no old file
        bool foreign;
    } cases[] = {
        {"no file yet", -1, false},
        {"its own file", 0600, false},
        {"a file that others may read", 0644, false},
        {"a file that the group may change", 0620, false},
        {"another user's file", 0600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign && !booktest::RunningAsRoot())
            continue;  // only root can give a file away
        ::unlink(path().c_str());
        if (c.oldMode >= 0) {
            WriteFile(path(), "старый");
            ::chmod(path().c_str(), static_cast<mode_t>(c.oldMode));
            if (c.foreign) {
                ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
            }
        }
        g_modesSeen.clear();
        StoreInFile(folder_.path(), "новый");
        ASSERT_FALSE(g_modesSeen.empty());
        for (const int mode : g_modesSeen)
            EXPECT_EQ(mode, 0600);
        EXPECT_EQ(ModeOf(path()), 0600);
        EXPECT_EQ(LookUpInFile(folder_.path()), "новый");
        EXPECT_EQ(folder_.entries(), std::vector<std::string>{"Sync.password"});
    }
    ReplaceFileCalls(g_passOn);
    ::umask(mask);
}

// A store that fails at any of its file calls, or that a power loss cuts
// short there, leaves the old password or the new one, whole, and nothing
// that others may read.
TEST_F(SecretFile, AFailureOrAPowerLossLeavesTheOldPasswordOrTheNew)
{
    const mode_t mask = ::umask(0);
    StoreInFile(folder_.path(), "старый");
    fault::FailAtWrite(0);
    StoreInFile(folder_.path(), "новый");
    const long calls = fault::WritesSoFar();
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(testing::Message() << "failing call " << k);
        StoreInFile(folder_.path(), "старый");
        fault::FailAtWrite(k);
        EXPECT_EQ(ErrorOf([&] { StoreInFile(folder_.path(), "новый"); }),
                  "I/O error " + std::to_string(EIO));
        fault::FailAtWrite(0);
        const auto now = LookUpInFile(folder_.path());
        EXPECT_TRUE(now == "старый" || now == "новый") << now.value_or("(none)");
        EXPECT_EQ(folder_.entries(), std::vector<std::string>{"Sync.password"});
        EXPECT_EQ(ModeOf(path()), 0600);
    }
    for (long k = 1; k <= calls + 1; ++k) {
        std::size_t outcomes = 1;
        for (std::size_t o = 0; o < outcomes; ++o) {
            SCOPED_TRACE(testing::Message() << "power loss at call " << k << ", outcome " << o);
            StoreInFile(folder_.path(), "старый");
            fault::RecordUnflushed(true);
            fault::FailFromWrite(k);
            ErrorOf([&] { StoreInFile(folder_.path(), "новый"); });
            fault::FailAtWrite(0);
            if (o == 0)
                outcomes = fault::CrashOutcomes();
            fault::ApplyCrashOutcome(o);
            const auto now = LookUpInFile(folder_.path());
            EXPECT_TRUE(now == "старый" || now == "новый") << now.value_or("(none)");
            EXPECT_EQ(OpenToOthers(folder_), std::vector<std::string>{});
        }
    }
    ::umask(mask);
}

// A file that others may read, or that is not the user's own, may have been
// read or put there by someone else: it is refused, saying why and what to
// do. Bits for the owner alone are the owner's business.
TEST_F(SecretFile, RefusesAFileThatOthersMayReadOrThatIsNotTheUsersOwn)
{
    const std::string refused = "Файл пароля " + path() +
                                " могут читать другие пользователи, поэтому он не используется. "
                                "Настройте синхронизацию снова: kestovar-sync setup.";
    const struct {
        mode_t mode;
        bool foreign;
        bool accepted;
    } cases[] = {
        {0600, false, true},
        {0400, false, true},
        {0700, false, true},
        {0640, false, false},
        {0604, false, false},
        {0620, false, false},
        {0602, false, false},
        {0610, false, false},
        {0600, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.foreign ? " not own" : ""));
        if (c.foreign && !booktest::RunningAsRoot())
            continue;  // only root can give a file away
        ::unlink(path().c_str());
        WriteFile(path(), "пароль");
        ASSERT_EQ(::chmod(path().c_str(), c.mode), 0);
        if (c.foreign) {
            ASSERT_EQ(::chown(path().c_str(), 65534, 65534), 0);
        }
        if (c.accepted)
            EXPECT_EQ(LookUpInFile(folder_.path()), "пароль");
        else
            EXPECT_EQ(ErrorOf([&] { LookUpInFile(folder_.path()); }), refused);
    }
}

// Only a regular file is the password file: a link (into a synced folder,
// say) is neither read nor written through, a FIFO is not waited on, and
// forgetting removes the link, never what it leads to.
TEST_F(SecretFile, RefusesALinkOrAnythingButARegularFile)
{
    TempFolder elsewhere;
    const std::string target = elsewhere / "password";
    WriteFile(target, "чужой");
    ::chmod(target.c_str(), 0600);
    const std::string notRegular = path() + " is not a regular file";
    const struct {
        const char* what;
        std::function<void()> make;
        bool forgettable;
    } cases[] = {
        {"a link to an owner-only file",
         [&] { ASSERT_EQ(::symlink(target.c_str(), path().c_str()), 0); },
         true},
        {"a link that leads nowhere",
         [&] { ASSERT_EQ(::symlink((elsewhere / "none").c_str(), path().c_str()), 0); },
         true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); }, true},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path().c_str(), 0700), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(ErrorOf([&] { LookUpInFile(folder_.path()); }), notRegular);
        EXPECT_EQ(ErrorOf([&] { StoreInFile(folder_.path(), "новый"); }), notRegular);
        EXPECT_EQ(folder_.entries(), std::vector<std::string>{"Sync.password"});
        EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"password"});
        EXPECT_EQ(ReadFile(target), "чужой");
        if (c.forgettable) {
            ForgetInFile(folder_.path());
            EXPECT_TRUE(folder_.entries().empty());
            EXPECT_EQ(ReadFile(target), "чужой");
        } else {
            ::rmdir(path().c_str());
        }
    }
}

}  // namespace
