#pragma once
// The frame that the X11 window manager will put around a top-level window,
// asked before the window is first shown (_NET_REQUEST_FRAME_EXTENTS). Qt
// learns a window's frame only once the window manager has framed it, which
// is after the window is on the screen: too late to place the first showing
// by its frame.

#include <QMargins>

#include <chrono>
#include <optional>

namespace kestovar::platform {

// The frame for the native window (its X11 id, created but not yet shown), as
// the window manager answers. None when the program does not run on X11, when
// no window manager that answers such a request runs, or when none answered
// within timeout.
std::optional<QMargins> AskFrameExtents(unsigned long window, std::chrono::milliseconds timeout);

}  // namespace kestovar::platform
