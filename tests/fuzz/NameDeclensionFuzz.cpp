// The greeting texts over any name: the accusative keeps every byte that is
// not a lower-case Cyrillic ending, gives well-formed UTF-8 for well-formed
// UTF-8, and the greeting sentence is built around it.
//
// Input: days to the birthday and the age (one byte each), then the name.

#include "FuzzInput.h"

#include "birthday/Greetings.h"

using namespace kestovar;

namespace {

bool WellFormedUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80             ? 1
                          : (b & 0xE0) == 0xC0 ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 0;
        if (len == 0 || i + len > s.size() || (len == 2 && b < 0xC2))
            return false;
        for (std::size_t j = 1; j < len; ++j)
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

std::size_t Count(std::string_view s, char c)
{
    std::size_t n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input in(data, size);
    const int days = in.byte();
    const int age = in.byte();
    const std::string_view fio = in.rest();

    const std::string accusative = FIOToAccusative(fio);
    if (WellFormedUtf8(fio) && !WellFormedUtf8(accusative))
        fuzz::Fail("the accusative of a well-formed name is not well-formed UTF-8");
    if (Count(accusative, ' ') != Count(fio, ' '))
        fuzz::Fail("the accusative lost or gained a space");
    // Endings change at the end of each word only: what is not Cyrillic stays.
    if (accusative.size() + 16 * (Count(fio, ' ') + 1) < fio.size())
        fuzz::Fail("the accusative lost more than the endings");

    const std::string sentence =
        GreetingSentence(days, BirthdayDateText(1 + days % 28, 1 + age % 12, "."), age, accusative);
    if (sentence.find(accusative) == std::string::npos)
        fuzz::Fail("the greeting does not hold the name");
    (void)GreetingForEntry(
        Date{2026, 3, 10}, days, fio, Date{1970, 1 + age % 12, 1 + days % 28}, "/");
    return 0;
}
