#pragma once
// The one place through which every message box of the program goes: the
// error box of the general error handler, and the question and warning
// boxes. The desktop (Desktop.h) shows them; a test's fake desktop answers them.
// Also the font that all windows share.

#include "widgets/Desktop.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>

class QWidget;

namespace kestovar {

namespace Dialogs {
// Shows the box through the desktop and returns the button pressed.
BoxButton show(QWidget* parent, const BoxRequest& request);
}  // namespace Dialogs

// The application's title in the interactive program, and the error box's
// title where no other is set.
inline constexpr const char* kApplicationTitle = "Kestovar";

// The general error handler's box: the message of e (UTF-8), with a full stop
// added when it does not end in one, under the application's title.
void ShowError(QWidget* parent, const std::exception& e);
void ShowErrorText(QWidget* parent, const QString& message);

// A question ("Confirm") or warning ("Warning") box. Yes is the default button
// when offered (else OK); Esc answers No, else Cancel, else OK.
BoxButton MessageDlg(QWidget* parent, const QString& text, BoxKind kind, BoxButtons buttons);

// Runs a command; an error it raises ends it and is shown by the general
// handler. Every handler that the user can start goes through here, so no
// exception ever reaches the event loop.
template <class F> void RunCommand(QWidget* parent, F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        ShowError(parent, e);
    }
}

// The installed family for a font of the design: the family itself, else the
// first installed of its stand-ins (metric-compatible ones first).
QString InstalledFamily(const QString& family, const QStringList& standIns);

// "MS Sans Serif" at the given character height in pixels: the font of all
// windows, falling back to the closest installed sans-serif font.
QFont WindowFont(int pixelSize);

}  // namespace kestovar
