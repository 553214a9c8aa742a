// kestovar-sync: the book kept in step with an address book on a CardDAV
// server, from the command line, beside the program. Exit codes: 0 done,
// 1 refused or failed, 2 bad usage.

#include "base/Dates.h"
#include "base/Errors.h"
#include "platform/ProgramFolder.h"
#include "platform/SecretStore.h"
#include "platform/SingleInstance.h"
#include "store/Book.h"
#include "sync/Account.h"
#include "sync/DavRemote.h"
#include "sync/SyncEngine.h"
#include "sync/Url.h"

#include <csignal>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace kestovar;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char kHelp[] =
    R"(kestovar-sync — книга Кестовара и адресная книга на сервере CardDAV в согласии.

  kestovar-sync setup АДРЕС --user ИМЯ [--book КНИГА] [--folder ПАПКА]
  kestovar-sync [--dry-run] [--force] [--folder ПАПКА]
  kestovar-sync status [--folder ПАПКА]
  kestovar-sync forget [--folder ПАПКА]

setup    находит адресные книги на сервере (АДРЕС — сервер или сама книга),
         выбирает названную (или единственную) и запоминает учётную запись.
         Пароль читается со стандартного ввода и хранится в связке ключей
         рабочего стола, а без неё — в файле Sync.password рядом с книгой,
         доступном только вам.
без команды  одна синхронизация в обе стороны и итог.
status   учётная запись и состояние синхронизации.
forget   забыть учётную запись и состояние; книга остаётся.

  --dry-run       показать, что будет сделано, ничего не меняя
  --force         согласиться на удаление больше половины записей
  --folder ПАПКА  книга в этой папке, а не в папке программы
)";

// Returns kFailed, so that callers can end with return Fail(...).
int Fail(const std::string& message)
{
    std::fprintf(stderr, "kestovar-sync: %s\n", message.c_str());
    return kFailed;
}

// Returns kUsage, 2, and points the user to --help.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "kestovar-sync: %s\nПодробнее: kestovar-sync --help\n", problem.c_str());
    return kUsage;
}

void PrintLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
}

struct Arguments {
    // Defaults to "sync", so a command line without a plain word runs one sync.
    std::string command = "sync";
    std::string url;
    std::string user;
    std::string book;
    std::string folder;
    bool dryRun = false;
    bool force = false;
    bool help = false;
};

// Options are scanned first, and the first problem stops the scan. After that, the first plain
// word becomes the command and the remaining plain words are checked against that command. On
// failure, problem holds the message and the result is empty.
std::optional<Arguments> Parse(int argc, char** argv, std::string& problem)
{
    Arguments a;
    bool commandGiven = false;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns empty when arg is some other option, so the else-if chain tries the next one. It
        // accepts both "--user=anna" and "--user anna". When the value is missing, it sets problem
        // and returns "", which the check after the chain turns into a failure.
        auto value = [&](const std::string& option) -> std::optional<std::string> {
            // The size check requires at least the '=' after the option name; "--user=" gives an
            // empty value, which setup then reports as a missing user.
            if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0)
                return arg.substr(option.size() + 1);
            if (arg != option)
                return std::nullopt;
            if (i + 1 >= argc) {
                problem = "после " + option + " нужно значение";
                return std::string();
            }
            // The ++i consumes the value, so it is not read again as a plain word; "--folder -x"
            // takes "-x" as the folder.
            return std::string(argv[++i]);
        };
        // An empty argument counts as a plain word; a lone "-" falls through to the unknown-option
        // branch.
        if (arg.empty() || arg[0] != '-') {
            plain.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--dry-run") {
            a.dryRun = true;
        } else if (arg == "--force") {
            a.force = true;
        } else if (auto user = value("--user")) {
            a.user = *user;
        } else if (auto book = value("--book")) {
            a.book = *book;
        } else if (auto folder = value("--folder")) {
            a.folder = *folder;
        } else {
            problem = "неизвестный параметр «" + arg + "»";
        }
        if (!problem.empty())
            return std::nullopt;
    }
    // --help skips the command checks, so "kestovar-sync bogus --help" prints help. An unknown
    // option still fails earlier in the scan.
    if (a.help)
        return a;
    if (!plain.empty()) {
        a.command = plain[0];
        commandGiven = true;
        plain.erase(plain.begin());
    }
    if (a.command == "setup") {
        if (plain.size() != 1)
            problem = "setup: укажите один адрес сервера";
        else if (a.user.empty())
            problem = "setup: укажите имя пользователя (--user)";
        else
            a.url = plain[0];
    } else if (a.command == "sync" || a.command == "status" || a.command == "forget") {
        if (!plain.empty())
            problem = "лишний аргумент «" + plain[0] + "»";
    } else {
        problem = "неизвестная команда «" + a.command + "»";
    }
    // These cross-checks run only when the command's own checks passed, so only the first problem
    // is reported.
    if (problem.empty() && a.command != "setup" && (!a.user.empty() || !a.book.empty()))
        problem = "--user и --book относятся к setup";
    if (problem.empty() && a.command != "sync" && (a.dryRun || a.force))
        problem = "--dry-run и --force относятся к синхронизации";
    (void)commandGiven;
    if (!problem.empty())
        return std::nullopt;
    return a;
}

// The terminal as it was before the echo went off, for a signal that ends
// the command at the prompt (Ctrl-C, say) to put back.
termios g_terminalBefore{};

// Resetting the handler to the default and raising the signal again ends the process the way that
// signal normally would, so the shell still sees it killed by that signal.
void PutTheEchoBackAndEnd(int signal)
{
    // What was typed of the password and not read yet goes first: the shell
    // would read it next, and the terminal would echo it again.
    ::tcflush(0, TCIFLUSH);
    ::tcsetattr(0, TCSANOW, &g_terminalBefore);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The signals that would otherwise end the process at the prompt with the echo still off.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The password from standard input: without echo when it is a terminal.
std::optional<std::string> ReadPassword()
{
    // Piped input is read as it comes, with no prompt and no change to the terminal.
    const bool terminal = ::isatty(0) != 0;
    // Holds the handlers in place before the prompt, one per entry of kEndingSignals in the same
    // order, to be restored after the read.
    struct sigaction before[std::size(kEndingSignals)]{};
    if (terminal) {
        // The echo goes off before the prompt: what is typed once the prompt
        // shows must not appear.
        ::tcgetattr(0, &g_terminalBefore);
        struct sigaction putBack {};
        putBack.sa_handler = PutTheEchoBackAndEnd;
        ::sigemptyset(&putBack.sa_mask);
        // The handlers are installed before the echo goes off, so any signal that arrives while
        // the echo is off finds the saved terminal state to put back.
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &putBack, &before[i]);
        // Only ECHO is cleared; line editing stays on, so getline still receives one whole line.
        termios quiet = g_terminalBefore;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(0, TCSAFLUSH, &quiet);
        // The prompt goes to stderr, which keeps stdout for the command's results.
        std::fprintf(stderr, "Пароль: ");
        std::fflush(stderr);
    }
    std::string password;
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    // The terminal is restored before the handlers: in the other order, a signal arriving in
    // between would end the process with the echo still off.
    if (terminal) {
        ::tcsetattr(0, TCSAFLUSH, &g_terminalBefore);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &before[i], nullptr);
        // The user's Enter was not echoed, so the line is ended here.
        std::fprintf(stderr, "\n");
    }
    // Empty only when no character at all came before end of input. An empty line gives an empty
    // password, and a last line without a newline still counts.
    if (!got && password.empty())
        return std::nullopt;
    // Drops the '\r' of a CRLF line end, as in input typed into a file with Windows line endings.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return password;
}

// Flags bytes below 0x20 and DEL; bytes from 0x80 up, such as UTF-8 letters, pass.
bool HasControl(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The steps run in order: input checks, password, server discovery, then storing. Nothing is
// written unless the server answered and a book was chosen.
int Setup(const Arguments& a)
{
    if (HasControl(a.url) || HasControl(a.user) || HasControl(a.book))
        return Fail("адрес, имя пользователя и имя книги не могут содержать управляющих символов");
    std::string scheme = a.url.substr(0, a.url.find("://") + 3);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https://" && scheme != "http://")
        return Fail("адрес сервера должен начинаться с https:// (или http://)");
    const auto password = ReadPassword();
    if (!password)
        return Fail("пароль не введён");

    sync::Account account;
    // A password typed into the address stays out of the account's file.
    account.serverUrl = sync::WithoutUserInfo(a.url);
    account.user = a.user;
    try {
        // Discovery uses the address exactly as typed, and any exception from it or from the
        // choice of book ends setup with its message.
        const auto books = sync::FindBooks(a.url, a.user, *password);
        account.bookUrl = sync::ChooseAddressBook(books, a.book).href;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // An account file that cannot be read is replaced, with the state of its
    // syncs: its error sends the user here.
    std::optional<sync::Account> old;
    bool oldUnreadable = false;
    try {
        // Only KestovarError counts as an unreadable file; any other exception goes to main and
        // ends the command with exit code 1.
        old = sync::LoadAccount(a.folder);
    } catch (const KestovarError&) {
        oldUnreadable = true;
    }
    try {
        // A false return means the keyring is not usable, so the password falls back to the file.
        // The file copy is removed when the keyring takes the password, so only one place holds
        // it.
        if (StoreInKeyring({account.bookUrl, account.user}, *password)) {
            account.passwordPlace = sync::PasswordPlace::Keyring;
            ForgetInFile(a.folder);
            PrintLine("Пароль сохранён в связке ключей рабочего стола.");
        } else {
            StoreInFile(a.folder, *password);
            account.passwordPlace = sync::PasswordPlace::File;
            PrintLine("Служба паролей рабочего стола не ответила: пароль сохранён в файле " +
                      ProgramFiles(a.folder).syncPassword() + ", доступном только вам.");
        }
        // The old account is removed before the new one is saved, so the new account is what
        // remains. This happens when the old file was unreadable or named another book.
        if (oldUnreadable || (old && old->bookUrl != account.bookUrl))
            sync::RemoveAccount(a.folder);
        sync::SaveAccount(a.folder, account);
        // The password of the account this one replaces would otherwise stay
        // in the keyring for good: nothing names it any more.
        if (old && (old->bookUrl != account.bookUrl || old->user != account.user))
            ForgetInKeyring({old->bookUrl, old->user});
    } catch (const std::exception& e) {
        return Fail(std::string("не удалось сохранить учётную запись: ") + e.what());
    }
    PrintLine("Синхронизация настроена: адресная книга " + account.bookUrl + ".");
    return kDone;
}

// The same lookup the window's network module makes, so both find the password where setup put it.
std::optional<std::string> PasswordOf(const std::string& folder, const sync::Account& account)
{
    if (account.passwordPlace == sync::PasswordPlace::File)
        return LookUpInFile(folder);
    return LookUpInKeyring({account.bookUrl, account.user});
}

int Status(const Arguments& a)
{
    // A damaged account file throws here and is reported by main with exit code 1.
    const auto account = sync::LoadAccount(a.folder);
    if (!account) {
        PrintLine("Синхронизация не настроена.");
        return kDone;
    }
    const sync::SyncState state = sync::LoadSyncState(a.folder);
    PrintLine("Сервер: " + account->serverUrl);
    PrintLine("Адресная книга: " + account->bookUrl);
    PrintLine("Пользователь: " + account->user);
    PrintLine(account->passwordPlace == sync::PasswordPlace::File
                  ? "Пароль: в файле " + ProgramFiles(a.folder).syncPassword()
                  : std::string("Пароль: в связке ключей рабочего стола"));
    // A state recorded for another book address counts as no sync yet for this account.
    if (state.bookUrl != account->bookUrl)
        PrintLine("Синхронизаций ещё не было.");
    else
        PrintLine("Записей в согласии с сервером: " + std::to_string(state.pairs.size()) + ".");
    return kDone;
}

// Every step runs even with no account. The password file is removed whichever place the account
// names, and the keyring entry only when the account could be read.
int Forget(const Arguments& a)
{
    // An account file that cannot be read goes all the same: its error sends
    // the user here. Only the keyring's password cannot be named then.
    std::optional<sync::Account> account;
    try {
        account = sync::LoadAccount(a.folder);
    } catch (const KestovarError&) {
    }
    if (account)
        ForgetInKeyring({account->bookUrl, account->user});
    ForgetInFile(a.folder);
    sync::RemoveAccount(a.folder);
    PrintLine("Учётная запись синхронизации забыта; книга не изменилась.");
    return kDone;
}

// The steps run in order: account, password, lock, book, server. Each failure returns exit code 1
// with its own message before the next step starts.
int SyncNow(const Arguments& a)
{
    const auto account = sync::LoadAccount(a.folder);
    if (!account)
        return Fail("синхронизация не настроена: kestovar-sync setup АДРЕС --user ИМЯ");
    const auto password = PasswordOf(a.folder, *account);
    if (!password)
        return Fail("пароль учётной записи не найден. Настройте синхронизацию снова: "
                    "kestovar-sync setup.");

    // While the sync runs the program cannot start, and a running program
    // syncs from its own window.
    constexpr const char kRunning[] =
        "Кестовар запущен. Синхронизируйте из окна программы: пункт «Синхронизировать» "
        "в контекстном меню списка.";
    platform::CommandLock lock;
    // A dry run takes no lock, so it can run while the program is open.
    if (!a.dryRun) {
        lock = platform::LockForCommand(a.folder);
        if (lock.outcome == platform::CommandLock::Outcome::Running)
            return Fail(kRunning);
        if (lock.outcome == platform::CommandLock::Outcome::Failed)
            return Fail("не удалось проверить, запущен ли Кестовар: " + lock.error);
    }

    Book book(a.folder, CaselessCp1251Order());
    try {
        const Book::LoadReport report = book.load();
        if (const auto notice = Book::Notice(report))
            PrintLine(*notice);
    } catch (const std::exception& e) {
        return Fail(std::string("не удалось открыть книгу: ") + e.what());
    }
    try {
        // In a dry run SyncBook receives the dryRun flag, and SummaryText words the result for a
        // dry run.
        auto remote = sync::ConnectRemote(account->bookUrl, account->user, *password);
        sync::SyncOptions options;
        options.force = a.force;
        options.today = LocalToday();
        const sync::Summary summary =
            sync::SyncBook(a.folder, account->bookUrl, *remote, book, options, a.dryRun);
        std::fputs(sync::SummaryText(summary, a.dryRun).c_str(), stdout);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    auto args = Parse(argc, argv, problem);
    if (!args)
        return Usage(problem);
    if (args->help) {
        std::fputs(kHelp, stdout);
        return kDone;
    }
    try {
        // Turns --folder, or its absence, into the folder every command works on; a failure here
        // ends the run before any command starts.
        args->folder = platform::CommandFolder(args->folder);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    int code = kFailed;
    try {
        if (args->command == "setup")
            code = Setup(*args);
        else if (args->command == "status")
            code = Status(*args);
        else if (args->command == "forget")
            code = Forget(*args);
        else
            code = SyncNow(*args);
    } catch (const std::exception& e) {
        code = Fail(e.what());
    }
    // A failed flush, for example stdout going to a full disk, only overrides success; a failure
    // code that is already set stays.
    if (std::fflush(stdout) != 0 && code == kDone)
        return Fail("не удалось записать вывод");
    return code;
}
