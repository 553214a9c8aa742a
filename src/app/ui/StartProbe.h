#pragma once
// A hook for measuring the cost of a start from outside the process. When the
// environment sets KESTOVAR_EXIT_WHEN_IDLE, the process ends as soon as its
// window is on the screen, ready() holds and the event loop has nothing left
// to do; a benchmark then reads what the start cost from the process's
// resource usage. Without the variable nothing changes.

#include <functional>

class QWidget;

namespace kestovar {

// Checks the environment; with KESTOVAR_EXIT_WHEN_IDLE set, watches the
// window and, once it is exposed, ready() holds and a whole turn of the event
// loop (a zero timer, then a low-priority posted event) passed with no other
// event, writes "idle" and a newline to stdout and ends the process with exit
// code 0 at once, without any clean-up.
void ExitWhenIdleIfAsked(QWidget& window, std::function<bool()> ready);

}  // namespace kestovar
