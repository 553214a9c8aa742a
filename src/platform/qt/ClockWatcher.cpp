#include "platform/qt/ClockWatcher.h"

#include <cerrno>
#include <cstdint>
#include <limits>

#include <sys/timerfd.h>
#include <unistd.h>

namespace kestovar::platform {

// A wall-clock timer set to the far future with "cancel on set": the system
// cancels it whenever the clock is set, and the read then fails with
// ECANCELED. That is the notice; the timer itself never runs out.
ClockWatcher::ClockWatcher(QObject* parent)
    : QObject(parent)
{
    const int fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return;  // no notice then; the date label still refreshes by click
    timer_ = std::make_unique<FdNotifier>(fd, this, [this] { readNotice(); });
    rearm();
}

ClockWatcher::~ClockWatcher() = default;

void ClockWatcher::readNotice()
{
    std::uint64_t expirations = 0;
    const ssize_t n = ::read(timer_->fd(), &expirations, sizeof expirations);
    const int err = n < 0 ? errno : 0;
    if (err == EAGAIN || err == EINTR)
        return;
    // ECANCELED: the clock was set. A real expiry can only mean the clock
    // was set beyond the far future. Either way the timer needs arming
    // again, or it would stay readable.
    rearm();
    if (err == ECANCELED || n == sizeof expirations)
        emit clockSet();
}

void ClockWatcher::rearm()
{
    itimerspec expiry{};
    // The kernel caps the time at its largest (the year 2262).
    expiry.it_value.tv_sec = std::numeric_limits<time_t>::max();
    ::timerfd_settime(timer_->fd(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr);
}

}  // namespace kestovar::platform
