// The dates module: the calendar, the clock and the short date patterns.

#include "base/Dates.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <utility>
#include <optional>
#include <string>

using namespace kestovar;

namespace {

// Month 0 and month 13 give 0 days instead of failing. 1900 has 28 days in February because a
// century year is leap only when divisible by 400, as 2000 is.
TEST(Calendar, MonthsAndLeapYears)
{
    const struct {
        int year, month, days;
    } cases[] = {
        {2001, 2, 28},
        {2000, 2, 29},
        {1900, 2, 28},
        {2024, 2, 29},
        {2023, 4, 30},
        {2023, 12, 31},
        {2023, 0, 0},
        {2023, 13, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
    // Valid years run from 1 through 9999, and 29 February counts only in a leap year.
    EXPECT_TRUE(IsValidDate(1, 1, 1));
    EXPECT_TRUE(IsValidDate(9999, 12, 31));
    EXPECT_FALSE(IsValidDate(0, 12, 31));
    EXPECT_FALSE(IsValidDate(10000, 1, 1));
    EXPECT_FALSE(IsValidDate(2001, 2, 29));
    // Day numbers count days across months, years and the leap day.
    EXPECT_EQ(DayNumber(2000, 1, 1), 2451545);
    // 2000 is a leap year, so the day numbers of its first day and the next year's first day lie
    // 366 apart.
    EXPECT_EQ(DayNumber(2001, 1, 1) - DayNumber(2000, 1, 1), 366);
    EXPECT_EQ(DayNumber(2001, 3, 1) - DayNumber(2001, 2, 28), 1);
}

// Sets the clock for one scope and brings the system clock back after it.
class ClockAt {
public:
    explicit ClockAt(const Date& date)
    {
        // The lambda captures the instant by value, so every read of the clock returns the same
        // local noon of the date.
        const auto noon = LocalNoon(date);
        SetClock([noon] { return noon; });
    }
    // An empty function puts the system clock back, as the check after the loop in the next test
    // relies on.
    ~ClockAt() { SetClock({}); }
};

TEST(Clock, TodayFollowsTheClockThatIsSet)
{
    // Each ClockAt is destroyed at the end of its iteration, before the next date's clock is set;
    // 2052-02-29 checks a leap day.
    for (const Date date : {Date{2052, 2, 29}, Date{2099, 12, 31}, Date{2000, 1, 1}}) {
        ClockAt clock(date);
        EXPECT_EQ(LocalToday(), date) << date.Year;
    }
    // Back on the system clock.
    EXPECT_NE(LocalToday(), (Date{2000, 1, 1}));
}

// The cases show a window from fifty years before this year to forty-nine after. In 2026, 75
// widens to 2075 (+49), while 76 falls back to 1976 (-50).
TEST(ShortDate, TwoDigitYearsFallWithinFiftyYearsOfThisYear)
{
    const struct {
        int thisYear, shortYear, year;
    } cases[] = {
        {2026, 1, 2001},
        {2026, 76, 1976},
        {2026, 75, 2075},
        {2026, 26, 2026},
        {2052, 1, 2101},
        {2052, 2, 2002},
        {2052, 52, 2052},
        {2052, 99, 2099},
        {2099, 48, 2148},
        {2099, 49, 2049},
        {2099, 0, 2100},
        {2099, 99, 2099},
        {2000, 50, 1950},
        {2000, 49, 2049},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WidenYear(c.shortYear, c.thisYear), c.year)
            << c.shortYear << " in " << c.thisYear;
        // std::to_string adds no leading zero, so a year of 1 gives "5.3.1", and the yy field must
        // accept one digit.
        const std::string text = "5.3." + std::to_string(c.shortYear);
        EXPECT_EQ(ParseShortDate(text, "d.M.yy", c.thisYear), (Date{c.year, 3, 5}))
            << text << " in " << c.thisYear;
    }
    // Four-digit years stand for themselves.
    EXPECT_EQ(ParseShortDate("5.3.0001", "d.M.yyyy", 2052), (Date{1, 3, 5}));
}

// ---- The system's short date format ---------------------------------------------

TEST(ShortDateFormat, FromTheFormsStrftimeTakes)
{
    // Literal text becomes quoted, a literal quote is doubled, and %% becomes a plain %. Fields
    // with no pattern, such as %b, %x, %A or a trailing lone %, give nullopt.
    const struct {
        const char* strftime;
        std::optional<std::string> pattern;
    } cases[] = {
        {"%d.%m.%Y", "dd.MM.yyyy"},
        {"%m/%d/%y", "MM/dd/yy"},
        {"%Y-%m-%d", "yyyy-MM-dd"},
        {"%D", "MM/dd/yy"},
        {"%F", "yyyy-MM-dd"},
        {"%e.%m.%Y", "d.MM.yyyy"},
        {"%-d.%-m.%Y", "d.M.yyyy"},
        {"%Od.%Om.%EY", "dd.MM.yyyy"},
        {"%d de %m de %Y", "dd' de 'MM' de 'yyyy"},
        {"%d/%m/%Y'", "dd/MM/yyyy''"},
        {"'%d' %m' %Y", "''dd'' MM'' yyyy"},
        {"%d.%m.%Y 'd'", "dd.MM.yyyy' ''d'''"},
        {"%Y年%m月%d日", "yyyy年MM月dd日"},
        {"%d%%%m%%%y", "dd%MM%yy"},
        {"%d %b %Y", std::nullopt},
        {"%x", std::nullopt},
        {"%d.%m.%", std::nullopt},
        {"%A, %d", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strftime);
        const auto pattern = ShortDateFormatFromStrftime(c.strftime);
        EXPECT_EQ(pattern, c.pattern);
        if (!pattern)
            continue;
        // The pattern writes what strftime writes, and reads it back.
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so this is 15 March 2001.
        tm.tm_year = 2001 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 15;
        char text[64];
        // strftime returns 0 when the text does not fit or is empty.
        ASSERT_GT(std::strftime(text, sizeof text, c.strftime, &tm), 0u);
        EXPECT_EQ(FormatShortDate({2001, 3, 15}, *pattern), std::string(text));
        // Read in 2026, a two-digit 01 widens to 2001.
        EXPECT_EQ(ParseShortDate(text, *pattern, 2026), (Date{2001, 3, 15}));
    }
}

TEST(ShortDateFormat, OfTheCLocale)
{
    // The name is copied because a later setlocale call may overwrite the string it returns.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    // Its two-digit years read back in any year of the clock.
    for (const Date today : {LocalToday(), Date{2052, 1, 1}, Date{2099, 12, 31}})
        EXPECT_EQ(SystemShortDateFormat(today), "MM/dd/yy") << today.Year;
    std::setlocale(LC_ALL, old.c_str());
}

TEST(DateSeparator, FromTheShortFormat)
{
    // "." is returned whenever no separator is found, as with a quoted word first, a no-break
    // space, no separator or an empty format. The right-to-left mark comes back as its whole
    // multi-byte sequence.
    const std::pair<const char*, const char*> cases[] = {
        {"dd.MM.yyyy", "."},
        {"M/d/yy", "/"},
        {"yyyy-MM-dd", "-"},
        {"'Day' d, MM", "."},
        {"d MMM yyyy", "."},
        {"yyyyMMdd", "."},
        {"", "."},
        // Formats of the system's locales: a right-to-left mark, and a
        // quoted word after the separator.
        {"d\u200f/M\u200f/yyyy", "\u200f"},
        {"d.MM.yy '\u0433'.", "."},
        {"d\u00a0MMM", "."},
    };
    for (const auto& [format, sep] : cases)
        EXPECT_EQ(DateSeparatorOf(format), std::string(sep)) << format;
}

}  // namespace
