// The UTF-8 check that decides how a card's text and a program folder's path
// are read: whole characters pass, cut or foreign bytes do not.

#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kestovar::IsUtf8;

TEST(Utf8Test, WholeCharactersPass)
{
    for (const std::string& s : {
             std::string(),
             std::string("plain ASCII, longer than eight bytes"),
             std::string("Иванов Иван"),
             std::string("sixteen ASCII bytes, then € and 𝄞"),
             std::string("\xC2\x80\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"),
         })
        EXPECT_TRUE(IsUtf8(s)) << s;
}

TEST(Utf8Test, CutOrForeignBytesFail)
{
    for (const std::string& s : {
             std::string("\xC8\xE2\xE0\xED\xEE\xE2"),  // cp1251 "Иванов"
             std::string("\x80"),                      // a lone continuation
             std::string("\xC0\xAF"),                  // an overlong lead
             std::string("\xF5\x80\x80\x80"),          // past U+10FFFF
             std::string("\xFF"),
             std::string("ASCII, then a cut one \xD0"),  // cut at the end
             std::string("ASCII, then a cut one \xE2\x82"),
             std::string("ASCII, then a cut one \xF0\x9D\x84"),
             std::string("\xD0"
                         "A and ASCII after it"),  // no continuation
             std::string("\xE2\x82"
                         "A and ASCII after it"),
         })
        EXPECT_FALSE(IsUtf8(s)) << s;
}

}  // namespace
