// The entry point. It decides how the program runs before any window library
// is loaded: a start that shows nothing, or only hands over to the running
// instance, never loads Qt.

#include "app/KestovarUi.h"
#include "base/ProgramFiles.h"
#include "platform/ProgramFolder.h"
#include "platform/SingleInstance.h"
#include "store/Rebuild.h"
#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

using kestovar::platform::FolderLock;
using kestovar::platform::InstanceClaim;

// An entry point of the window library beside the executable, which is
// loaded on the first call and stays loaded until the process ends (Qt's own
// clean-up at exit still runs code from it). Nothing, with the reason on
// stderr, when it cannot be had.
template <typename Fn> Fn WindowEntry(const std::string& programFolder, const char* name)
{
    const std::string library = programFolder + "/libKestovarUi.so";
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    void* entry = handle ? ::dlsym(handle, name) : nullptr;
    if (!entry)
        std::fprintf(stderr, "Kestovar: %s\n", ::dlerror());
    return reinterpret_cast<Fn>(entry);
}

// The error box of a start that ends with an error, so that a user who
// started the program from a menu, or at log-on, sees why nothing opened; the
// message also goes to stderr, which is all there is when the window library
// cannot be had.
void ReportStartError(const std::string& programFolder, const char* message)
{
    std::fprintf(stderr, "Kestovar: %s\n", message);
    if (const auto show = WindowEntry<KestovarShowErrorFn>(programFolder, "KestovarShowError"))
        show(message);
}

// A message for the log only: at log-on nobody reads it, so it is for what
// needs no one's attention.
void Note(const std::string& message)
{
    std::fprintf(stderr, "Kestovar: %s\n", message.c_str());
}

// Shows the greeting window over the birthdays found, until it is closed.
int RunGreetingApp(int argc, char** argv, const std::string& programFolder,
                   const std::vector<kestovar::DueBirthday>& list, const kestovar::Date& today)
{
    const auto run = WindowEntry<KestovarRunGreetingFn>(programFolder, "KestovarRunGreeting");
    if (!run)
        return 1;
    return run(
        argc, argv, programFolder.c_str(), list.data(), static_cast<int>(list.size()), &today);
}

// The start-up birthday check, run by the autorun entry: the greeting window
// when a check is due (the first of the day, or every one with "Always") and
// the scan finds a birthday; otherwise nothing. An error ends the program
// with its message in the error box and no greeting: at log-on nobody reads
// stderr. A settings file that cannot be written keeps the day of the check
// from being recorded, not the greeting from showing: the user is told once
// the greeting is closed, since every log-on greets again until then.
int RunGreetingOnly(int argc, char** argv, const std::string& programFolder)
{
    try {
        const kestovar::Date today = kestovar::LocalToday();
        // The user's short date format, for "LastDate".
        std::setlocale(LC_ALL, "");
        const std::string dateFormat = kestovar::SystemShortDateFormat(today);

        bool always = false;
        kestovar::Date lastDate;  // the zero date: never today
        bool recorded = false;
        const bool checked =
            kestovar::CheckedToday(programFolder, today, dateFormat, always, lastDate, &recorded);
        if (checked && !always)
            return 0;
        std::string unrecorded;
        if (!checked && !recorded) {
            unrecorded = "Кестовар не может запомнить день проверки дней рождения: файл настроек " +
                         kestovar::ProgramFiles(programFolder).settings() +
                         " недоступен для записи, поэтому поздравление будет появляться при "
                         "каждом входе в систему.";
            Note(unrecorded);
        }
        std::uint8_t day = 0;
        std::vector<kestovar::DueBirthday> list;
        if (!kestovar::FindBirthdays(programFolder, today, day, list))
            return 0;
        const int code = RunGreetingApp(argc, argv, programFolder, list, today);
        // With "Always" every log-on greets anyway: nothing is lost.
        if (code == 0 && !unrecorded.empty() && !always) {
            const auto show = WindowEntry<KestovarShowErrorFn>(programFolder, "KestovarShowError");
            if (show)
                show(unrecorded.c_str());
        }
        return code;
    } catch (const std::exception& e) {
        ReportStartError(programFolder, e.what());
        return 1;
    }
}

void Close(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Runs the main window.
int RunInteractive(int argc, char** argv, const std::string& programFolder, int listenFd)
{
    const auto run = WindowEntry<KestovarRunInteractiveFn>(programFolder, "KestovarRunInteractive");
    if (!run)
        return 1;
    return run(argc, argv, programFolder.c_str(), listenFd);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string folder;
    try {
        folder = kestovar::platform::ProgramFolder();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kestovar: %s\n", e.what());
        return 1;
    }

    if (argc > 1 && std::strcmp(argv[1], "/check") == 0)
        return RunGreetingOnly(argc, argv, folder);

    InstanceClaim claim;
    try {
        // kestovar-vcard import holds the rendezvous while it writes the
        // book; the start goes on when it ends.
        claim = kestovar::platform::ClaimInstance(
            kestovar::platform::FindRendezvous(), kestovar::platform::kHandOverTimeout, [] {
                Note("Кестовар ждёт окончания импорта контактов (kestovar-vcard import).");
            });
    } catch (const std::exception& e) {
        claim.error = e.what();
    }
    const auto seconds = std::to_string(kestovar::platform::kHandOverTimeout.count() / 1000);
    switch (claim.outcome) {
    case InstanceClaim::Outcome::HandedOver: return 0;
    case InstanceClaim::Outcome::Unanswered:
        ReportStartError(
            folder,
            (claim.lockedOut
                 ? "Кестовар ждал окончания импорта контактов (kestovar-vcard import) " + seconds +
                       " секунд, но импорт ещё идёт. Запустите Кестовар, когда он закончится."
                 : "Запущенный Кестовар не ответил за " + seconds +
                       " секунд. Закройте его и запустите программу снова.")
                .c_str());
        return 1;
    case InstanceClaim::Outcome::Failed:
        ReportStartError(folder,
                         ("Не удалось проверить, запущен ли Кестовар: " + claim.error).c_str());
        return 1;
    case InstanceClaim::Outcome::Primary: break;
    }

    // A window of another start that met no rendezvous in common with this
    // one (another runtime folder) may have the book open. Where the file
    // system keeps no such locks, the book's own checks before each change
    // have to do.
    const auto lock = kestovar::platform::LockProgramFolder(folder);
    if (lock.outcome == FolderLock::Outcome::Busy) {
        // Let the rendezvous go first: a start that comes while the box is
        // up must not wait for an answer from this process.
        Close(claim.listenFd);
        Close(claim.lockFd);
        ReportStartError(folder, "Книга уже открыта в другом окне Кестовара.");
        return 1;
    }
    // Every rebuild runs in a window that holds this lock: what one left
    // now was left by a killed one.
    if (lock.outcome == FolderLock::Outcome::Held)
        kestovar::RemoveRebuildLeftover(folder);
    // claim.lockFd and lock.fd stay open until the process ends.
    return RunInteractive(argc, argv, folder, claim.listenFd);
}
