#include "birthday/Greetings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovar {
namespace {

// ---- Day numbers and the greeted year ----

// Calendar dates one after another, stepped with a leap rule of the test's
// own, so that the day arithmetic is checked against plain counting.
std::vector<Date> ConsecutiveDates(Date from, Date to)
{
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    auto length = [&](int y, int m) {
        static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && leap(y) ? 29 : days[m - 1];
    };
    std::vector<Date> out;
    for (Date d = from;;) {
        out.push_back(d);
        if (d == to)
            return out;
        if (++d.Day > length(d.Year, d.Month)) {
            d.Day = 1;
            if (++d.Month > 12) {
                d.Month = 1;
                ++d.Year;
            }
        }
    }
}

std::int32_t Number(const Date& d)
{
    return DayNumber(static_cast<std::uint16_t>(d.Year),
                     static_cast<std::uint16_t>(d.Month),
                     static_cast<std::uint16_t>(d.Day));
}

TEST(DayNumber, KnownDatesAndTheLeapDay)
{
    struct Case {
        int y, m, d;
        std::int32_t expected;
    };
    const Case cases[] = {
        {2000, 1, 1, 2451545},
        {2024, 3, 1, 2460371},
        {2024, 2, 29, 2460370},  // leap year: the day before 1 March
        {2023, 2, 29, 2460005},  // common year: the same number as 1 March
        {2023, 3, 1, 2460005},
        {2023, 2, 28, 2460004},
        {1900, 2, 29, 2415080},  // 1900 is no leap year either
        {1900, 3, 1, 2415080},
        {2000, 2, 29, 2451604},  // 2000 is
        {2000, 3, 1, 2451605},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DayNumber(c.y, c.m, c.d), c.expected) << c.y << '-' << c.m << '-' << c.d;
}

TEST(DayNumber, ConsecutiveDatesDifferByOne)
{
    const auto dates = ConsecutiveDates({1899, 12, 30}, {2101, 3, 1});
    for (std::size_t i = 1; i < dates.size(); ++i)
        ASSERT_EQ(Number(dates[i]) - Number(dates[i - 1]), 1)
            << dates[i].Year << '-' << dates[i].Month << '-' << dates[i].Day;
}

TEST(GreetedAge, CountsToTheYearOfTheGreetedDay)
{
    struct Case {
        Date today;
        int days;
        int birthYear;
        int expected;
    };
    const Case cases[] = {
        {{2004, 3, 3}, 0, 1964, 40},
        {{2004, 3, 3}, 3, 1979, 25},
        {{2003, 12, 30}, 3, 1964, 40},  // 2 January of the next year
        {{2003, 12, 30}, 1, 1964, 39},  // 31 December: still this year
        {{2003, 12, 30}, 2, 1964, 40},  // 1 January
        {{2004, 12, 31}, 0, 2004, 0},
        {{2004, 1, 1}, 0, 2005, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GreetedAge(c.today, c.days, c.birthYear), c.expected)
            << c.today.Year << '-' << c.today.Month << '-' << c.today.Day << " +" << c.days;
}

TEST(GreetedAge, MatchesCountingDaysForwardAcrossYearEnds)
{
    // Todays around year ends, leap days and century years; distances up to
    // more than a year, beyond what 8 bits can hold.
    const auto dates = ConsecutiveDates({1899, 1, 1}, {2103, 12, 31});
    const Date todays[] = {{1899, 12, 25},
                           {1900, 2, 28},
                           {1999, 12, 31},
                           {2000, 2, 29},
                           {2003, 12, 30},
                           {2023, 3, 1},
                           {2024, 2, 29},
                           {2099, 12, 1}};
    for (const Date& today : todays) {
        std::size_t start = 0;
        while (!(dates[start] == today))
            ++start;
        for (int k = 0; k <= 800; ++k)
            ASSERT_EQ(GreetedAge(today, k, 1900), dates[start + k].Year - 1900)
                << today.Year << '-' << today.Month << '-' << today.Day << " +" << k;
    }
}

// ---- Sentences ----

TEST(BirthdayDateText, TwoDigitsEachDayFirst)
{
    EXPECT_EQ(BirthdayDateText(5, 3, "."), "05.03");
    EXPECT_EQ(BirthdayDateText(31, 12, "/"), "31/12");
    EXPECT_EQ(BirthdayDateText(1, 1, "-"), "01-01");
}

TEST(GreetingSentence, WordingByDistance)
{
    struct Case {
        int days;
        int age;
        const char* expected;
    };
    const Case cases[] = {
        {0, 40, "Сегодня поздравляем Петрова Ивана с 40-летием!"},
        {1, 40, "Завтра [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {2, 40, "Послезавтра [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {3, 40, "Через 3 дня [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {4, 1, "Через 4 дня [05.03] Петрова Ивана поздравляем с 1-летием!"},
        {5, 40, "Через 5 дней [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {21, 40, "Через 21 дней [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {24, 40, "Через 24 дней [05.03] Петрова Ивана поздравляем с 40-летием!"},
        {300, 101, "Через 300 дней [05.03] Петрова Ивана поздравляем с 101-летием!"},
        // Born in the greeted year: the occasion keeps its trailing space.
        {0, 0, "Сегодня поздравляем Петрова Ивана с Днем рождения !"},
        {7, 0, "Через 7 дней [05.03] Петрова Ивана поздравляем с Днем рождения !"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GreetingSentence(c.days, "05.03", c.age, "Петрова Ивана"), c.expected)
            << "days " << c.days;
}

TEST(GreetingForEntry, WholeLineFromTheBookEntry)
{
    const Date today{2004, 3, 3};
    EXPECT_EQ(GreetingForEntry(today, 0, "Петров Иван Сергеевич", {1964, 3, 3}, "."),
              "Сегодня поздравляем Петрова Ивана Сергеевича с 40-летием!");
    EXPECT_EQ(GreetingForEntry(today, 3, "Смирнова Анна", {1979, 3, 6}, "."),
              "Через 3 дня [06.03] Смирнову Анну поздравляем с 25-летием!");
    // Greeted across the year end: the age counts to the new year.
    EXPECT_EQ(GreetingForEntry({2003, 12, 30}, 3, "Смирнова Анна", {1979, 1, 2}, "."),
              "Через 3 дня [02.01] Смирнову Анну поздравляем с 25-летием!");
    EXPECT_EQ(GreetingForEntry({2004, 12, 30}, 3, "Иванов", {2005, 1, 2}, "/"),
              "Через 3 дня [02/01] Иванова поздравляем с Днем рождения !");
}

// ---- Full name to accusative ----

TEST(FIOToAccusative, EndingTables)
{
    struct Case {
        const char* fio;
        const char* expected;
    };
    const Case cases[] = {
        // Three words, each by its own table.
        {"Петров Иван Сергеевич", "Петрова Ивана Сергеевича"},
        {"Кузнецова Ольга Игоревна", "Кузнецову Ольгу Игоревну"},
        {"Гоголь Николай Васильевич", "Гоголь Николая Васильевича"},
        {"Зуев Ростислав Лукич", "Зуева Ростислава Лукича"},
        // Surnames.
        {"Иванов", "Иванова"},
        {"Пушкин", "Пушкина"},
        {"Иванова", "Иванову"},
        {"Горький", "Горького"},
        {"Толстая", "Толстую"},
        {"Гоголь", "Гоголь"},
        {"Ли", "Ли"},
        // First names.
        {"Смирнова Анна", "Смирнову Анну"},
        {"Толстая Мария", "Толстую Марию"},
        {"Пушкин Андрей", "Пушкина Андрея"},
        {"Гоголь Глеб", "Гоголь Глеба"},
        {"Жуков Фома", "Жукова Фому"},
        {"Кац Любовь", "Кац Любовь"},
        {"Кац Ануш", "Кац Ануш"},
        {"Кац Тимур", "Кац Тимура"},
        // Patronymics: only а and ч change.
        {"Зуева Анна Петровна", "Зуеву Анну Петровну"},
        {"Зуева Анна Кызы", "Зуеву Анну Кызы"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FIOToAccusative(c.fio), c.expected) << c.fio;
}

TEST(FIOToAccusative, OnlyLowerCaseCyrillicEndingsChange)
{
    struct Case {
        const char* fio;
        const char* expected;
    };
    const Case cases[] = {
        {"ИВАНОВ", "ИВАНОВ"},
        {"ИВАНОВ ИВАН ИВАНОВИЧ", "ИВАНОВ ИВАН ИВАНОВИЧ"},
        {"ГорькИй", "ГорькИй"},  // the two-letter ending needs a lower-case и
        {"Ivanov Anna Petrovna", "Ivanov Anna Petrovna"},  // Latin a, v, n
        {"Иванов Ivan", "Иванова Ivan"},
        {"Smith Анна", "Smith Анну"},
        {"Иванов\xD0", "Иванов\xD0"},  // a broken last character is left alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(FIOToAccusative(c.fio), c.expected) << c.fio;
}

TEST(FIOToAccusative, ShortWords)
{
    struct Case {
        const char* fio;
        const char* expected;
    };
    const Case cases[] = {
        {"а", "у"},
        {"в", "ва"},
        {"я", "я"},  // no one-letter я row for a surname; ая needs two letters
        {"й", "й"},  // nor for ий
        {"ая", "ую"},
        {"ий", "ого"},
        {"а я а", "у ю у"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FIOToAccusative(c.fio), c.expected) << c.fio;
}

TEST(FIOToAccusative, SplitsAtTheFirstTwoSpacesOnly)
{
    struct Case {
        const char* fio;
        const char* expected;
    };
    const Case cases[] = {
        // Two words: one space between, nothing after.
        {"Иванов Иван", "Иванова Ивана"},
        // The patronymic part keeps its spaces; only its last letter counts.
        {"Ли Мария ван дер Вельда", "Ли Марию ван дер Вельду"},
        {"Петров Иван Сергеевич младший", "Петрова Ивана Сергеевич младший"},
        // A leading space leaves the surname empty and shifts the words.
        {" Иванов Иван", " Иванова Иван"},
        // A double space leaves the first name empty.
        {"Иванов  Иван", "Иванова  Иван"},
        {"Иванов  Иван Петрович", "Иванова  Иван Петровича"},
        {"Иванов ", "Иванова "},
        {"Иванов Иван ", "Иванова Ивана "},
        {" ", " "},
        {"  ", "  "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FIOToAccusative(c.fio), c.expected) << '"' << c.fio << '"';
}

}  // namespace
}  // namespace kestovar
