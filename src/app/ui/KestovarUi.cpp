// The window library's entries: the interactive program, the greeting-only one
// and the error box of a start that fails before any window shows.

#include "app/KestovarUi.h"

#include "widgets/Dialogs.h"
#include "widgets/Pictures.h"
#include "widgets/Translations.h"
#include "app/ui/MainWindow.h"
#include "app/ui/StartProbe.h"
#include "birthday/ui/GreetingWindow.h"
#include "platform/qt/RestoreListener.h"

#include <QApplication>
#include <QIcon>
#include <QObject>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// What every start of the windows sets up first: Qt's own texts and formats
// in Russian, the interface's language whatever the desktop's, and the
// windows' font for all that sets none of its own
// (menus, message boxes, tool tips), as on the desktop the windows were
// designed for. Set before any control is made, so that none of them lays
// its text out in the desktop's font first.
void InitWindows()
{
    kestovar::UseInterfaceLanguage();
    QApplication::setFont(kestovar::WindowFont(11));
}

// Runs an entry point's work so that nothing it throws leaves the library:
// the executable's own C++ runtime could not catch it. What is caught here
// got past the windows' own error boxes, so stderr is all that is left.
template <typename Work> int Contained(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kestovar: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Kestovar: an unknown error\n");
    }
    return 1;
}

}  // namespace

namespace {

int RunInteractive(int argc, char** argv, const char* programFolder, int listenFd)
{
    // QApplication keeps a reference to argc for its whole life.
    static int appArgc;
    appArgc = argc;
    QApplication app(appArgc, argv);
    // The application title. Only the name is set: an explicit display name
    // would be appended to every window caption on X11, and the main window's
    // caption must stay "Кестовар" (applicationDisplayName() still answers
    // "Kestovar").
    QApplication::setApplicationName(QStringLiteral("Kestovar"));
    // The menu entry that the install script writes: on Wayland the task bar
    // groups the windows with it by this name (on X11 by the class, which is
    // the application name).
    QGuiApplication::setDesktopFileName(QStringLiteral("kestovar"));
    InitWindows();

    // The main window lives for the whole run. The entry, options and About
    // dialogs are made when first shown and then live as long; made here,
    // they would only delay the window's first showing.
    MainWindow frmKestovar{std::string(programFolder)};
    // The settings are in force before the main window first shows; a
    // settings file that cannot be read changes nothing.
    frmKestovar.loadOptions();

    // Listens from here on; a start that came while this one was loading
    // waits in the socket's queue until the event loop runs.
    kestovar::platform::RestoreListener restoreListener(listenFd);
    QObject::connect(&restoreListener,
                     &kestovar::platform::RestoreListener::restoreRequested,
                     &frmKestovar,
                     &MainWindow::WMRestoreApp);

    frmKestovar.show();
    kestovar::ExitWhenIdleIfAsked(frmKestovar, [&] { return frmKestovar.bookLoaded(); });
    return app.exec();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KestovarRunInteractive(
    int argc, char** argv, const char* programFolder, int listenFd) noexcept
{
    return Contained([&] { return RunInteractive(argc, argv, programFolder, listenFd); });
}

// ---------------------------------------------------------------------------
// The greeting-only program.

namespace {

// The application's title, which names it in the task bar, and its icon.
void InitGreetingApp()
{
    QApplication::setApplicationName(QStringLiteral("Поздравление"));
    // The greeting window's own caption is the same text, so X11 adds nothing.
    QApplication::setApplicationDisplayName(QStringLiteral("Поздравление"));
    QApplication::setWindowIcon(QIcon(kestovar::pictures::PresentIcon()));
}

int RunGreetingApp(const std::string& programFolder, std::vector<kestovar::DueBirthday> list,
                   const kestovar::Date& today)
{
    InitGreetingApp();
    try {
        // The only window: closing it ends the program.
        GreetingWindow frmBirthDay(programFolder, std::move(list), today);
        frmBirthDay.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        kestovar::ShowError(nullptr, e);
        return 1;
    }
}

int RunGreeting(int argc, char** argv, const char* programFolder,
                const kestovar::DueBirthday* items, int count, const kestovar::Date* today)
{
    // QApplication keeps a reference to argc for its whole life.
    static int appArgc;
    appArgc = argc;
    QApplication app(appArgc, argv);
    InitWindows();
    std::vector<kestovar::DueBirthday> list;
    if (items && count > 0)
        list.assign(items, items + count);
    return RunGreetingApp(
        std::string(programFolder), std::move(list), today ? *today : kestovar::Date{});
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KestovarRunGreeting(
    int argc, char** argv, const char* programFolder, const kestovar::DueBirthday* items, int count,
    const kestovar::Date* today) noexcept
{
    return Contained([&] { return RunGreeting(argc, argv, programFolder, items, count, today); });
}

// ---------------------------------------------------------------------------
// The error box of a start that failed.

namespace {

void ShowStartError(const char* message)
{
    const QString text = QString::fromUtf8(message ? message : "");
    if (QApplication::instance()) {
        kestovar::ShowErrorText(nullptr, text);
        return;
    }
    static int appArgc = 1;
    static char appName[] = "Kestovar";
    static char* appArgv[] = {appName, nullptr};
    QApplication app(appArgc, appArgv);
    QApplication::setApplicationName(QString::fromLatin1(kestovar::kApplicationTitle));
    InitWindows();
    kestovar::ShowErrorText(nullptr, text);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void KestovarShowError(
    const char* message) noexcept
{
    Contained([&] {
        ShowStartError(message);
        return 0;
    });
}
