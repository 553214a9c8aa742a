#include "app/ui/TrayIcon.h"

#include <QAction>
#include <QMenu>

namespace kestovar {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent),
      icon_(new QSystemTrayIcon(this))
{
    connect(icon_,
            &QSystemTrayIcon::activated,
            this,
            [this](QSystemTrayIcon::ActivationReason reason) { activate(reason); });
}

TrayIcon::~TrayIcon()
{
    setActive(false);
}

void TrayIcon::setActive(bool active)
{
    active_ = active;
    // Only a tray that is there is asked to show the icon: elsewhere the
    // request would end in a complaint and nothing on the screen.
    if (active && QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
    else
        icon_->hide();
}

bool TrayIcon::shownOnDesktop() const
{
    return icon_->isVisible();
}

QString TrayIcon::hint() const
{
    return icon_->toolTip();
}

void TrayIcon::setHint(const QString& hint)
{
    icon_->setToolTip(hint);
}

QIcon TrayIcon::icon() const
{
    return icon_->icon();
}

void TrayIcon::setIcon(const QIcon& icon)
{
    icon_->setIcon(icon);
}

QMenu* TrayIcon::popupMenu() const
{
    return icon_->contextMenu();
}

void TrayIcon::setPopupMenu(QMenu* menu)
{
    // The desktop (or Qt for it) opens the menu on the right button.
    icon_->setContextMenu(menu);
}

void TrayIcon::activate(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: emit click(); break;
    case QSystemTrayIcon::DoubleClick:
        if (QMenu* menu = popupMenu()) {
            QAction* item = menu->defaultAction();
            if (item && item->isEnabled())
                item->trigger();
        }
        break;
    default: break;
    }
}

}  // namespace kestovar
