// The kestovar-sync command as a user runs it: copied into a program folder
// of its own, started from elsewhere with a private runtime folder (for the
// single-instance lock), against Radicale, with the password on a pipe or a
// terminal and kept in a keyring of the test's own or in the owner-only
// file. Exit codes, messages, the files it leaves, and that the password
// shows nowhere but where it is kept.

#include "AccountText.h"

#include "support/BookBytes.h"
#include "support/DavServer.h"
#include "support/EnvOverride.h"
#include "support/InChild.h"
#include "support/Keyring.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"

#include "base/ProgramFiles.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"
#include "sync/Account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kestovar;
using booktest::Exists;
using booktest::ReadFile;
using booktest::WriteFile;
using test::DavServer;
using test::DavServerKind;

// What the program folder holds before the sync is set up.
const std::vector<std::string> kBeforeAnySetUp = {
    "Book.dat", "Book.idx", "Kestovar.ini", "kestovar-sync"};

// Nothing listens there: a connection is refused at once.
const std::string kNoServer = "http://127.0.0.1:9/";

struct Outcome {
    int code = -1;
    std::string out, err;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class SyncTool : public testing::Test {
protected:
    // One Radicale for all the tests of a run; each test makes a book of
    // its own and sets up with the book's own address.
    static DavServer& Server()
    {
        if (!server())
            server() = std::make_unique<DavServer>(DavServerKind::Radicale);
        return *server();
    }
    static void TearDownTestSuite() { server().reset(); }

    void SetUp() override
    {
        fs::copy_file(KESTOVAR_SYNC_EXE, exe);
        fs::permissions(exe, fs::perms::owner_all);
        // A book of one entry, and settings, that every command must leave.
        WriteFile(files.bookDat(), booktest::BookBytes({}, {booktest::Named("Иванов Иван")}));
        WriteFile(files.bookIdx(), booktest::IdxBytes({0}));
        WriteFile(files.settings(), "[Kestovar]\r\nDay=3\r\n");
        book = ReadFile(files.bookDat());
    }

    std::string newBook()
    {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 std::to_string(++books_);
        return Server().createBook(name, "Контакты");
    }

    // Runs the command in `elsewhere` with the test's runtime folder, input
    // on a pipe, and the test's session bus when there is one (otherwise
    // none at all).
    Outcome run(const std::vector<std::string>& args, const std::string& input = "")
    {
        const std::string out = elsewhere / "out.txt", err = elsewhere / "err.txt";
        int in[2];
        if (::pipe(in) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(elsewhere.path().c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
            if (!ownBus_)
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        // A command that does not read its input ends the pipe early.
        std::signal(SIGPIPE, SIG_IGN);
        (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        seen_.push_back(r.out + r.err);
        return r;
    }

    // The commands run from here on use the test's session bus.
    void useBus() { ownBus_ = true; }

    // The password is in no output of the commands run so far, and in no
    // file of the program folder but the password file.
    void expectPasswordNowhere(const std::string& password)
    {
        for (const std::string& output : seen_)
            EXPECT_FALSE(Has(output, password)) << output;
        for (const std::string& name : program.entries())
            if (name != "Sync.password" && name != "kestovar-sync") {
                EXPECT_FALSE(Has(ReadFile(program / name), password)) << name;
            }
    }

    // Every file of the program folder but the command, with its contents.
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> all;
        for (const std::string& name : program.entries())
            if (name != "kestovar-sync")
                all[name] = ReadFile(program / name);
        return all;
    }

    // What the keyring holds for the account, looked up as the command would.
    static std::string Held(const std::string& bookUrl, const std::string& user)
    {
        return test::RunInChild([&] {
            const auto found = LookUpInKeyring({bookUrl, user});
            return found ? *found : "-";
        });
    }

    test::TempFolder program, elsewhere, runtime;
    const std::string exe = program / "kestovar-sync";
    const ProgramFiles files{program.path()};
    std::string book;  // Book.dat as the test wrote it

private:
    static std::unique_ptr<DavServer>& server()
    {
        static std::unique_ptr<DavServer> s;
        return s;
    }
    int books_ = 0;
    bool ownBus_ = false;
    std::vector<std::string> seen_;
};

}  // namespace

TEST_F(SyncTool, HelpAndBadUsage)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* part : {"setup",
                             "status",
                             "forget",
                             "--user",
                             "--book",
                             "--dry-run",
                             "--force",
                             "--folder",
                             "Sync.password"})
        EXPECT_TRUE(Has(help.out, part)) << part;

    const std::vector<std::vector<std::string>> bad = {
        {"frobnicate"},
        {"--frobnicate"},
        {"-"},
        {"setup"},
        {"setup", kNoServer},
        {"setup", kNoServer, "--user"},
        {"setup", kNoServer, kNoServer, "--user", "ivan"},
        {"setup", kNoServer, "--user", "ivan", "--dry-run"},
        {"status", "now"},
        {"status", "--user", "ivan"},
        {"forget", "--book", "contacts"},
        {"forget", "--force"},
        {"--dry-run", "status"},
        {"--user", "ivan"},
        {"--folder"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments, " << args[0]);
        const Outcome r = run(args, "пароль\n");
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, "Подробнее: kestovar-sync --help")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(program.entries(), kBeforeAnySetUp);
}

TEST_F(SyncTool, WithoutAnAccount)
{
    Outcome r = run({"status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Синхронизация не настроена.\n");

    r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "kestovar-sync: синхронизация не настроена: kestovar-sync setup АДРЕС --user ИМЯ\n");

    r = run({"forget"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Учётная запись синхронизации забыта; книга не изменилась.\n");

    r = run({"status", "--folder", "no-such-folder"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "kestovar-sync: папка «no-such-folder» не найдена\n");

    EXPECT_EQ(program.entries(), kBeforeAnySetUp);
    EXPECT_EQ(ReadFile(files.bookDat()), book);
}

// What is no server's address, or could smuggle lines into the account's
// file, is refused before the password is asked for; without a password
// nothing is tried; a server that cannot be reached keeps nothing.
TEST_F(SyncTool, SetUpRefusesWhatIsNoServer)
{
    const std::string noScheme =
        "kestovar-sync: адрес сервера должен начинаться с https:// (или http://)\n";
    const std::string control = "kestovar-sync: адрес, имя пользователя и имя книги не могут "
                                "содержать управляющих символов\n";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"setup", "ftp://127.0.0.1/", "--user", "ivan"}, "пароль\n", noScheme},
        {{"setup", "file:///etc/passwd", "--user", "ivan"}, "пароль\n", noScheme},
        {{"setup", "127.0.0.1:5232/ivan/", "--user", "ivan"}, "пароль\n", noScheme},
        {{"setup", "http://127.0.0.1/\nUser=maria", "--user", "ivan"}, "пароль\n", control},
        {{"setup", "http://127.0.0.1/a\tb/", "--user", "ivan"}, "пароль\n", control},
        {{"setup", kNoServer, "--user", "ivan\r"}, "пароль\n", control},
        {{"setup", kNoServer, "--user", "ivan", "--book", "a\x7f"}, "пароль\n", control},
        {{"setup", kNoServer, "--user", "ivan"}, "", "kestovar-sync: пароль не введён\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome r = run(c.args, c.input);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    const Outcome unreachable = run({"setup", kNoServer, "--user", "ivan"}, "пароль:Ключ 7\n");
    EXPECT_EQ(unreachable.code, 1);
    EXPECT_TRUE(Has(unreachable.err, "kestovar-sync: ")) << unreachable.err;
    EXPECT_EQ(program.entries(), kBeforeAnySetUp);
    expectPasswordNowhere("пароль:Ключ 7");
}

// Where no keyring answers, the password goes into the owner-only file and
// the command says so; a sync finds it there; forget takes the account, its
// state and the password and leaves the book.
TEST_F(SyncTool, WithoutAKeyringThePasswordGoesIntoTheOwnerOnlyFile)
{
    DavServer& server = Server();
    const std::string url = newBook();
    const std::string password = server.password();

    Outcome r =
        run({"setup", url, "--user", server.user(), "--folder", program.path()}, "не тот\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Неверное имя пользователя или пароль.")) << r.err;
    EXPECT_EQ(program.entries(), kBeforeAnySetUp);

    r = run({"setup", url, "--user", server.user()}, password + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Служба паролей рабочего стола не ответила: пароль сохранён в файле " +
                  files.syncPassword() + ", доступном только вам.\nСинхронизация настроена: " +
                  "адресная книга " + url + ".\n");
    EXPECT_EQ(ReadFile(files.syncPassword()), password);
    struct stat st {};
    ASSERT_EQ(::lstat(files.syncPassword().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(sync::LoadAccount(program.path()),
              (sync::Account{url, url, server.user(), sync::PasswordPlace::File}));

    r = run({"status"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Сервер: " + url + "\nАдресная книга: " + url + "\nПользователь: " + server.user() +
                  "\nПароль: в файле " + files.syncPassword() + "\nСинхронизаций ещё не было.\n");

    // The server asks for the password: only the one in the file opens it.
    r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "На этом компьютере: добавлено 0, изменено 0, удалено 0.\n"
              "На сервере: добавлено 1, изменено 0, удалено 0.\nКонфликтов: 0.\n");
    EXPECT_TRUE(Has(run({"status"}).out, "Записей в согласии с сервером: 1.\n"));
    expectPasswordNowhere(password);

    const std::string ids = ReadFile(files.bookIds());
    r = run({"forget"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Учётная запись синхронизации забыта; книга не изменилась.\n");
    EXPECT_EQ(ReadFile(files.bookDat()), book);
    EXPECT_EQ(ReadFile(files.bookIds()), ids);
    EXPECT_EQ(ReadFile(files.settings()), "[Kestovar]\r\nDay=3\r\n");
    for (const std::string& gone : {files.syncAccount(), files.syncState(), files.syncPassword()})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_EQ(run({"status"}).out, "Синхронизация не настроена.\n");
}

// A password typed into the address itself is kept nowhere either: not in
// the account's file, and not in what the commands show.
TEST_F(SyncTool, AnAddressWithAPasswordInItKeepsItNowhere)
{
    DavServer& server = Server();
    const std::string url = newBook();
    const std::string withUserInfo =
        "http://" + server.user() + ":Тайна@" + url.substr(std::string("http://").size());
    Outcome r = run({"setup", withUserInfo, "--user", server.user()}, server.password() + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sync::LoadAccount(program.path()),
              (sync::Account{url, url, server.user(), sync::PasswordPlace::File}));
    r = run({"status"});
    EXPECT_TRUE(Has(r.out, "Сервер: " + url + "\n")) << r.out;
    EXPECT_EQ(run({}).code, 0);
    expectPasswordNowhere("Тайна");
}

// With a keyring on the session bus the password goes there, never into a
// file (one left from before goes), and a sync finds it there. A set-up for
// another book forgets the old book's password and state; forget takes the
// password from the keyring.
TEST_F(SyncTool, WithAKeyringThePasswordGoesThere)
{
    DavServer& server = Server();
    const std::string url = newBook(), other = newBook();
    const std::string password = server.password();
    test::SessionBus bus;
    test::Keyring keyring(bus);
    ASSERT_TRUE(keyring.ready()) << keyring.log();
    useBus();

    StoreInFile(program.path(), password);  // from a set-up without the keyring
    Outcome r = run({"setup", url, "--user", server.user()}, password + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Пароль сохранён в связке ключей рабочего стола.\nСинхронизация настроена: адресная "
              "книга " +
                  url + ".\n");
    EXPECT_FALSE(Exists(files.syncPassword()));
    EXPECT_EQ(sync::LoadAccount(program.path()),
              (sync::Account{url, url, server.user(), sync::PasswordPlace::Keyring}));
    EXPECT_EQ(Held(url, server.user()), password);
    EXPECT_TRUE(Has(run({"status"}).out, "Пароль: в связке ключей рабочего стола\n"));

    r = run({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "На сервере: добавлено 1, изменено 0, удалено 0.\n")) << r.out;
    EXPECT_TRUE(Exists(files.syncState()));

    r = run({"setup", other, "--user", server.user()}, password + "\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Held(url, server.user()), "-");
    EXPECT_EQ(Held(other, server.user()), password);
    EXPECT_FALSE(Exists(files.syncState()));
    EXPECT_FALSE(Exists(files.syncPassword()));
    expectPasswordNowhere(password);

    r = run({"forget"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(Held(other, server.user()), "-");
    EXPECT_FALSE(Exists(files.syncAccount()));
    EXPECT_EQ(ReadFile(files.bookDat()), book);
}

// An account file that no longer names a book says how to go on, and both
// ways out work: a new set-up, or forget.
TEST_F(SyncTool, ADamagedAccountIsSetUpAgainOrForgotten)
{
    const std::string noBook = "kestovar-sync: Файл учётной записи синхронизации Sync.account не "
                               "называет адресную книгу. Настройте синхронизацию снова: "
                               "kestovar-sync setup.\n";
    DavServer& server = Server();
    const std::string url = newBook();
    for (const bool setUpAgain : {true, false}) {
        SCOPED_TRACE(setUpAgain ? "set up again" : "forget");
        WriteFile(files.syncAccount(), "Server=" + url + "\n");
        WriteFile(files.syncState(), "state of a sync");
        EXPECT_EQ(run({"status"}).err, noBook);
        EXPECT_EQ(run({}).err, noBook);
        if (setUpAgain) {
            const Outcome r =
                run({"setup", url, "--user", server.user()}, server.password() + "\n");
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(sync::LoadAccount(program.path())->bookUrl, url);
            EXPECT_FALSE(Exists(files.syncState()));
        } else {
            EXPECT_EQ(run({"forget"}).code, 0);
            for (const std::string& gone :
                 {files.syncAccount(), files.syncState(), files.syncPassword()})
                EXPECT_FALSE(Exists(gone)) << gone;
        }
    }
    EXPECT_EQ(ReadFile(files.bookDat()), book);
}

// While the program runs, in this session or another, the sync refuses and
// points to the window's menu; a dry run changes nothing and may go on.
TEST_F(SyncTool, RefusesToSyncWhileTheProgramRuns)
{
    DavServer& server = Server();
    const std::string url = newBook();
    sync::SaveAccount(program.path(), {url, url, server.user(), sync::PasswordPlace::File});
    StoreInFile(program.path(), server.password());
    const std::string refused =
        "kestovar-sync: Кестовар запущен. Синхронизируйте из окна программы: пункт "
        "«Синхронизировать» в контекстном меню списка.\n";

    test::EnvOverride env("XDG_RUNTIME_DIR", runtime.path());
    auto claim =
        platform::ClaimInstance(platform::FindRendezvous(), std::chrono::milliseconds(1000));
    ASSERT_EQ(claim.outcome, platform::InstanceClaim::Outcome::Primary);
    Outcome r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, refused);
    const auto before = contents();
    r = run({"--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Синхронизация сделала бы (ничего не изменено):\n")) << r.out;
    EXPECT_EQ(contents(), before);
    ::close(claim.listenFd);
    ::close(claim.lockFd);

    // A window of another session meets no rendezvous here, but it holds its
    // program folder.
    auto held = platform::LockProgramFolder(program.path());
    ASSERT_EQ(held.outcome, platform::FolderLock::Outcome::Held);
    r = run({});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, refused);
    EXPECT_FALSE(Exists(files.syncState()));
    ::close(held.fd);

    EXPECT_EQ(ReadFile(files.bookDat()), book);
    r = run({});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Exists(files.syncState()));
}

// The command on a terminal of the test's own, as a user types at it.
class OnTerminal {
public:
    OnTerminal(const std::string& exe, const std::vector<std::string>& args,
               const std::string& workingFolder, const std::string& runtimeFolder)
    {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (::chdir(workingFolder.c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_RUNTIME_DIR", runtimeFolder.c_str(), 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal()
    {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    // Reads what the terminal shows until it shows part; false when the
    // command ends first or shows nothing more for a long time.
    bool waitFor(const std::string& part)
    {
        while (!Has(shown_, part))
            if (!readSome())
                return false;
        return true;
    }
    void type(const std::string& text)
    {
        EXPECT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void send(int signal) { ::kill(pid_, signal); }
    // Reads the rest until the command ends; its wait status.
    int finish()
    {
        while (readSome()) {}
        ::kill(pid_, SIGKILL);  // still running after the deadline
        ::waitpid(pid_, &status_, 0);
        return status_;
    }
    const std::string& shown() const { return shown_; }
    // Whether the terminal echoes what is typed.
    bool echoes() const
    {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

private:
    // False once the command has closed the terminal or the deadline passed.
    bool readSome()
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline_ - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            const int ready = left.count() <= 0 ? 0 : ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[512];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return false;  // the command ended: its side of the terminal is closed
            shown_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string shown_;
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
};

// Typed on a terminal, the password is not echoed: the echo is off before
// the prompt shows, so nothing typed after it appears. However the command
// ends, also interrupted at the prompt, the terminal echoes again.
TEST_F(SyncTool, APasswordTypedOnATerminalIsNotShown)
{
    const std::vector<std::string> setup = {"setup", kNoServer, "--user", "ivan"};
    {
        OnTerminal terminal(exe, setup, elsewhere.path(), runtime.path());
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("Пароль: ")) << terminal.shown();
        EXPECT_FALSE(terminal.echoes());
        terminal.type("секрет 123\n");
        const int status = terminal.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << terminal.shown();
        EXPECT_FALSE(Has(terminal.shown(), "секрет")) << terminal.shown();
        EXPECT_TRUE(terminal.echoes());
    }
    const struct {
        const char* what;
        std::string keys;
        int sent;     // a signal sent to the command, 0 for none
        int endedBy;  // the signal that ends it, 0: it ends by itself
    } interruptions[] = {
        {"Ctrl-C", "секр\x03", 0, SIGINT},
        {"killed", "секр", SIGTERM, SIGTERM},
        {"Ctrl-D", "\x04", 0, 0},
    };
    for (const auto& i : interruptions) {
        SCOPED_TRACE(i.what);
        OnTerminal terminal(exe, setup, elsewhere.path(), runtime.path());
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor("Пароль: ")) << terminal.shown();
        terminal.type(i.keys);
        if (i.sent != 0)
            terminal.send(i.sent);
        const int status = terminal.finish();
        if (i.endedBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == i.endedBy) << status;
        } else {
            EXPECT_TRUE(Has(terminal.shown(), "пароль не введён")) << terminal.shown();
        }
        EXPECT_TRUE(terminal.echoes());
        EXPECT_FALSE(Has(terminal.shown(), "секр")) << terminal.shown();
    }
    EXPECT_EQ(program.entries(), kBeforeAnySetUp);
}
