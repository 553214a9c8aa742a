#pragma once
// Where windows open on the desktop.

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

namespace kestovar {

// Where a window of the given size stands centred on the desktop: each edge
// at half the room left over, raised to the desktop's edge when the window
// is larger than the desktop.
QPoint CenteredOnDesktop(const QRect& desktop, const QSize& window);
// Where a dialog of the given size stands centred over its owner's frame;
// each coordinate raised to 0 when negative.
QPoint CenteredOver(const QRect& owner, const QSize& dialog);

// The desktop: the area of all the screens together.
QRect DesktopOf(const QList<QRect>& screens);
// Where a window of the given size first opens: at the stored position when
// the window then lies wholly on one screen; otherwise, and without a stored
// position, centred on the desktop.
QPoint OpeningPlace(const std::optional<QPoint>& stored, const QSize& window,
                    const QList<QRect>& screens);

// The frame that the window manager puts around a top-level window, as it
// reports it (_NET_FRAME_EXTENTS): the window's own once it has been framed;
// before its first showing, that of its owner or of another framed window of
// the program, which the window manager draws alike. Null without a frame.
QMargins FrameMargins(const QWidget& window);
// Moves a top-level window so that its frame's top-left corner stands at
// framePos, the frame given by FrameMargins. Unlike move(), this also holds
// before the window manager has framed the window.
void PlaceFrameAt(QWidget& window, const QPoint& framePos);
// The same with the frame given: one that the window manager said it will
// put around the window.
void PlaceFrameAt(QWidget& window, const QPoint& framePos, const QMargins& frame);

}  // namespace kestovar
