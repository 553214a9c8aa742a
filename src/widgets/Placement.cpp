#include "widgets/Placement.h"

namespace kestovar {

QPoint CenteredOnDesktop(const QRect& desktop, const QSize& window)
{
    return {desktop.x() + qMax(0, (desktop.width() - window.width()) / 2),
            desktop.y() + qMax(0, (desktop.height() - window.height()) / 2)};
}

QPoint CenteredOver(const QRect& owner, const QSize& dialog)
{
    return {qMax(0, owner.x() + (owner.width() - dialog.width()) / 2),
            qMax(0, owner.y() + (owner.height() - dialog.height()) / 2)};
}

QRect DesktopOf(const QList<QRect>& screens)
{
    QRect desk;
    for (const QRect& screen : screens)
        desk = desk.united(screen);
    return desk;
}

QPoint OpeningPlace(const std::optional<QPoint>& stored, const QSize& window,
                    const QList<QRect>& screens)
{
    if (stored) {
        const QRect place(*stored, window);
        for (const QRect& screen : screens) {
            if (screen.contains(place))
                return *stored;
        }
    }
    return CenteredOnDesktop(DesktopOf(screens), window);
}

} // namespace kestovar
