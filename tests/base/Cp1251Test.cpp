#include "base/Cp1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

using namespace kestovar;

namespace {

// The system's own cp1251 table, as an outside reference.
std::optional<char16_t> IconvDecode(unsigned char byte)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inp = in;
    char* outp = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    const std::size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1) || outLeft != 2)
        return std::nullopt;
    return static_cast<char16_t>(out[0] | (out[1] << 8));
}

}  // namespace

TEST(Cp1251, TableAgreesWithTheSystemConverter)
{
    const iconv_t probe = iconv_open("UTF-16LE", "CP1251");
    if (probe == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "the system has no CP1251 converter";
    iconv_close(probe);
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98)
            continue;
        SCOPED_TRACE(b);
        const auto expected = IconvDecode(static_cast<unsigned char>(b));
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(static_cast<int>(Cp1251ToUnicode(static_cast<unsigned char>(b))),
                  static_cast<int>(*expected));
    }
}

TEST(Cp1251, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        EXPECT_EQ(UnicodeToCp1251(Cp1251ToUnicode(static_cast<unsigned char>(b))),
                  static_cast<unsigned char>(b));
    }
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
    EXPECT_EQ(Utf16ToCp1251(Cp1251ToUtf16(all)), all);

    // The byte without a character keeps itself through a control character.
    EXPECT_EQ(Cp1251ToUnicode(0x98), u'\u0098');
    EXPECT_FALSE(UnicodeToCp1251(U'\uFFFD').has_value());
}

TEST(Cp1251, KnownTexts)
{
    struct Case {
        const char* utf8;
        const char* bytes;
    } cases[] = {
        {"Иванов Пётр", "\xC8\xE2\xE0\xED\xEE\xE2 \xCF\xB8\xF2\xF0"},
        {"ЁЖИК ёжик", "\xA8\xC6\xC8\xCA \xB8\xE6\xE8\xEA"},
        {"№ 5 — «да» €", "\xB9 5 \x97 \xAB\xE4\xE0\xBB \x88"},
        {"Ґ ґ Ў ў Ї ї Є є І і", "\xA5 \xB4 \xA1 \xA2 \xAF \xBF \xAA \xBA \xB2 \xB3"},
        {"", ""},
        // Runs of ASCII that the conversion takes eight bytes at a time,
        // before, between and after signs of two and three bytes in UTF-8.
        {"abcdefgh€ijklmnopqrstuvw—ёxyz12345678№",
         "abcdefgh\x88ijklmnopqrstuvw\x97\xB8xyz12345678\xB9"},
        {"Ёabcdefgh€",
         "\xA8"
         "abcdefgh\x88"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToCp1251(c.utf8), std::string(c.bytes));
        EXPECT_EQ(Cp1251ToUtf8(c.bytes), c.utf8);
        // Appended after what the string holds, which stays.
        std::string out = "Ж";
        AppendCp1251AsUtf8(out, c.bytes);
        EXPECT_EQ(out, std::string("Ж") + c.utf8);
    }
    EXPECT_EQ(Cp1251ToUtf16("\xC8\xB8z"), u"Иёz");
    EXPECT_EQ(Utf16ToCp1251(u"Иёz"), std::string("\xC8\xB8z"));
}

TEST(Cp1251, TextsThatCannotBeStoredAreRefused)
{
    const char* utf8[] = {
        "Müller",  // ü is not in cp1251
        "日本",
        "😀",                 // outside the basic plane
        "\xC0\x80",          // overlong zero
        "\xD0",              // cut off in the middle of a character
        "\x80",              // a continuation byte alone
        "\xED\xA0\x80",      // a surrogate written as UTF-8
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xEF\xBF\xBD",      // U+FFFD
    };
    for (const char* text : utf8) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Utf8ToCp1251(std::string("ok ") + text).has_value());
    }
    const std::u16string utf16[] = {
        u"Müller", u"😀", std::u16string(1, char16_t(0xD83D)), std::u16string(1, char16_t(0xDE00))};
    for (const auto& text : utf16)
        EXPECT_FALSE(Utf16ToCp1251(u"ok " + text).has_value());
}

TEST(Cp1251, UpperCaseMapsLatinCyrillicAndYoOnly)
{
    struct Case {
        unsigned char in, out;
    } cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'`', '`'},
        {'{', '{'},   {'5', '5'},   {' ', ' '},   {0xE0, 0xC0},  // а -> А
        {0xFF, 0xDF},                                            // я -> Я
        {0xC0, 0xC0}, {0xDF, 0xDF}, {0xB8, 0xA8},                // ё -> Ё
        {0xA8, 0xA8}, {0xB3, 0xB3},                              // і stays
        {0xBF, 0xBF},                                            // ї stays
        {0xBA, 0xBA},                                            // є stays
        {0xA2, 0xA2},                                            // ў stays
        {0xB4, 0xB4},                                            // ґ stays
        {0x9A, 0x9A},                                            // љ stays
        {0x98, 0x98}, {0x00, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.in));
        EXPECT_EQ(UpperCase1251(c.in), c.out);
    }
    EXPECT_EQ(UpperCase1251(std::string_view("\xE8\xE2\xE0\xED \xB8\xE6 ivan \xBF", 14)),
              std::string("\xC8\xC2\xC0\xCD \xA8\xC6 IVAN \xBF", 14));
    EXPECT_EQ(UpperCase1251(std::string_view()), "");
}
