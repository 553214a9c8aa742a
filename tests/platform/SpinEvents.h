#pragma once

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kestovar::test {

// Runs the event loop until done() holds or the time is up; returns done().
inline bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

// Runs the event loop until it has nothing left to do at once: every posted
// event delivered, every descriptor that is ready and every timer that is due
// handled. What has not happened by then waits for something from outside.
inline void SpinUntilIdle()
{
    QAbstractEventDispatcher* const dispatcher = QAbstractEventDispatcher::instance();
    // Bounded: a timer that runs out at every turn would keep it busy.
    for (int turn = 0; turn < 100000 && dispatcher->processEvents(QEventLoop::AllEvents); ++turn) {}
}

}  // namespace kestovar::test
