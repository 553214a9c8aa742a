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
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept), IsDialChar);
    return kept;
}

PhoneVerdict CheckPhone(std::u16string_view number)
{
    if (number.empty())
        return PhoneVerdict::Empty;
    if (!std::all_of(number.begin(), number.end(), IsDialChar))
        return PhoneVerdict::BadChars;
    if (number.size() > kMaxDialChars)
        return PhoneVerdict::TooLong;
    return PhoneVerdict::Ok;
}

}  // namespace kestovar
