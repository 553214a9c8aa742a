#pragma once
// What surrounds the windows: the screens, the tray, the programs that open
// addresses, the colour dialog, the modal loops, the message boxes and the
// telephone line devices. Every window asks here, so that a test can put a
// fake desktop in place of the whole of it.

#include "platform/qt/LineDevice.h"

#include <QColor>
#include <QFlags>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class QDialog;
class QUrl;
class QWidget;

namespace kestovar {

enum class BoxKind {
    Error,     // stop icon
    Question,  // question icon, title "Confirm"
    Warning,   // exclamation icon, title "Warning"
};

enum class BoxButton : unsigned {
    None = 0,
    Ok = 1,
    Yes = 2,
    No = 4,
    Cancel = 8,
};
Q_DECLARE_FLAGS(BoxButtons, BoxButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(BoxButtons)

// What a message box shows.
struct BoxRequest {
    BoxKind kind = BoxKind::Error;
    QString title;
    QString text;
    BoxButtons buttons;
    BoxButton defaultButton = BoxButton::Ok;  // Enter
    BoxButton escapeButton = BoxButton::Ok;   // Esc
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The screens' rectangles; the desktop is the area of them all.
    virtual QList<QRect> screens() const = 0;
    // Whether the desktop has a tray to hold the icon; asked at each minimise.
    virtual bool trayAvailable() const = 0;
    // Opens an address with the desktop's handler. What comes of it is not
    // looked at: an address that no program handles does nothing.
    virtual void openUrl(const QUrl& url) = 0;
    // Picks a colour, starting from the given one; nothing when cancelled.
    virtual std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) = 0;
    // Runs a modal dialog and returns its result.
    virtual int runModal(QDialog& dialog) = 0;
    // Shows a message box and returns the button pressed.
    virtual BoxButton showBox(QWidget* parent, const BoxRequest& request) = 0;
    // The telephone line devices; asked at each registration with the line
    // layer.
    virtual line::Devices lineDevices() = 0;

    // The desktop that the windows ask: the one installed, else Qt's.
    static Desktop& current();
    // Puts a desktop in place (nullptr brings Qt's back) and returns the one
    // it replaces (nullptr for Qt's).
    static Desktop* install(Desktop* desktop);
};

// The desktop of the Qt application: its screens and tray, the desktop
// services, QColorDialog, exec(), QMessageBox, and the line devices of the
// machine (modems, then a "tel:" handler).
class QtDesktop : public Desktop {
public:
    QList<QRect> screens() const override;
    bool trayAvailable() const override;
    void openUrl(const QUrl& url) override;
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override;
    int runModal(QDialog& dialog) override;
    BoxButton showBox(QWidget* parent, const BoxRequest& request) override;
    line::Devices lineDevices() override;
};

}  // namespace kestovar
