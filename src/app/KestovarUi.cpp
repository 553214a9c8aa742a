// The window library's entry: the interactive program.

#include "app/KestovarUi.h"

#include "app/UKestovar.h"
#include "platform/RestoreListener.h"

#include <QApplication>
#include <QObject>

#include <string>

extern "C" __attribute__((visibility("default"))) int
KestovarRunInteractive(int argc, char** argv, const char* programFolder, int listenFd)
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

    TfrmKestovar frmKestovar{std::string(programFolder)};

    // Listens from here on; a start that came while this one was loading
    // waits in the socket's queue until the event loop runs.
    kestovar::platform::RestoreListener restoreListener(listenFd);
    QObject::connect(&restoreListener, &kestovar::platform::RestoreListener::restoreRequested,
                     &frmKestovar, &TfrmKestovar::WMRestoreApp);

    frmKestovar.show();
    return app.exec();
}
