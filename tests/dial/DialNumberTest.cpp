// What a telephone number becomes on its way to the line: the characters
// kept from a list row, and whether a typed number may be dialled.

#include "dial/DialNumber.h"

#include <gtest/gtest.h>

#include <string>

using kestovar::CheckPhone;
using kestovar::KeepDialChars;
using kestovar::PhoneVerdict;

namespace {

std::string Utf8(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

TEST(DialNumberTest, KeptCharactersAndVerdicts)
{
    const std::u16string thirty(30, u'7');
    const struct Case {
        std::u16string text;
        std::u16string kept;   // what a click on a list row with the text gives
        PhoneVerdict verdict;  // the text typed into the number box
    } cases[] = {
        {u"(495) 123-45-67", u"4951234567", PhoneVerdict::BadChars},
        {u"4951234567", u"4951234567", PhoneVerdict::Ok},
        // A "+" before the first digit makes the number international and stays.
        {u"+7 912 000", u"+7912000", PhoneVerdict::BadChars},
        {u"+7912000", u"+7912000", PhoneVerdict::Ok},
        {u"+8,800", u"+8,800", PhoneVerdict::Ok},
        {u" (+7) 495", u"+7495", PhoneVerdict::BadChars},
        {u"8 (+495) 1", u"84951", PhoneVerdict::BadChars},  // a "+" after a digit goes
        {u"7+912", u"7912", PhoneVerdict::BadChars},
        {u"++7", u"+7", PhoneVerdict::BadChars},
        {u"+", u"+", PhoneVerdict::Empty},  // nothing to dial
        {u"+ доб.", u"+", PhoneVerdict::BadChars},
        {u"8-800", u"8800", PhoneVerdict::BadChars},
        {u"123,45", u"123,45", PhoneVerdict::Ok},  // a comma is a pause on the line
        {u",,", u",,", PhoneVerdict::Ok},
        {u"доб. 12", u"12", PhoneVerdict::BadChars},
        {u"abc", u"", PhoneVerdict::BadChars},
        {u"нет", u"", PhoneVerdict::BadChars},
        {u"12 ", u"12", PhoneVerdict::BadChars},
        {u"١٢", u"", PhoneVerdict::BadChars},  // digits of another script
        {u"", u"", PhoneVerdict::Empty},
        {thirty, thirty, PhoneVerdict::Ok},
        {thirty + u"7", thirty + u"7", PhoneVerdict::TooLong},
        {u"+" + thirty, u"+" + thirty, PhoneVerdict::Ok},  // the "+" is not counted
        {u"+" + thirty + u"7", u"+" + thirty + u"7", PhoneVerdict::TooLong},
        {u"(" + thirty + u"7)", thirty + u"7", PhoneVerdict::BadChars},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(KeepDialChars(c.text), c.kept);
        EXPECT_EQ(CheckPhone(c.text), c.verdict);
    }
}

}  // namespace
