#pragma once
// For the window tests' checks that nothing happens: runs the event loop
// until it has nothing left to do now, so that whatever a step posted or
// queued (zero timers, deferred deletions, and what those post in turn) has
// run. Timers with time still to go are not waited for.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>

namespace apptest {

inline void UntilIdle()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // A loop that never runs dry (a repeating zero timer) ends all the same.
    for (int round = 0; round < 10000; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
}

}  // namespace apptest
