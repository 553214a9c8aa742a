/*
 * Gregorian calendar arithmetic, today's local date from a clock that tests may replace, and the
 * short date patterns of the settings file. The clock lives in a function-local static that
 * SetClock overwrites and LocalToday reads, using the system clock while it is empty. Tokenize
 * turns a pattern into merged literal runs and number fields, and ParseShortDate and
 * FormatShortDate both walk that token list. SystemShortDateFormat keeps the locale's pattern only
 * when today formats, fits cp1251 where needed and parses back to today.
 */
#include "base/Dates.h"

#include "base/Cp1251.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <langinfo.h>

namespace kestovar {

// ---- Calendar ------------------------------------------------------------------

bool IsLeapYear(int year)
{
    // Every fourth year is leap, except centuries not divisible by 400: 1900 is common, 2000 is
    // leap.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

std::int32_t DayNumber(std::uint16_t year, std::uint16_t month, std::uint16_t day)
{
    // Counting the year from March puts the leap day at its very end.
    std::uint16_t y = year;
    std::int32_t m = month;
    // January and February become months 10 and 11 of the previous year, and March to December
    // become 0 to 9. Then (153 * m + 2) / 5 gives the days from 1 March to the start of month m:
    // April (m = 1) gives 31.
    if (m == 1 || m == 2) {
        m += 9;
        y = static_cast<std::uint16_t>(y - 1);  // year 0 wraps as a 16-bit number
    } else {
        m -= 3;
    }
    const std::int32_t c = y / 100;
    const std::int32_t ya = y % 100;
    // For 1 March 2000, c = 20, ya = 0 and m = 0 give 730485 + 0 + 0 + 1 + 1721119 = 2451605. For
    // 1 January 2000 the sum is 2451545, sixty days earlier.
    return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + day + 1721119;
}

// ---- Today ---------------------------------------------------------------------

namespace {

Clock& TheClock()
{
    // Constructed on first use and empty until SetClock stores one; the empty state means the
    // system clock.
    static Clock clock;
    return clock;
}

}  // namespace

void SetClock(Clock clock)
{
    TheClock() = std::move(clock);
}

Date LocalToday()
{
    const Clock& clock = TheClock();
    return LocalDateOf(clock ? clock() : std::chrono::system_clock::now());
}

Date LocalDateOf(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::chrono::system_clock::time_point LocalNoon(const Date& date)
{
    std::tm local{};
    local.tm_year = date.Year - 1900;
    local.tm_mon = date.Month - 1;
    local.tm_mday = date.Day;
    local.tm_hour = 12;
    // A negative tm_isdst lets mktime work out whether summer time applies on that date.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// ---- Short date patterns -----------------------------------------------------

namespace {

enum class Tok { Literal, Day, Day2, Month, Month2, Year2, Year4 };

struct Token {
    Tok kind;
    std::string text;  // for literals
};

std::optional<std::vector<Token>> Tokenize(std::string_view format)
{
    std::vector<Token> tokens;
    // Adjacent literal characters merge into one token, so parsing compares a whole run of
    // separator text at once.
    auto literal = [&tokens](std::string_view s) {
        if (tokens.empty() || tokens.back().kind != Tok::Literal)
            tokens.push_back({Tok::Literal, {}});
        tokens.back().text.append(s);
    };
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c == '\'') {
            // Outside quoted text, two quotes stand for one quote.
            if (i + 1 < format.size() && format[i + 1] == '\'') {
                literal("'");
                i += 2;
                continue;
            }
            // Inside quotes every character is literal, pattern letters too, and '' adds a quote
            // without ending the text.
            std::size_t j = i + 1;
            std::string text;
            while (j < format.size()) {
                if (format[j] == '\'') {
                    if (j + 1 < format.size() && format[j + 1] == '\'') {
                        text += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += format[j++];
            }
            literal(text);
            i = j + 1;  // past the closing quote; an unclosed one runs to the end
            continue;
        }
        if (c == 'd' || c == 'M' || c == 'y') {
            // The whole run of one letter decides the field: "ddd" or "yyy" makes the format
            // unsupported and gives nothing.
            std::size_t run = 1;
            while (i + run < format.size() && format[i + run] == c)
                ++run;
            i += run;
            if (c == 'd' && run <= 2)
                tokens.push_back({run == 1 ? Tok::Day : Tok::Day2, {}});
            else if (c == 'M' && run <= 2)
                tokens.push_back({run == 1 ? Tok::Month : Tok::Month2, {}});
            else if (c == 'y' && (run == 2 || run == 4))
                tokens.push_back({run == 2 ? Tok::Year2 : Tok::Year4, {}});
            else
                return std::nullopt;
            continue;
        }
        literal(format.substr(i, 1));
        ++i;
    }
    return tokens;
}

std::string Padded(int value, int width)
{
    // Only widens: Padded(7, 2) is "07", while Padded(2026, 2) stays "2026".
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// Whether one UTF-8 character is white space: the ASCII blanks and the
// Unicode space, line and paragraph separators.
bool IsSpace(std::string_view ch)
{
    char32_t cp = static_cast<unsigned char>(ch[0]);
    // The lead byte keeps its low 7 - size bits, and each further byte adds six: C2 A0 gives 2,
    // then (2 << 6) | 0x20 = 0xA0, the no-break space.
    if (ch.size() > 1) {
        cp &= 0xFFu >> (ch.size() + 1);
        for (std::size_t k = 1; k < ch.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3Fu);
    }
    return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

int WidenYear(int shortYear, int thisYear)
{
    const int low = thisYear - 50;
    // Rounds low down to its century, adds the short year, and moves up a century when the result
    // falls below low. With thisYear 2026, low is 1976: 30 gives 1930 and then 2030, while 80
    // gives 1980 and stays.
    int year = low - low % 100 + shortYear;
    if (year < low)
        year += 100;
    return year;
}

std::optional<Date> ParseShortDate(std::string_view text, std::string_view format, int thisYear)
{
    const auto tokens = Tokenize(format);
    if (!tokens)
        return std::nullopt;
    // -1 marks a field the format never read; IsValidDate then refuses it.
    int day = -1, month = -1, year = -1;
    std::size_t pos = 0;
    // Reads up to maxDigits digits at pos and reports their count in digits, so d and dd both
    // accept one or two digits.
    auto number = [&](std::size_t maxDigits, std::size_t& digits) {
        int value = 0;
        digits = 0;
        while (digits < maxDigits && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++digits;
        }
        return value;
    };
    for (const Token& token : *tokens) {
        std::size_t digits = 0;
        switch (token.kind) {
        case Tok::Literal:
            if (text.substr(pos, token.text.size()) != token.text)
                return std::nullopt;
            pos += token.text.size();
            continue;
        case Tok::Day:
        case Tok::Day2: day = number(2, digits); break;
        case Tok::Month:
        case Tok::Month2: month = number(2, digits); break;
        case Tok::Year2:
        case Tok::Year4:
            // Only a year of one or two digits is widened: "0099" means year 99, while "5.3.01"
            // with thisYear 2026 means 2001.
            year = number(4, digits);
            if (digits > 0 && digits <= 2)
                year = WidenYear(year, thisYear);
            break;
        }
        // Literal tokens skip this check by their continue; a number field with no digits fails
        // the whole parse.
        if (digits == 0)
            return std::nullopt;
    }
    if (pos != text.size() || !IsValidDate(year, month, day))
        return std::nullopt;
    return Date{year, month, day};
}

std::optional<std::string> FormatShortDate(const Date& date, std::string_view format)
{
    const auto tokens = Tokenize(format);
    if (!tokens)
        return std::nullopt;
    std::string out;
    for (const Token& token : *tokens) {
        switch (token.kind) {
        case Tok::Literal: out += token.text; break;
        case Tok::Day: out += std::to_string(date.Day); break;
        case Tok::Day2: out += Padded(date.Day, 2); break;
        case Tok::Month: out += std::to_string(date.Month); break;
        case Tok::Month2: out += Padded(date.Month, 2); break;
        // Only the last two digits are written, so 2005 gives "05"; Year4 pads year 99 to "0099".
        case Tok::Year2: out += Padded(date.Year % 100, 2); break;
        case Tok::Year4: out += Padded(date.Year, 4); break;
        }
    }
    return out;
}

std::optional<std::string> ShortDateFormatFromStrftime(std::string_view format)
{
    std::string out;
    std::string literal;
    // Literal text that holds pattern letters or quotes goes in quotes, with
    // its quotes doubled. A quote at its very start stands outside the quotes
    // as two quotes: after an opening quote it would read as a quoted quote.
    const auto flushLiteral = [&] {
        std::string_view rest = literal;
        while (!rest.empty() && rest.front() == '\'') {
            out += "''";
            rest.remove_prefix(1);
        }
        // Text with none of d, M, y or a quote goes out bare, so "." stays "."; a literal such as
        // " de " is quoted as "' de '".
        if (rest.find_first_of("dMy'") == std::string_view::npos) {
            out += rest;
        } else {
            out += '\'';
            for (const char c : rest) {
                if (c == '\'')
                    out += '\'';
                out += c;
            }
            out += '\'';
        }
        literal.clear();
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal += format[i];
            continue;
        }
        // glibc's flags and field width, then the E and O modifiers.
        constexpr std::string_view kFlags = "_-0^#";
        // Only the '-' flag changes the result, dropping padding so that %-d becomes d; the other
        // flags and any width are skipped.
        bool unpadded = false;
        for (++i; i < format.size() && kFlags.find(format[i]) != std::string_view::npos; ++i)
            unpadded = unpadded || format[i] == '-';
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            ++i;
        if (i < format.size() && (format[i] == 'E' || format[i] == 'O'))
            ++i;
        if (i >= format.size())
            return std::nullopt;
        const char* pattern = nullptr;
        switch (format[i]) {
        case '%': literal += '%'; continue;
        case 'd': pattern = unpadded ? "d" : "dd"; break;
        // %e pads the day with a space, which a pattern cannot express, so it becomes the unpadded
        // d.
        case 'e': pattern = "d"; break;
        case 'm': pattern = unpadded ? "M" : "MM"; break;
        case 'y': pattern = "yy"; break;
        case 'Y': pattern = "yyyy"; break;
        // %D and %F are strftime's shorthands for %m/%d/%y and %Y-%m-%d.
        case 'D': pattern = "MM/dd/yy"; break;
        case 'F': pattern = "yyyy-MM-dd"; break;
        default: return std::nullopt;
        }
        flushLiteral();
        out += pattern;
    }
    flushLiteral();
    return out;
}

std::string SystemShortDateFormat(const Date& today)
{
    constexpr const char* kFallback = "dd.MM.yyyy";
    // D_FMT is the date format of the current LC_TIME locale.
    const auto pattern = ShortDateFormatFromStrftime(::nl_langinfo(D_FMT));
    if (!pattern)
        return kFallback;
    // The date must survive the settings file (cp1251) and read back as the
    // same date; a locale text in another code set cannot be trusted to.
    const auto text = FormatShortDate(today, *pattern);
    const bool ascii = std::all_of(pattern->begin(), pattern->end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    // The codeset and cp1251 checks apply only when the pattern holds bytes outside ASCII. Every
    // pattern must also format today and parse it back unchanged.
    if (!text ||
        (!ascii && (std::strcmp(::nl_langinfo(CODESET), "UTF-8") != 0 || !Utf8ToCp1251(*text))) ||
        ParseShortDate(*text, *pattern, today.Year) != std::optional<Date>(today))
        return kFallback;
    return *pattern;
}

std::string DateSeparatorOf(std::string_view format)
{
    std::size_t i = 0;
    while (i < format.size()) {
        const auto lead = static_cast<unsigned char>(format[i]);
        // The character's length comes from its lead byte: below 0x80 it is one byte, from 0xE0
        // three, from 0xF0 four, and otherwise two.
        const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const std::string_view ch = format.substr(i, len);
        i += len;
        // ASCII letters and quotes are skipped, so "yyyy-MM-dd" gives "-" and "dd.MM.yyyy" gives
        // ".".
        if ((lead >= 'A' && lead <= 'Z') || (lead >= 'a' && lead <= 'z') || lead == '\'')
            continue;
        return IsSpace(ch) ? "." : std::string(ch);
    }
    return ".";
}

}  // namespace kestovar
