#pragma once
// Where windows open on the desktop.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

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

} // namespace kestovar
