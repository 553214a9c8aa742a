/*
 * Builds the Russian greeting text for one birthday found by the scan. GreetingForEntry chains the
 * other parts: the day and month as two-digit numbers, the age reached on the greeted day, and the
 * full name put into the accusative. The name is split into surname, first name and patronymic,
 * and each part goes through ApplyRules with its own ending table, reading the last one or two
 * UTF-8 letters. BirthdayText is separate and writes a date with the month's name from MonthNames.
 */
#include "birthday/Greetings.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <optional>

namespace kestovar {

namespace {

// The inverse of DayNumber for valid dates: only its year is needed.
int YearOfDayNumber(std::int64_t dayNumber)
{
    // The result is used only by GreetedAge, so it only has to agree with DayNumber for dates that
    // DayNumber accepts.
    std::int64_t j = dayNumber - 1721119;
    std::int64_t y = (4 * j - 1) / 146097;
    j = 4 * j - 1 - 146097 * y;
    std::int64_t d = j / 4;
    j = (4 * d + 3) / 1461;
    d = 4 * d + 3 - 1461 * j;
    d = (d + 4) / 4;
    const std::int64_t m = (5 * d - 3) / 153;  // 0 = March ... 11 = February
    y = 100 * y + j;
    if (m >= 10)
        ++y;  // January and February belong to the next calendar year
    return static_cast<int>(y);
}

// ---- Code points at the end of a UTF-8 word ----

struct Tail {
    char32_t cp;
    std::size_t start;  // byte offset of the code point in the word
};

// The last code point of word[0, end), or nothing when the bytes there are
// not a well-formed UTF-8 sequence.
std::optional<Tail> LastCodePoint(std::string_view word, std::size_t end)
{
    if (end == 0)
        return std::nullopt;
    // Walks back over continuation bytes to the lead byte, but at most three of them, so a run of
    // stray continuation bytes is never taken as one long character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80)
        --start;
    const auto lead = static_cast<unsigned char>(word[start]);
    std::size_t len;
    char32_t cp;
    if (lead < 0x80) {
        len = 1;
        cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        len = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        len = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A lead byte that announces more or fewer bytes than lie before end (a cut-off sequence, or a
    // stray continuation byte) makes the tail malformed, and the word is then left as it is.
    if (start + len != end)
        return std::nullopt;
    for (std::size_t i = start + 1; i < end; ++i) {
        const auto b = static_cast<unsigned char>(word[i]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    return Tail{cp, start};
}

// One row of an ending table: the last one or two letters, how many of them
// are dropped, and what is appended.
struct Rule {
    std::u32string_view ending;
    std::size_t drop;
    std::string_view append;
};

std::string ApplyRules(std::string_view word, std::initializer_list<Rule> rules)
{
    // A word whose last bytes are no well-formed character gets no ending change.
    const auto last = LastCodePoint(word, word.size());
    if (!last)
        return std::string(word);
    const auto before = LastCodePoint(word, last->start);

    // Rules are tried in table order and the first one that matches wins; a word that matches none
    // comes back unchanged.
    for (const Rule& r : rules) {
        std::size_t cut;  // where the dropped letters begin
        if (r.ending.size() == 1) {
            if (last->cp != r.ending[0])
                continue;
            // With drop 0 the whole word is kept and the ending is appended, so "Иван" becomes
            // "Ивана". With drop 1 the word is cut before its last letter, so "Анна" becomes "Анн"
            // + "у" = "Анну".
            cut = r.drop == 0 ? word.size() : last->start;
        } else {
            // Two-letter endings: a word of one letter has no letter before.
            if (!before || before->cp != r.ending[0] || last->cp != r.ending[1])
                continue;
            // Cutting at before->start drops both letters, so "Лесной" is left alone (no rule for
            // "ой"), while a word ending in "ая" loses both letters and takes "ую".
            cut = r.drop == 0 ? word.size() : r.drop == 1 ? last->start : before->start;
        }
        std::string out(word.substr(0, cut));
        out += r.append;
        return out;
    }
    return std::string(word);
}

std::string SurnameAccusative(std::string_view w)
{
    return ApplyRules(w,
                      {
                          {U"а", 1, "у"},
                          {U"в", 0, "а"},
                          {U"н", 0, "а"},
                          {U"ий", 2, "ого"},
                          {U"ая", 2, "ую"},
                      });
}

std::string FirstNameAccusative(std::string_view w)
{
    return ApplyRules(w,
                      {
                          {U"а", 1, "у"},
                          {U"й", 1, "я"},
                          {U"я", 1, "ю"},
                          {U"б", 0, "а"},
                          {U"в", 0, "а"},
                          {U"г", 0, "а"},
                          {U"д", 0, "а"},
                          {U"к", 0, "а"},
                          {U"л", 0, "а"},
                          {U"м", 0, "а"},
                          {U"н", 0, "а"},
                          {U"п", 0, "а"},
                          {U"р", 0, "а"},
                          {U"с", 0, "а"},
                          {U"т", 0, "а"},
                          {U"ф", 0, "а"},
                          {U"х", 0, "а"},
                      });
}

std::string PatronymicAccusative(std::string_view w)
{
    return ApplyRules(w,
                      {
                          {U"а", 1, "у"},
                          {U"ч", 0, "а"},
                      });
}

// An empty part, as between two adjacent spaces, stays empty and no table is consulted.
std::string Inflect(std::string_view w, std::string (*rule)(std::string_view))
{
    return w.empty() ? std::string() : rule(w);
}

}  // namespace

std::string FIOToAccusative(std::string_view fio)
{
    // Split at the first space, then the rest at its first space; the third
    // part keeps any further spaces as they are.
    const auto space1 = fio.find(' ');
    // A name with no space is treated as a surname only.
    if (space1 == std::string_view::npos)
        return Inflect(fio, SurnameAccusative);

    std::string out = Inflect(fio.substr(0, space1), SurnameAccusative);
    const std::string_view rest = fio.substr(space1 + 1);
    const auto space2 = rest.find(' ');
    out += ' ';
    // With only two parts, substr(0, npos) is the whole rest. With more than two, the patronymic
    // part keeps any further spaces, and only its very end is inflected.
    out += Inflect(rest.substr(0, space2), FirstNameAccusative);
    if (space2 != std::string_view::npos) {
        out += ' ';
        out += Inflect(rest.substr(space2 + 1), PatronymicAccusative);
    }
    return out;
}

std::string BirthdayDateText(int day, int month, std::string_view separator)
{
    // Sixteen bytes hold any int printed with %02d. For example, day 5, month 3 and separator "."
    // give "05.03".
    std::array<char, 16> dd{}, mm{};
    std::snprintf(dd.data(), dd.size(), "%02d", day);
    std::snprintf(mm.data(), mm.size(), "%02d", month);
    std::string out(dd.data());
    out += separator;
    out += mm.data();
    return out;
}

int GreetedAge(const Date& today, int days, int birthYear)
{
    // The age is counted for the day the greeting is about, not for today. For example, if today
    // is December 30, 2023 and days is 3, the greeted day is January 2, 2024, and someone born in
    // 1990 is greeted for 34.
    const std::int64_t greeted =
        static_cast<std::int64_t>(DayNumber(static_cast<std::uint16_t>(today.Year),
                                            static_cast<std::uint16_t>(today.Month),
                                            static_cast<std::uint16_t>(today.Day))) +
        days;
    return YearOfDayNumber(greeted) - birthYear;
}

std::string GreetingOccasion(int age)
{
    // A greeted year equal to the birth year gives the plain birthday wording instead of a year
    // count.
    if (age == 0)
        return "Днем рождения ";
    return std::to_string(age) + "-летием";
}

std::string GreetingSentence(int days, std::string_view dateText, int age,
                             std::string_view accusativeName)
{
    const std::string occasion = GreetingOccasion(age);
    std::string out;
    if (days == 0) {
        out = "Сегодня поздравляем ";
        out += accusativeName;
        out += " с ";
        out += occasion;
        out += '!';
        return out;
    }
    // Counts 1 and 2 have words of their own. Counts 3 and 4 take "дня" after the number.
    switch (days) {
    case 1: out = "Завтра ["; break;
    case 2: out = "Послезавтра ["; break;
    case 3:
    case 4: out = "Через " + std::to_string(days) + " дня ["; break;
    default:
        // Every count from 5 on, 21 to 24 included, takes "дней".
        out = "Через " + std::to_string(days) + " дней [";
        break;
    }
    out += dateText;
    out += "] ";
    out += accusativeName;
    out += " поздравляем с ";
    out += occasion;
    out += '!';
    return out;
}

std::string GreetingForEntry(const Date& today, int days, std::string_view fio,
                             const Date& birthday, std::string_view dateSeparator)
{
    return GreetingSentence(days,
                            BirthdayDateText(birthday.Day, birthday.Month, dateSeparator),
                            GreetedAge(today, days, birthday.Year),
                            FIOToAccusative(fio));
}

const std::array<const char*, 12> MonthNames = {
    "января",
    "февраля",
    "марта",
    "апреля",
    "мая",
    "июня",
    "июля",
    "августа",
    "сентября",
    "октября",
    "ноября",
    "декабря",
};

std::string BirthdayText(const Date& date)
{
    // A month outside 1 to 12 prints an empty name instead of reading past the table.
    const char* month = date.Month >= 1 && date.Month <= 12 ? MonthNames[date.Month - 1] : "";
    return std::to_string(date.Day) + "   " + month + "   " + std::to_string(date.Year) + " г.";
}

}  // namespace kestovar
