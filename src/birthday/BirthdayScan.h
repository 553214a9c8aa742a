#pragma once
// The upcoming-birthday scan over the book and the start-up check's
// once-a-day test, both for the start that shows only the greeting.

#include "base/Dates.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

// One birthday found by the scan: the record and the days until the
// birthday (0: today).
struct DueBirthday {
    std::uint16_t RecNo = 0;
    int Days = 0;
    friend bool operator==(const DueBirthday&, const DueBirthday&) = default;
};

// The upcoming-birthday scan: one pass over programFolder + "/Book.dat" that
// lists, in record order, every entry with a known birthday that falls
// `Day` days from `today` or sooner (0: today only). A birthday that has
// passed this year counts from its date next year. `Day` is first replaced
// by the settings file's "Day" (low eight bits) when the file has one.
// Returns false with BDayList empty when nothing was found or Book.dat cannot
// be opened; the latter is no error. Something other than a regular file in
// its place raises IoError. A record with birthday words that are no valid
// date raises ConvertError("Invalid argument to date encode"); an incomplete
// last record is left out.
bool FindBirthdays(const std::string& programFolder, const Date& today, std::uint8_t& Day,
                   std::vector<DueBirthday>& BDayList);

// The start-up check's once-a-day test. Reads "Always" (default: Always) and
// "LastDate" (in shortDateFormat; default: LastDate) from the settings file
// into the two arguments. True when LastDate is today; otherwise records
// today as "LastDate" and returns false. A failed write raises
// KestovarError("Unable to write to <file>"), unless Recorded is given: then
// it is set to whether today was recorded, and a failed write is no error.
bool CheckedToday(const std::string& programFolder, const Date& today,
                  std::string_view shortDateFormat, bool& Always, Date& LastDate,
                  bool* Recorded = nullptr);

}  // namespace kestovar
