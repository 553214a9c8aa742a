/*
 * Keeps a process-wide pointer to a replaceable Desktop and implements the Qt-backed one.
 * current() answers with the installed desktop, or else a function-local static QtDesktop. install
 * swaps the pointer, then points the line layer's device finder at current() or clears it.
 * QtDesktop passes each request to Qt's screens, tray, desktop services, colour dialog and exec.
 * It builds each message box from a BoxRequest by walking a fixed button table.
 */
#include "widgets/Desktop.h"

#include "platform/qt/Line.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

#include <utility>

namespace kestovar {

namespace {

// Returned by reference so that install can swap the stored pointer with std::exchange.
Desktop*& Installed()
{
    static Desktop* installed = nullptr;
    return installed;
}

QMessageBox::Icon IconOf(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Error: return QMessageBox::Critical;
    case BoxKind::Question: return QMessageBox::Question;
    case BoxKind::Warning: return QMessageBox::Warning;
    }
    // Reached only for a value outside the three enumerators.
    return QMessageBox::NoIcon;
}

struct ButtonDef {
    BoxButton button;
    const char* text;
    QMessageBox::ButtonRole role;
};

// In the order the buttons stand in the box.
constexpr ButtonDef kButtons[] = {
    {BoxButton::Yes, "&Yes", QMessageBox::YesRole},
    {BoxButton::No, "&No", QMessageBox::NoRole},
    {BoxButton::Ok, "OK", QMessageBox::AcceptRole},
    {BoxButton::Cancel, "Cancel", QMessageBox::RejectRole},
};

}  // namespace

Desktop& Desktop::current()
{
    static QtDesktop qt;
    return Installed() ? *Installed() : qt;
}

Desktop* Desktop::install(Desktop* desktop)
{
    Desktop* before = std::exchange(Installed(), desktop);
    // The line layer finds its devices where the windows' desktop says.
    if (desktop)
        line::SetDeviceFinder([] { return current().lineDevices(); });
    else
        line::SetDeviceFinder({});
    return before;
}

QList<QRect> QtDesktop::screens() const
{
    QList<QRect> rects;
    for (const QScreen* s : QGuiApplication::screens())
        rects.append(s->geometry());
    return rects;
}

bool QtDesktop::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtDesktop::openUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

std::optional<QColor> QtDesktop::chooseColor(QWidget* parent, const QColor& initial)
{
    const QColor c = QColorDialog::getColor(initial, parent);
    // QColorDialog returns an invalid colour when cancelled.
    if (!c.isValid())
        return std::nullopt;
    return c;
}

int QtDesktop::runModal(QDialog& dialog)
{
    return dialog.exec();
}

BoxButton QtDesktop::showBox(QWidget* parent, const BoxRequest& request)
{
    QMessageBox box(
        IconOf(request.kind), request.title, request.text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* defaultButton = nullptr;
    QAbstractButton* escapeButton = nullptr;
    QList<std::pair<QAbstractButton*, BoxButton>> made;
    for (const ButtonDef& def : kButtons) {
        if (!request.buttons.testFlag(def.button))
            continue;
        QPushButton* b = box.addButton(QString::fromLatin1(def.text), def.role);
        made.append({b, def.button});
        // Default and escape buttons are matched only among the offered buttons; one not in
        // request.buttons stays unset.
        if (def.button == request.defaultButton)
            defaultButton = b;
        if (def.button == request.escapeButton)
            escapeButton = b;
    }
    // A null pointer casts to null, so then no default is set.
    if (auto* push = qobject_cast<QPushButton*>(defaultButton))
        box.setDefaultButton(push);
    if (escapeButton)
        box.setEscapeButton(escapeButton);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // Maps the pressed button back to its BoxButton through the pairs recorded above.
    for (const auto& [b, which] : made) {
        if (b == clicked)
            return which;
    }
    // Closed by the title bar's button: the same as Esc.
    return request.escapeButton;
}

line::Devices QtDesktop::lineDevices()
{
    return line::FindDesktopDevices();
}

}  // namespace kestovar
