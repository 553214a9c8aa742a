/*
 * Computes where windows open and moves top-level windows by their frame's corner. The point
 * functions are plain geometry: the desktop is the union of the screens, and a stored place is
 * kept only when it fits in one screen; otherwise the window is centred. FrameMargins measures the
 * frame around a window's client area, borrowing another window's before this one is framed.
 * PlaceFrameAt offsets the client area by that frame.
 */
#include "widgets/Placement.h"

#include <QApplication>
#include <QWidget>

namespace kestovar {

QPoint CenteredOnDesktop(const QRect& desktop, const QSize& window)
{
    // A 1024 x 768 desktop at 0,0 and a 300 x 200 window give (362, 284); a 1200-wide window gets
    // x 0, not -88.
    return {desktop.x() + qMax(0, (desktop.width() - window.width()) / 2),
            desktop.y() + qMax(0, (desktop.height() - window.height()) / 2)};
}

QPoint CenteredOver(const QRect& owner, const QSize& dialog)
{
    // The clamp is on the final coordinate: an owner at x 50, 100 wide, with a 300-wide dialog
    // gives 0, not -50.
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
            // A window straddling two screens is recentred even when it lies within their union.
            if (screen.contains(place))
                return *stored;
        }
    }
    return CenteredOnDesktop(DesktopOf(screens), window);
}

namespace {

QMargins OwnFrame(const QWidget& w)
{
    const QRect f = w.frameGeometry();
    const QRect g = w.geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

}  // namespace

QMargins FrameMargins(const QWidget& window)
{
    const QMargins own = OwnFrame(window);
    if (!own.isNull())
        return own;
    // Qt learns a frame only once the window is on the screen; a window
    // placed by its client area before that would stand a title bar off.
    if (const QWidget* owner = window.parentWidget()) {
        const QMargins frame = OwnFrame(*owner->window());
        if (!frame.isNull())
            return frame;
    }
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != &window && other->isVisible()) {
            const QMargins frame = OwnFrame(*other);
            if (!frame.isNull())
                return frame;
        }
    }
    return {};
}

void PlaceFrameAt(QWidget& window, const QPoint& framePos)
{
    PlaceFrameAt(window, framePos, FrameMargins(window));
}

void PlaceFrameAt(QWidget& window, const QPoint& framePos, const QMargins& frame)
{
    // The client area's place: the window manager puts the frame around it.
    window.setGeometry(QRect(framePos + QPoint(frame.left(), frame.top()), window.size()));
}

}  // namespace kestovar
