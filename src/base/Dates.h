#pragma once
// Calendar dates: the Gregorian calendar, today's date from the program's one
// clock, and the short date patterns of the settings file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestovar {

// A calendar date. The default is the zero date of the book's date values.
struct Date {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    friend bool operator==(const Date&, const Date&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1 to 12
// Years 1 to 9999, as the date values of the book allow.
bool IsValidDate(int year, int month, int day);

// The Julian Day Number of a Gregorian date, integer arithmetic only. The
// date is not checked: 29 February of a common year gives the number of
// 1 March. Only differences of day numbers carry meaning.
std::int32_t DayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day);

// ---- Today -----------------------------------------------------------------

// The program's clock. Only LocalToday reads it; everything else is handed
// today's date by its caller.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the clock, for tests; an empty one brings back the system clock.
void SetClock(Clock clock);

// Today's date in local time, by the clock.
Date LocalToday();

// The local date of a point in time.
Date LocalDateOf(std::chrono::system_clock::time_point time);
// Noon, local time, of a date: a point in time whose local date is that date
// whatever the time zone's offset.
std::chrono::system_clock::time_point LocalNoon(const Date& date);

// ---- Short date patterns -----------------------------------------------------

// Short date formats use the letters d, dd (day), M, MM (month), yy, yyyy
// (year); any other character stands for itself, as does text in single
// quotes ('' is a quote). Day names and month names are not supported.
//
// Reading is lenient about the width of numbers: "5.3.2001" reads with
// "dd.MM.yyyy". A year of one or two digits falls within the hundred years
// from 50 years before thisYear to 49 years after it (see WidenYear). Nothing
// when the text does not follow the format or is no valid date (years 1 to
// 9999).
std::optional<Date> ParseShortDate(std::string_view text, std::string_view format, int thisYear);
// Nothing when the format holds letters this module does not support.
std::optional<std::string> FormatShortDate(const Date& date, std::string_view format);

// The year that a year given with one or two digits stands for: the one of
// the hundred years from thisYear - 50 to thisYear + 49 that ends in them.
int WidenYear(int shortYear, int thisYear);

// The short date pattern ("dd.MM.yyyy") for a date format in the form
// strftime takes ("%d.%m.%Y"); nothing when the format uses conversions other
// than day, month and year numbers.
std::optional<std::string> ShortDateFormatFromStrftime(std::string_view strftimeFormat);

// The short date pattern of the current C locale (LC_TIME, as set by the
// caller's setlocale); "dd.MM.yyyy" when that locale's format has no
// equivalent pattern, or gives texts that the settings file cannot hold or
// that do not read back as today's date.
std::string SystemShortDateFormat(const Date& today);

// The separator of the numbers of a date in a short date format (UTF-8): the
// first character that is neither a pattern letter nor a quote; "." when
// there is none or it is a space (a format that names the month in words,
// "d MMM yyyy", would otherwise make "12 12 2026" of a numeric date).
// Letters outside ASCII stand in formats only as quoted text.
std::string DateSeparatorOf(std::string_view shortDateFormat);

}  // namespace kestovar
