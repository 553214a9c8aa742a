#pragma once
// The telephone number that the dial dialog hands to the line: which
// characters can be dialled, and whether a typed number may be dialled.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestovar {

// The most digits and commas a number for the line may have, not counting a
// leading "+". A longer number is refused rather than cut: a cut number calls
// somebody else.
inline constexpr std::size_t kMaxDialChars = 30;

// The digits and the comma (a pause on the line).
bool IsDialChar(char16_t c);

// The text with every character that cannot be dialled removed, the others
// in their order: "(495) 123-45-67" gives "4951234567". A "+" before the
// first digit is kept, since it makes the number international:
// "+7 (495) 123-45" gives "+749512345", not the national "749512345".
std::u16string KeepDialChars(std::u16string_view text);

enum class PhoneVerdict {
    Ok,
    Empty,     // nothing typed, or a "+" alone
    BadChars,  // a character other than a digit or a comma, or a "+" not first
    TooLong,   // more than kMaxDialChars digits and commas
};

// Whether the number box's text may be dialled as it stands: digits and
// commas, after a "+" or not.
PhoneVerdict CheckPhone(std::u16string_view number);

}  // namespace kestovar
