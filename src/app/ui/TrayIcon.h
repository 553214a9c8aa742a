#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;

namespace kestovar {

// The notification-area (tray) icon of the main window. Switching it active
// puts the icon into the desktop's tray, switching it inactive or destroying
// it takes the icon away. A left click on the icon raises click(); a double
// click runs the enabled default item of the pop-up menu; the right button
// opens the pop-up menu and raises nothing.
//
// The active flag is the program's own: where the desktop has no tray, the
// icon is active without anything to show.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    bool active() const { return active_; }
    void setActive(bool active);
    // Whether the icon stands in a tray of the desktop now.
    bool shownOnDesktop() const;

    // The tooltip.
    QString hint() const;
    void setHint(const QString& hint);
    QIcon icon() const;
    void setIcon(const QIcon& icon);
    QMenu* popupMenu() const;
    void setPopupMenu(QMenu* menu);

    // What the desktop reports of the pointer on the icon.
    void activate(QSystemTrayIcon::ActivationReason reason);

signals:
    void click();

private:
    QSystemTrayIcon* icon_ = nullptr;
    bool active_ = false;
};

}  // namespace kestovar
