// The notice that the system clock was set.

#include "platform/qt/ClockWatcher.h"

#include "SpinEvents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstring>

#include <sys/timex.h>
#include <time.h>

namespace kestovar::platform {
namespace {

using namespace std::chrono_literals;
using kestovar::test::SpinUntil;
using kestovar::test::SpinUntilIdle;

// Steps the clock one nanosecond ahead and back again: two settings of the
// clock that leave it where it was. Needs CAP_SYS_TIME; and since it still
// sets the clock of the machine, it runs only when asked for with
// KESTOVAR_TEST_SET_CLOCK=1.
int StepClockForthAndBack()
{
    for (long step : {1L, -1L}) {
        timex tx{};
        tx.modes = ADJ_SETOFFSET | ADJ_NANO;
        tx.time.tv_sec = step < 0 ? -1 : 0;
        tx.time.tv_usec = step < 0 ? 1000000000L - 1 : 1;  // nanoseconds, >= 0
        if (::clock_adjtime(CLOCK_REALTIME, &tx) < 0)
            return errno;
    }
    return 0;
}

TEST(ClockWatcher, GivesNoNoticeWhileTheClockRuns)
{
    ClockWatcher watcher;
    int notices = 0;
    QObject::connect(&watcher, &ClockWatcher::clockSet, [&] { ++notices; });
    SpinUntilIdle();
    EXPECT_EQ(notices, 0);
}

TEST(ClockWatcher, GivesANoticeEachTimeTheClockIsSet)
{
    ClockWatcher watcher;
    int notices = 0;
    QObject::connect(&watcher, &ClockWatcher::clockSet, [&] { ++notices; });
    const char* allowed = std::getenv("KESTOVAR_TEST_SET_CLOCK");
    if (!allowed || std::string(allowed) != "1")
        GTEST_SKIP() << "sets the system clock; enable with KESTOVAR_TEST_SET_CLOCK=1";
    // Two steps per round, so each round may bring one or two notices; what
    // matters is that the watcher notices again after its first notice.
    for (int round = 1; round <= 2; ++round) {
        const int before = notices;
        if (const int err = StepClockForthAndBack(); err != 0)
            GTEST_SKIP() << "cannot set the clock here: " << std::strerror(err);
        EXPECT_TRUE(SpinUntil([&] { return notices > before; }, 2s)) << "round " << round;
    }
}

}  // namespace
}  // namespace kestovar::platform
