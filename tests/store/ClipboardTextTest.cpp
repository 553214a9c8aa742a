// The whole-entry clipboard text, byte for byte.

#include "store/ClipboardText.h"

#include <gtest/gtest.h>

#include <string>

using kestovar::EntryClipboardText;
using kestovar::PanelTexts;

namespace {

// Only FIO and Phone2 are set, and the birthday text sits on a black panel. The expected strings
// show that this date is dropped from both forms, and that Phone2 stays bare when Phone1 is empty.
PanelTexts NameAndSecondNumber()
{
    PanelTexts p;
    p.FIO = "Иванов Пётр";
    p.Phone2 = "8-916-123-45-67";
    // An entry without a birthday: the panel is black and shows a date.
    p.Birthday = "1   января   1970 г.";
    p.BirthdaySilver = false;
    return p;
}

// Sets every field with BirthdaySilver true, so the birthday is copied. The expected text puts it
// after Adress and before Job, which is not the order of the struct's fields.
PanelTexts Everything()
{
    PanelTexts p;
    p.FIO = "Иванов Пётр";
    p.Phone1 = "111";
    p.Phone2 = "222";
    p.Phone3 = "333";
    p.Adress = "Москва";
    p.Job = "инженер";
    p.Email = "ivanov@example.org";
    p.URL = "example.org/ivanov";
    p.Pager = "444";
    p.Nik = "Ваня";
    p.Birthday = "5   марта   1970 г.";
    p.BirthdaySilver = true;
    return p;
}

// Each panel carries two expectations: plain is the result with the second argument false (no
// labels), and prefixed is the result with it true.
struct Case {
    const char* what;
    PanelTexts panel;
    std::string plain;
    std::string prefixed;
};

TEST(EntryClipboardText, LinesInPanelOrder)
{
    PanelTexts noFirstNumber;
    noFirstNumber.Phone2 = "222";
    noFirstNumber.Phone3 = "333";
    noFirstNumber.Nik = "Ваня";
    // A silver panel with an empty Birthday: the expected text has no birthday line, so an empty
    // field gives no line even on a silver panel.
    noFirstNumber.BirthdaySilver = true;

    PanelTexts silverEmpty;  // the panel at start, before any entry is shown
    silverEmpty.BirthdaySilver = true;

    PanelTexts onlyBirthday;
    onlyBirthday.Birthday = "29   февраля   2000 г.";
    onlyBirthday.BirthdaySilver = true;

    const Case cases[] = {
        {"a name and the second number; no birthday on a black panel",
         NameAndSecondNumber(),
         "Иванов Пётр\r\n8-916-123-45-67\r\n",
         "Ф.И.О:Иванов Пётр\r\n8-916-123-45-67\r\n"},
        {"every field; the birthday between the address and the position",
         Everything(),
         "Иванов Пётр\r\n111\r\n222\r\n333\r\nМосква\r\n5   марта   1970 г.\r\nинженер\r\n"
         "ivanov@example.org\r\nexample.org/ivanov\r\n444\r\nВаня\r\n",
         "Ф.И.О:Иванов Пётр\r\nТелефон(ы):111\r\n222\r\n333\r\nАдрес:Москва\r\n"
         "День рождения:5   марта   1970 г.\r\nДолжность:инженер\r\nE-mail:ivanov@example.org\r\n"
         "URL:example.org/ivanov\r\nПейджер:444\r\nНик(и):Ваня\r\n"},
        {"the other numbers stay bare when the first is empty",
         noFirstNumber,
         "222\r\n333\r\nВаня\r\n",
         "222\r\n333\r\nНик(и):Ваня\r\n"},
        {"a silver panel alone",
         onlyBirthday,
         "29   февраля   2000 г.\r\n",
         "День рождения:29   февраля   2000 г.\r\n"},
        {"the silver, empty panel of the start", silverEmpty, "", ""},
        {"nothing at all", PanelTexts{}, "", ""},
    };
    // SCOPED_TRACE adds the case's description to any failure reported inside this loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(EntryClipboardText(c.panel, false), c.plain);
        EXPECT_EQ(EntryClipboardText(c.panel, true), c.prefixed);
    }
}

TEST(EntryClipboardText, PrefixBytesAndLineEnds)
{
    // The 11 bytes checked are the six characters of the label (nine bytes, since the three
    // Cyrillic letters take two bytes each), then the two bytes of the name's first letter.
    const std::string text = EntryClipboardText(NameAndSecondNumber(), true);
    // "Ф.И.О:" in UTF-8, then the name at once: no separator.
    EXPECT_EQ(text.substr(0, 11), "\xD0\xA4.\xD0\x98.\xD0\x9E:\xD0\x98");
    // Every line, the last too, ends in CR LF; no bare LF anywhere.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Each LF must have a CR just before it. The i > 0 test keeps text[i - 1] in range, and
    // streaming i reports the offending offset.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << i;
        }
    }
}

}  // namespace
