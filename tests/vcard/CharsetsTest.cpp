// The reader on the text encodings of real files: a CHARSET of each family
// iconv reads, one it does not know or that does not fit the bytes, 8-bit
// text without one (the card's guess), and files in UTF-16 or UTF-32.

#include "WideText.h"

#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestovar::vcard;
using vcardtest::Wide;

namespace {

// A file of one card holding the property line given, after VERSION.
Card OneCard(const std::string& line, const std::string& more = "")
{
    const File f = Read("BEGIN:VCARD\r\nVERSION:2.1\r\n" + line + "\r\n" + more + "END:VCARD\r\n");
    EXPECT_EQ(f.error, "");
    EXPECT_EQ(f.cards.size(), 1u);
    return f.cards.empty() ? Card() : f.cards[0];
}

std::string NoteText(const Card& card)
{
    std::string out;
    for (const CardNote& note : card.notes)
        out += std::to_string(note.line) + ": " + note.text + "\n";
    return out;
}

}  // namespace

TEST(VCardCharsets, DeclaredCharsetsAreReadThroughIconv)
{
    struct Case {
        const char* line;
        const char* value;
    };
    const Case cases[] = {
        {"N;CHARSET=KOI8-R:\xE9\xD7\xC1\xCE\xCF\xD7;\xF0\xA3\xD4\xD2;;;", "Иванов;Пётр;;;"},
        {"N;CHARSET=koi8-r;ENCODING=QUOTED-PRINTABLE:=E9=D7=C1=CE=CF=D7;=F0=A3=D4=D2;;;",
         "Иванов;Пётр;;;"},
        // KOI8-U's own letters, where KOI8-R has box lines.
        {"N;CHARSET=KOI8-U:\xB7\xD6\xC1\xCB;\xBD\xC1\xD7\xC1", "Їжак;Ґава"},
        {"N;CHARSET=windows-1250:\xA3\xF3"
         "d\x9F;Dvo\xF8\xE1k",
         "Łódź;Dvořák"},
        {"N;CHARSET=Windows-1252:N\xFC\xDF"
         "lebaum;J\xFC"
         "rgen",
         "Nüßlebaum;Jürgen"},
        {"N;CHARSET=ISO-8859-7:\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2", "Παπαδόπουλος"},
        {"N;CHARSET=ISO-8859-5:\xB8\xD2\xD0\xDD\xDE\xD2", "Иванов"},
        // The second byte of ソ is 0x5C, and a backslash escape stays one.
        {"N;CHARSET=SHIFT_JIS:\x83\x5C\x93"
         "c;\x91\xBE\x98Y\\;x",
         "ソ田;太郎\\;x"},
        {"N;CHARSET=windows-1251:\xD1\xEE\xEA\xEE\xEB\xEE\xE2", "Соколов"},
        // UTF-7 is 7-bit text that still needs converting.
        {"NOTE;CHARSET=UTF-7:+BBgEMgQwBD0EPgQy-", "Иванов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Card card = OneCard(c.line);
        ASSERT_EQ(card.properties.size(), 2u);
        EXPECT_EQ(card.properties[1].value, c.value);
        EXPECT_EQ(NoteText(card), "");
    }
}

TEST(VCardCharsets, UnknownOrWrongCharsetsAreNotedAndTheirTextGuessed)
{
    // A charset iconv does not know, one that the bytes are not text in,
    // and UTF-8 claimed for windows-1251 bytes: each noted on its line, its
    // text read as the card's bytes fit best. ASCII needs no charset.
    const Card card = OneCard("N;CHARSET=X-KLINGON:\xE9\xD7\xC1\xCE\xCF\xD7;\xF0\xA3\xD4\xD2",
                              "ORG;CHARSET=ISO-2022-JP:\xF2\xC1\xC2\xCF\xD4\xC1\r\n"
                              "NOTE;CHARSET=X-KLINGON:plain\r\n");
    EXPECT_EQ(card.properties[1].value, "Иванов;Пётр");
    EXPECT_EQ(card.properties[2].value, "Работа");
    EXPECT_EQ(card.properties[3].value, "plain");
    EXPECT_EQ(NoteText(card),
              "3: неизвестная кодировка «X-KLINGON»; прочитан как KOI8-R (догадка)\n"
              "4: текст не в кодировке «ISO-2022-JP»; прочитан как KOI8-R (догадка)\n");

    const Card utf8 =
        OneCard("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D1=EE=EA=EE=EB=EE=E2;=C8=E3=EE=F0=FC");
    EXPECT_EQ(utf8.properties[1].value, "Соколов;Игорь");
    EXPECT_EQ(NoteText(utf8),
              "3: текст не в кодировке «UTF-8»; прочитан как windows-1251 (догадка)\n");
}

TEST(VCardCharsets, EightBitTextWithoutACharsetIsGuessedForTheWholeCard)
{
    struct Case {
        const char* name;  // bytes of N
        const char* org;   // bytes of ORG
        const char* value;
        const char* guess;  // "" for UTF-8
    };
    const Case cases[] = {
        {"\xD1\xEE\xEA\xEE\xEB\xEE\xE2;\xC8\xE3\xEE\xF0\xFC", "", "Соколов;Игорь", "windows-1251"},
        {"\xA8\xEB\xEA\xE8\xED\xE0", "", "Ёлкина", "windows-1251"},
        {"\xCE\xCE\xCE \xD0\xCE\xCC\xC0\xD8\xCA\xC0", "", "ООО РОМАШКА", "windows-1251"},
        {"\xE9\xD7\xC1\xCE\xCF\xD7;\xF0\xA3\xD4\xD2;\xF3\xC5\xD2\xC7\xC5\xC5\xD7\xC9\xDE",
         "",
         "Иванов;Пётр;Сергеевич",
         "KOI8-R"},
        {"\xEB\xD5\xDA\xD8\xCD\xC9\xCE\xC1;\xE5\xCC\xC5\xCE\xC1", "", "Кузьмина;Елена", "KOI8-R"},
        // Capitals only: the letters' frequency decides.
        {"\xE9\xF7\xE1\xEE\xEF\xF7;\xF0\xB3\xF4\xF2", "", "ИВАНОВ;ПЁТР", "KOI8-R"},
        // One short word, weighed together with the rest of the card.
        {"\xEF\xCC\xD1", "\xF2\xCF\xC7\xC1 \xC9 \xCB\xCF\xD0\xD9\xD4\xC1", "Оля", "KOI8-R"},
        {"M\xFC"
         "ller;Zo\xEB",
         "",
         "Müller;Zoë",
         "windows-1252"},
        {"N\xFC\xDF"
         "lebaum",
         "Caf\xE9 \x93Zum L\xF6wen\x94 \x96 5 \x80",
         "Nüßlebaum",
         "windows-1252"},
        {"Пётр;Zoë", "", "Пётр;Zoë", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Card card =
            OneCard(std::string("N:") + c.name, *c.org ? std::string("ORG:") + c.org + "\r\n" : "");
        EXPECT_EQ(card.properties[1].value, c.value);
        EXPECT_EQ(NoteText(card),
                  *c.guess ? std::string("0: кодировка не указана; текст прочитан как ") + c.guess +
                                 " (догадка)\n"
                           : "");
    }
    // A UTF-8 value keeps its text when another of the card is guessed.
    const Card mixed = OneCard("N:Пётр", "ORG:\xD1\xEE\xEA\xEE\xEB\r\n");
    EXPECT_EQ(mixed.properties[1].value, "Пётр");
    EXPECT_EQ(mixed.properties[2].value, "Сокол");
    ASSERT_EQ(mixed.notes.size(), 1u);

    // Each card is guessed by itself: KOI8-R, then windows-1251, then UTF-8.
    const File f = Read("BEGIN:VCARD\r\nN:\xEB\xD5\xDA\xD8\xCD\xC9\xCE\xC1\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nN:\xD1\xEE\xEA\xEE\xEB\xEE\xE2\r\nEND:VCARD\r\n"
                        "BEGIN:VCARD\r\nN:Пётр\r\nEND:VCARD\r\n");
    ASSERT_EQ(f.cards.size(), 3u);
    EXPECT_EQ(f.cards[0].properties[0].value, "Кузьмина");
    EXPECT_EQ(NoteText(f.cards[0]),
              "0: кодировка не указана; текст прочитан как KOI8-R (догадка)\n");
    EXPECT_EQ(f.cards[1].properties[0].value, "Соколов");
    EXPECT_EQ(NoteText(f.cards[1]),
              "0: кодировка не указана; текст прочитан как windows-1251 (догадка)\n");
    EXPECT_EQ(f.cards[2].properties[0].value, "Пётр");
    EXPECT_EQ(NoteText(f.cards[2]), "");
}

TEST(VCardCharsets, FilesInUtf16OrUtf32AreRead)
{
    // A charset named in such a file no longer holds: the text is Unicode.
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN;CHARSET=windows-1251:Иванов;Пётр 😀\r\n"
        "TEL:+7 916\r\nEND:VCARD\r\n";
    for (const int width : {2, 4}) {
        for (const bool bigEndian : {false, true}) {
            for (const bool mark : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << width << (bigEndian ? " BE" : " LE") << (mark ? " with mark" : ""));
                const File f = Read(Wide(text, width, bigEndian, mark));
                EXPECT_EQ(f.error, "");
                ASSERT_EQ(f.cards.size(), 1u);
                const Card& card = f.cards[0];
                EXPECT_EQ(card.error, "");
                ASSERT_EQ(card.properties.size(), 3u);
                EXPECT_EQ(card.properties[1].value, "Иванов;Пётр 😀");
                EXPECT_EQ(card.properties[1].line, 3);
                EXPECT_EQ(card.properties[2].value, "+7 916");
                EXPECT_EQ(NoteText(card), "");
            }
        }
    }
    // A broken UTF-16 file (a lone surrogate) is not read as one.
    EXPECT_NE(Read(Wide(text, 2, false, true) + std::string("\x00\xD8", 2)).error, "");
}
