// The upcoming-birthday scan and the once-a-day check, over book and
// settings files written byte by byte here.

#include "support/BookBytes.h"

#include "settings/IniFile.h"
#include "base/Errors.h"
#include "store/BookFormat.h"
#include "birthday/BirthdayScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace kestovar;
using namespace booktest;

namespace {

// Only the date fields and the known flag are set; every other field keeps the defaults of Rec. A
// known of 0 marks a birthday that was never entered.
Rec Born(int month, int day, int year = 1970, std::uint8_t known = 1)
{
    Rec r;  // the scan looks at the birthday alone
    r.year = static_cast<std::uint16_t>(year);
    r.month = static_cast<std::uint16_t>(month);
    r.day = static_cast<std::uint16_t>(day);
    r.known = known;
    return r;
}

// The scans below use 10 March as today, so an unknown birthday that still counted would show up
// as a hit.
Rec Unknown()
{
    // Unknown birthdays are stored with the date the entry dialog held.
    return Born(3, 10, 2000, 0);
}

class BirthdayScan : public ::testing::Test {
protected:
    // Each call replaces Book.dat in the temporary folder, so each case in a loop starts from a
    // book of its own.
    void WriteBook(const std::vector<Rec>& recs, const Widths& widths = {})
    {
        WriteFile(folder.file("Book.dat"), BookBytes(widths, recs));
    }
    void WriteIni(const std::string& text) { WriteFile(folder.file("Kestovar.ini"), text); }

    // The scan with the interval given in memory (no settings file).
    std::vector<DueBirthday> Scan(const Date& today, int interval)
    {
        // FindBirthdays takes the interval as a byte by reference and may overwrite it from
        // Kestovar.ini. With no such file here, the value given stays in force. Intervals above
        // 255 would wrap, so the cases keep to 0 through 255.
        std::uint8_t day = static_cast<std::uint8_t>(interval);
        std::vector<DueBirthday> list;
        const bool found = FindBirthdays(folder.path(), today, day, list);
        // The return value must agree with the list: true only when at least one birthday is due.
        EXPECT_EQ(found, !list.empty());
        return list;
    }

    // FindBirthdays is given only this folder, and finds both Book.dat and Kestovar.ini in it.
    TempFolder folder;
};

using Items = std::vector<DueBirthday>;

TEST_F(BirthdayScan, DaysUntilOneBirthday)
{
    // Each case writes a one-record book, so any hit has index 0. Worked example: from 2023-12-30,
    // 2 January is 3 days on (31 December is 1, 1 January is 2). From 2023-12-31, the next 29
    // February is 31 + 29 = 60 days on.
    const struct {
        const char* what;
        Date today;
        int interval;
        int month, day, year;
        int days;  // -1: not found
    } cases[] = {
        {"today", {2026, 3, 10}, 7, 3, 10, 1970, 0},
        {"the last day of the interval", {2026, 3, 10}, 7, 3, 17, 1970, 7},
        {"one day past the interval", {2026, 3, 10}, 7, 3, 18, 1970, -1},
        {"yesterday: this year's has passed", {2026, 3, 10}, 7, 3, 9, 1970, -1},
        {"the year of birth plays no part", {2026, 3, 10}, 7, 3, 12, 2040, 2},
        {"interval 0 finds today", {2026, 3, 10}, 0, 3, 10, 1970, 0},
        {"interval 0 finds nothing later", {2026, 3, 10}, 0, 3, 11, 1970, -1},
        {"next year's date at the year end", {2023, 12, 30}, 7, 1, 2, 1970, 3},
        {"next year's, last day", {2023, 12, 30}, 7, 1, 6, 1970, 7},
        {"next year's, one day past", {2023, 12, 30}, 7, 1, 7, 1970, -1},
        {"today at the year end", {2023, 12, 30}, 7, 12, 30, 1970, 0},
        {"yesterday at the year end", {2023, 12, 30}, 7, 12, 29, 1970, -1},
        {"29 February in a common year is 1 March", {2023, 2, 28}, 1, 2, 29, 1972, 1},
        {"... and not 28 February", {2023, 2, 28}, 0, 2, 29, 1972, -1},
        {"... found on 1 March", {2023, 3, 1}, 0, 2, 29, 1972, 0},
        {"29 February in a leap year", {2024, 2, 29}, 0, 2, 29, 1972, 0},
        {"28 February in a leap year is a day before", {2024, 2, 28}, 7, 2, 29, 1972, 1},
        {"next year's 29 February from December", {2023, 12, 31}, 60, 2, 29, 1972, 60},
        {"the largest interval", {2026, 1, 1}, 255, 9, 13, 1970, 255},
        {"one past the largest interval", {2026, 1, 1}, 255, 9, 14, 1970, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBook({Born(c.month, c.day, c.year)});
        // An empty list stands for not found; otherwise the single record 0 is expected with the
        // case's day count.
        const Items expected = c.days < 0 ? Items{} : Items{{0, c.days}};
        EXPECT_EQ(Scan(c.today, c.interval), expected);
    }
}

TEST_F(BirthdayScan, ListsHitsInRecordOrderCountingEveryRecord)
{
    // A birthday on 1 January is not due within 7 days of 10 March, so only records 5 and 9 should
    // be listed. They come in record order, not by days.
    std::vector<Rec> recs(10, Born(1, 1));
    recs[5] = Born(3, 16);  // Days 6
    recs[9] = Born(3, 10);  // Days 0
    recs[7] = Unknown();    // today's date, but not known
    WriteBook(recs);
    EXPECT_EQ(Scan({2026, 3, 10}, 7), (Items{{5, 6}, {9, 0}}));

    // The hit after the unknown record keeps index 2, so unknown records still count in the
    // numbering. The birth year 1999 makes no difference.
    WriteBook({Born(3, 10), Unknown(), Born(3, 10, 1999)});
    EXPECT_EQ(Scan({2026, 3, 10}, 7), (Items{{0, 0}, {2, 0}}));
}

TEST_F(BirthdayScan, FindsEveryHitWithoutALimit)
{
    // With interval 0, all 300 records fall due today, and each must be listed with its own index.
    WriteBook(std::vector<Rec>(300, Born(3, 10)));
    const Items list = Scan({2026, 3, 10}, 0);
    ASSERT_EQ(list.size(), 300u);
    for (std::size_t i = 0; i < list.size(); ++i)
        ASSERT_EQ(list[i], (DueBirthday{static_cast<std::uint16_t>(i), 0}));
}

TEST_F(BirthdayScan, ReadsTheLargestBookAcrossBlocksAndNoRecordBeyondIt)
{
    // Zero widths make a 7-byte record: 65537 of them span several reads.
    Widths narrow;
    // The header gets 65535 as the count, the largest a 16-bit index can number. Records 65535 and
    // 65536 are written as hits, yet they are not expected, so the scan stops at the count and not
    // at the end of the file.
    narrow.w.fill(0);
    std::string book = HeaderBytes(narrow, 65535);
    // 12 March is 2 days after the test's today, so each hit expects 2 days. A birthday on 1 May
    // lies outside the interval of 7.
    const std::string hit = RecordBytes(narrow, Born(3, 12));
    const std::string miss = RecordBytes(narrow, Born(5, 1));
    std::vector<std::uint16_t> hits;
    for (std::size_t r = 0; r < 65537; ++r) {
        // Multiples of 4099 give 16 hits (0 up to 61485), and 65534 adds one more below the count:
        // 17 expected in all.
        const bool isHit = r % 4099 == 0 || r >= 65534;
        book += isHit ? hit : miss;
        if (isHit && r < 65535)
            hits.push_back(static_cast<std::uint16_t>(r));
    }
    WriteFile(folder.file("Book.dat"), book + "\x01\x02");  // a foreign tail, past the last entry
    const Items list = Scan({2026, 3, 10}, 7);
    Items expected;
    for (const auto r : hits)
        expected.push_back({r, 2});
    EXPECT_EQ(list, expected);
}

TEST_F(BirthdayScan, NothingToScanIsNoError)
{
    // The in-memory day and the non-empty list show which outputs each outcome touches. A missing
    // book clears the list but leaves the day as it was.
    std::uint8_t day = 9;
    std::vector<DueBirthday> list{{3, 1}};
    WriteIni("[Kestovar]\r\nDay=5\r\n");
    // Without a book the settings are not even read.
    EXPECT_FALSE(FindBirthdays(folder.path(), {2026, 3, 10}, day, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(day, 9);

    // Something else in the book's place is refused, never waited on.
    std::filesystem::create_directory(folder.file("Book.dat"));
    EXPECT_EQ(ErrorOf([&] {
                  FindBirthdays(folder.path(), {2026, 3, 10}, day, list);
              }),
              folder.file("Book.dat") + " is not a regular file");
    std::filesystem::remove(folder.file("Book.dat"));
    // A FIFO gets the same message as the directory did; opening it for reading would otherwise
    // block with no writer.
    ASSERT_EQ(::mkfifo(folder.file("Book.dat").c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] {
                  FindBirthdays(folder.path(), {2026, 3, 10}, day, list);
              }),
              folder.file("Book.dat") + " is not a regular file");
    std::filesystem::remove(folder.file("Book.dat"));

    // An empty book does read the settings, so Day=5 replaces 9. It still returns false because
    // there are no hits.
    WriteBook({});
    EXPECT_FALSE(FindBirthdays(folder.path(), {2026, 3, 10}, day, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(day, 5);

    // Root ignores permission bits and would read the file anyway. An unreadable book yields false
    // rather than an error.
    if (!RunningAsRoot()) {
        WriteBook({Born(3, 10)});
        std::filesystem::permissions(folder.file("Book.dat"), std::filesystem::perms::none);
        EXPECT_FALSE(FindBirthdays(folder.path(), {2026, 3, 10}, day, list));
    }
}

TEST_F(BirthdayScan, IntervalComesFromTheSettingsFile)
{
    // Seen from 10 March 2026, these four birthdays are 0, 1, 44 and 45 days away (21 days to the
    // end of March, then 23 more).
    WriteBook({Born(3, 10), Born(3, 11), Born(4, 23), Born(4, 24)});
    const struct {
        const char* ini;
        int inMemory;
        int expectedDay;
        Items expected;
    } cases[] = {
        {"[Kestovar]\r\nDay=0\r\n", 7, 0, {{0, 0}}},
        {"[Kestovar]\r\nDay=300\r\n", 0, 44, {{0, 0}, {1, 1}, {2, 44}}},
        {"[kestovar]\r\nday=$1\r\n", 0, 1, {{0, 0}, {1, 1}}},
        {"[Kestovar]\r\nDay=seven\r\n", 1, 1, {{0, 0}, {1, 1}}},
        {"[Colors]\r\nName=128\r\n", 45, 45, {{0, 0}, {1, 1}, {2, 44}, {3, 45}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(c.ini);
        std::uint8_t day = static_cast<std::uint8_t>(c.inMemory);
        std::vector<DueBirthday> list;
        FindBirthdays(folder.path(), {2026, 3, 10}, day, list);
        EXPECT_EQ(day, c.expectedDay);
        EXPECT_EQ(list, c.expected);
    }
}

TEST_F(BirthdayScan, UnreadableRecordsEndTheScanWithTheirError)
{
    // A bad date ends the scan with an error even when an earlier record was a hit, and even when
    // an incomplete tail follows it.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"month 13", BookBytes({}, {Born(3, 10), Born(13, 1)}), "Invalid argument to date encode"},
        {"day 0 of an unknown birthday",
         BookBytes({}, {Born(3, 10), Born(3, 0, 1970, 0)}),
         "Invalid argument to date encode"},
        {"29 February of a common year",
         BookBytes({}, {Born(2, 29, 1971)}),
         "Invalid argument to date encode"},
        {"year 0", BookBytes({}, {Born(3, 10, 0)}), "Invalid argument to date encode"},
        {"a bad date before the incomplete tail",
         BookBytes({}, {Born(3, 10), Born(0, 10)}) + "tail",
         "Invalid argument to date encode"},
        {"a short header", HeaderBytes({}, 0).substr(0, 27), "Read beyond end of file"},
        {"an empty file", "", "Read beyond end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(folder.file("Book.dat"), c.bytes);
        std::uint8_t day = 7;
        std::vector<DueBirthday> list;
        EXPECT_EQ(ErrorOf([&] {
                      FindBirthdays(folder.path(), {2026, 3, 10}, day, list);
                  }),
                  c.message);
    }
}

// An append cut short leaves an incomplete last record; the start-up check
// greets the whole records as usual.
TEST_F(BirthdayScan, AnIncompleteLastRecordIsLeftOut)
{
    const std::string two = BookBytes({}, {Born(3, 10), Born(3, 11)});
    // Each cut keeps fewer bytes than one whole record at the default widths, so the third record
    // is never complete.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{700}, std::size_t{744}}) {
        SCOPED_TRACE(cut);
        WriteFile(folder.file("Book.dat"), two + BookBytes({}, {Born(3, 10)}).substr(28, cut));
        std::uint8_t day = 1;
        std::vector<DueBirthday> list;
        // The file still counts as readable: true, with just the two whole records.
        EXPECT_TRUE(FindBirthdays(folder.path(), {2026, 3, 10}, day, list));
        EXPECT_EQ(list, (Items{{0, 0}, {1, 1}}));
    }
}

// ---- The once-a-day check -------------------------------------------------------

class OnceADay : public ::testing::Test {
protected:
    std::string Ini() const { return folder.file("Kestovar.ini"); }

    // CheckedToday returns whether a check was already recorded for today. always and lastDate are
    // read from the settings file where it holds them, and otherwise keep what the caller passed.
    bool Check(const Date& today, bool& always, Date& lastDate, const char* format = "dd.MM.yyyy")
    {
        return CheckedToday(folder.path(), today, format, always, lastDate);
    }

    TempFolder folder;
};

TEST_F(OnceADay, FirstCheckOfTheDayRecordsTheDateLaterOnesSeeIt)
{
    // LastDate goes in after Day, inside the Kestovar section. The CRLF line ends and the Colors
    // section stay as they were.
    WriteFile(Ini(), "[Kestovar]\r\nDay=7\r\n\r\n[Colors]\r\nName=128\r\n");
    bool always = false;
    Date last;
    // The first check of the day returns false and writes today's date. lastDate is left as it was
    // before the write.
    EXPECT_FALSE(Check({2026, 3, 10}, always, last));
    EXPECT_EQ(last, Date{});  // nothing was stored: the zero date
    EXPECT_EQ(ReadFile(Ini()),
              "[Kestovar]\r\nDay=7\r\nLastDate=10.03.2026\r\n\r\n[Colors]\r\nName=128\r\n");

    const std::string before = ReadFile(Ini());
    // A later check on the same day reads the stored date, returns true and leaves the file byte
    // for byte as it was.
    EXPECT_TRUE(Check({2026, 3, 10}, always, last));
    EXPECT_EQ(last, (Date{2026, 3, 10}));
    EXPECT_EQ(ReadFile(Ini()), before);

    // The next day is a new first check.
    EXPECT_FALSE(Check({2026, 3, 11}, always, last));
    EXPECT_EQ(IniFile(Ini()).readString("Kestovar", "LastDate"), "11.03.2026");
}

TEST_F(OnceADay, WritesAndReadsTheGivenFormat)
{
    bool always = false;
    Date last;
    // The date is written in the format passed in, so yy gives 26.
    EXPECT_FALSE(Check({2026, 3, 5}, always, last, "MM/dd/yy"));
    EXPECT_EQ(IniFile(Ini()).readString("Kestovar", "LastDate"), "03/05/26");
    EXPECT_TRUE(Check({2026, 3, 5}, always, last, "MM/dd/yy"));
    // Under another format the stored text no longer converts: a new run
    // (with the zero date in memory) sees no check today.
    last = Date{};
    EXPECT_FALSE(Check({2026, 3, 5}, always, last, "dd.MM.yyyy"));
    EXPECT_EQ(IniFile(Ini()).readString("Kestovar", "LastDate"), "05.03.2026");
}

TEST_F(OnceADay, StoredValuesAndTheirDefaults)
{
    const Date today{2026, 3, 10};
    const struct {
        const char* what;
        std::optional<std::string> ini;  // nothing: no file
        bool alwaysBefore;
        Date lastBefore;
        bool checked;
        bool alwaysAfter;
        Date lastAfter;
    } cases[] = {
        {"no file", std::nullopt, false, {}, false, false, {}},
        {"no file: the date in memory counts", std::nullopt, true, today, true, true, today},
        {"Always on", "[Kestovar]\nAlways=1\nLastDate=10.03.2026\n", false, {}, true, true, today},
        {"Always of 2", "[Kestovar]\nAlways=2\n", false, {}, false, true, {}},
        {"Always off", "[Kestovar]\nAlways=0\n", true, {}, false, false, {}},
        {"Always not a number", "[Kestovar]\nAlways=yes\n", true, {}, false, true, {}},
        {"yesterday",
         "[Kestovar]\nLastDate=09.03.2026\n",
         false,
         today,
         false,
         false,
         {2026, 3, 9}},
        {"a date in another format",
         "[Kestovar]\nLastDate=2026-03-10\n",
         false,
         {},
         false,
         false,
         {}},
        {"an empty date", "[Kestovar]\nLastDate=\n", false, {}, false, false, {}},
        {"no such date", "[Kestovar]\nLastDate=31.02.2026\n", false, {}, false, false, {}},
        {"keys in another section",
         "[Colors]\nAlways=1\nLastDate=10.03.2026\n",
         false,
         {},
         false,
         false,
         {}},
    };
    // Always=2 counts as on and Always=yes keeps the in-memory value. A date that cannot be parsed
    // in the format counts as no check today.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is removed before each case so that no case sees what the one before it wrote.
        std::filesystem::remove(Ini());
        if (c.ini)
            WriteFile(Ini(), *c.ini);
        bool always = c.alwaysBefore;
        Date last = c.lastBefore;
        EXPECT_EQ(Check(today, always, last), c.checked);
        EXPECT_EQ(always, c.alwaysAfter);
        EXPECT_EQ(last, c.lastAfter);
        // With no file and today's date already in memory, nothing is written, so the file may not
        // exist at all.
        const std::optional<std::string> stored =
            Exists(Ini()) ? IniFile(Ini()).readString("Kestovar", "LastDate") : std::nullopt;
        // A check that finds today leaves the file unchanged; any other check writes today's date
        // as LastDate.
        if (c.checked)
            EXPECT_EQ(stored, c.ini ? std::optional<std::string>("10.03.2026") : std::nullopt);
        else
            EXPECT_EQ(stored, "10.03.2026");
    }
}

TEST_F(OnceADay, AFileThatCannotBeWrittenRaisesTheError)
{
    // A directory in the settings file's place cannot be opened for writing.
    std::filesystem::create_directory(Ini());
    bool always = false;
    Date last;
    EXPECT_EQ(ErrorOf([&] { Check({2026, 3, 10}, always, last); }), "Unable to write to " + Ini());

    // Root would pass the permission check, so the read-only folder case runs only for other
    // users. Without write access to the folder, a new settings file cannot be created.
    if (!RunningAsRoot()) {
        std::filesystem::remove(Ini());
        std::filesystem::permissions(
            folder.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(ErrorOf([&] {
                      Check({2026, 3, 10}, always, last);
                  }),
                  "Unable to write to " + Ini());
    }
}

}  // namespace
