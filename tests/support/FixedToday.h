#pragma once
// Today's date for a window test: sets the program's one clock to noon of a
// date, and gives the system clock back when it goes.

#include "base/Dates.h"

namespace apptest {

class FixedToday {
public:
    explicit FixedToday(const kestovar::Date& date) { set(date); }
    ~FixedToday() { kestovar::SetClock({}); }
    FixedToday(const FixedToday&) = delete;
    FixedToday& operator=(const FixedToday&) = delete;

    void set(const kestovar::Date& date)
    {
        kestovar::SetClock([noon = kestovar::LocalNoon(date)] { return noon; });
    }
};

}  // namespace apptest
