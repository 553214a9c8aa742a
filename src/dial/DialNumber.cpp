/*
 * Cuts text down to what the line can dial and judges a number before it is dialled. KeepDialChars
 * and CheckPhone both test characters with IsDialChar, so any text KeepDialChars returns passes
 * the character check, though it may still be Empty or TooLong.
 */
#include "dial/DialNumber.h"

#include <algorithm>

namespace kestovar {

bool IsDialChar(char16_t c)
{
    return (c >= u'0' && c <= u'9') || c == u',';
}

std::u16string KeepDialChars(std::u16string_view text)
{
    std::u16string kept;
    for (const char16_t c : text) {
        // A "+" is kept only while nothing has been kept yet: in " +7" it stays, and in "7+1" it
        // is dropped.
        if (IsDialChar(c) || (c == u'+' && kept.empty()))
            kept += c;
    }
    return kept;
}

PhoneVerdict CheckPhone(std::u16string_view number)
{
    // Only one leading "+" is removed, so "++7" leaves "+7" and is judged BadChars.
    const std::u16string_view digits =
        number.starts_with(u'+') ? number.substr(1) : std::u16string_view(number);
    if (digits.empty())
        return PhoneVerdict::Empty;
    if (!std::all_of(digits.begin(), digits.end(), IsDialChar))
        return PhoneVerdict::BadChars;
    // Length is checked last, so a long number that also has a letter is reported as BadChars.
    if (digits.size() > kMaxDialChars)
        return PhoneVerdict::TooLong;
    return PhoneVerdict::Ok;
}

}  // namespace kestovar
