// What a card becomes as an entry, and how an entry is written as a card.

#include "vcard/VCardMapping.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace kestovar;
using namespace kestovar::vcard;

namespace {

// MapCard receives this as the current date, and a card without a usable birthday maps to it, so
// expected results never depend on the clock.
const Date kToday{2026, 12, 13};

// Wraps the properties in a 3.0 card, so each property string must end in its own \r\n. It then
// reads that card and maps its one card.
CardEntry MapText(const std::string& properties)
{
    const File f = Read("BEGIN:VCARD\r\nVERSION:3.0\r\n" + properties + "END:VCARD\r\n");
    EXPECT_EQ(f.cards.size(), 1u);
    // at(0) throws when nothing was read, and gtest reports that as a failure of the test; the
    // EXPECT_EQ above names the count.
    return MapCard(f.cards.at(0), kToday);
}

}  // namespace

TEST(VCardMapping, NameFromNOrElseFn)
{
    struct Case {
        const char* properties;
        const char* fio;
    };
    // N wins over FN whatever their order. Its parts go family, given, additional, with empty
    // parts skipped and the fourth part dropped. An N with every part empty falls back to FN,
    // whose escapes are undone, and an escaped semicolon stays inside its part.
    const Case cases[] = {
        {"N:Иванов;Иван;Иванович;г-н;\r\nFN:Иван Иванович Иванов\r\n", "Иванов Иван Иванович"},
        {"FN:Иван Иванов\r\nN:Иванов;;Иванович;;\r\n", "Иванов Иванович"},
        {"N:;;;;\r\nFN:Иван Иванов\r\n", "Иван Иванов"},
        {"FN:ООО \\\"Ромашка\\\"\\, склад\r\n", "ООО \"Ромашка\", склад"},
        {"N:Smith\\;Jones;John\r\n", "Smith;Jones John"},
        {"N:;;;;\r\nFN:\r\nTEL:1\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const CardEntry e = MapText(c.properties);
        EXPECT_EQ(e.rec.FIO, c.fio);
        // hasName is true exactly when some name came out, that is, when the expected FIO is
        // non-empty.
        EXPECT_EQ(e.hasName, *c.fio != '\0');
    }
}

TEST(VCardMapping, ACardWithoutANameKeepsWhatElseItHas)
{
    // An entry may have an empty name (the entry dialog allows it, and the
    // export writes N:;;;; and FN:). Such a card makes an entry, with a
    // note; only a card with nothing an entry holds is empty.
    struct Case {
        const char* properties;
        bool empty;
    };
    // Any one property an entry can hold makes a card non-empty: a telephone (a pager too),
    // address, job, e-mail, URL, nickname, a readable birthday, or the program's own
    // unknown-birthday property. NOTE and CATEGORIES have no field, and a BDAY that reads as no
    // date counts for nothing, so cards with only those are empty.
    const Case cases[] = {
        {"N:;;;;\r\nFN:\r\nTEL;TYPE=VOICE:1\r\n", false},
        {"TEL;TYPE=PAGER:2\r\n", false},
        {"ADR:;;;Москва;;;\r\n", false},
        {"TITLE:Инженер\r\n", false},
        {"EMAIL:a@example.ru\r\n", false},
        {"URL:example.ru\r\n", false},
        {"NICKNAME:Кузя\r\n", false},
        {"BDAY:1970-03-05\r\n", false},
        {"BDAY:--0305\r\n", false},
        {"N:;;;;\r\nFN:\r\nX-KESTOVAR-UNKNOWN-BDAY:1955-01-02\r\n", false},
        {"", true},
        {"N:;;;;\r\nFN:\r\nNOTE:только заметка\r\nCATEGORIES:myContacts\r\n", true},
        {"BDAY:circa 1800\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const CardEntry e = MapText(c.properties);
        EXPECT_EQ(e.rec.FIO, "");
        EXPECT_FALSE(e.hasName);
        EXPECT_EQ(e.empty, c.empty);
        if (!c.empty) {
            // ASSERT ends the case before notes[0] could be read from an empty vector.
            ASSERT_FALSE(e.notes.empty());
            EXPECT_EQ(e.notes[0], "имени нет (N и FN пусты или их нет): у записи будет пустое имя");
        }
    }
    // A card with a name is neither empty nor noted.
    EXPECT_FALSE(MapText("FN:a\r\n").empty);
    EXPECT_EQ(MapText("FN:a\r\n").notes, std::vector<std::string>{});
}

TEST(VCardMapping, EveryFieldOfACard)
{
    // More of each kind than the entry holds, to show which value wins and which are reported.
    const CardEntry e =
        MapText("N:Кузнецов;Дмитрий;;;\r\n"
                "TEL;TYPE=PAGER:7777\r\n"
                "TEL;TYPE=CELL:111\r\n"
                "TEL;TYPE=PAGER:8888\r\n"
                "item1.TEL:222\r\n"
                "TEL;VALUE=uri:tel:+7-333\r\n"
                "TEL;TYPE=HOME:444\r\n"
                "ADR;TYPE=HOME:;кв. 5;Невский пр.\\, 28;Санкт-Петербург;;191186;Россия\r\n"
                "ADR;TYPE=WORK:;;второй адрес;;;;\r\n"
                "TITLE:Инженер\r\n"
                "ORG:Газпром;Отдел кадров;\r\n"
                "EMAIL:first@example.ru\r\n"
                "EMAIL:second@example.ru\r\n"
                "URL:https://example.ru/a\\,b\r\n"
                "NICKNAME:Дима,Димон\r\n"
                "NICKNAME:Кузя\r\n"
                "BDAY:1969-12-31\r\n"
                "NOTE:line\\nbreak\r\n");
    const Entry& r = e.rec;
    EXPECT_EQ(r.FIO, "Кузнецов Дмитрий");
    // Pagers are taken apart from voice numbers. Of the rest, the group prefix item1. is ignored
    // and the tel: URI gives its number without the scheme, so the CELL, item1 and URI numbers
    // fill the three phones in card order.
    EXPECT_EQ(r.Phone1, "111");
    EXPECT_EQ(r.Phone2, "222");
    EXPECT_EQ(r.Phone3, "+7-333");
    EXPECT_EQ(r.Pager, "7777");
    // Empty ADR parts are skipped and the rest joined with ", ". The escaped comma inside the
    // street part comes back as a plain comma.
    EXPECT_EQ(r.Adress, "кв. 5, Невский пр., 28, Санкт-Петербург, 191186, Россия");
    // TITLE comes first, then each non-empty ORG part, all joined with ", ".
    EXPECT_EQ(r.Job, "Инженер, Газпром, Отдел кадров");
    EXPECT_EQ(r.Email, "first@example.ru");
    EXPECT_EQ(r.URL, "https://example.ru/a,b");
    // The value lists of both NICKNAME properties are joined into one, with ", ".
    EXPECT_EQ(r.Nik, "Дима, Димон, Кузя");
    // The Date sits in parentheses because the macro would otherwise split at the commas inside
    // its braces.
    EXPECT_EQ(r.Birthday, (Date{1969, 12, 31}));
    // Leftovers are listed in card order, so the second pager 8888 comes before the fourth voice
    // number 444. NOTE has no field yet draws no note.
    EXPECT_TRUE(r.BirthdayKnown);
    // The fourth telephone, the second pager, e-mail and address have no
    // field: reported.
    EXPECT_EQ(e.notes,
              (std::vector<std::string>{
                  "телефоны сверх трёх не перенесены: 8888, 444",
                  "адреса e-mail сверх первого не перенесены: second@example.ru",
                  "адреса сверх первого не перенесены: второй адрес",
              }));
}

TEST(VCardMapping, WhatHasNoFieldOfItsOwn)
{
    struct Case {
        const char* what;
        const char* properties;
        std::array<const char*, 3> phones;
        const char* address;
        std::vector<std::string> notes;
    };
    // Faxes fill phone slots only after every voice number, in their own order, and a fax that is
    // also a pager counts as a pager. A LABEL gives the address only when there is no ADR, its
    // escaped newline becoming ", ". Repeats of one value leave nothing unmapped, so they draw no
    // note.
    const Case cases[] = {
        {"faxes after the voice numbers, in their own order",
         "TEL;TYPE=WORK,FAX:1\r\nTEL;TYPE=CELL:2\r\nTEL;FAX:3\r\nTEL:4\r\n",
         {"2", "4", "1"},
         "",
         {"телефоны сверх трёх не перенесены: 3"}},
        {"a fax only", "TEL;TYPE=HOME;TYPE=FAX:5\r\n", {"5", "", ""}, "", {}},
        {"a fax pager is a pager", "TEL;TYPE=FAX,PAGER:6\r\nTEL:7\r\n", {"7", "", ""}, "", {}},
        {"a label without an address",
         "LABEL;TYPE=HOME:ул. Ленина\\, 5\\nКазань\r\n",
         {"", "", ""},
         "ул. Ленина, 5, Казань",
         {}},
        {"an address wins over a label",
         "LABEL:ул. Ленина 5\r\nADR:;;Невский 1;;;;\r\n",
         {"", "", ""},
         "Невский 1",
         {}},
        {"the same e-mail, URL and address twice say nothing",
         "EMAIL:a@b.ru\r\nEMAIL;TYPE=WORK:a@b.ru\r\nURL:x.ru\r\nURL:x.ru\r\n"
         "ADR:;;Невский 1;;;;\r\nADR:;;Невский 1;;;;\r\n",
         {"", "", ""},
         "Невский 1",
         {}},
        {"second and third URLs",
         "URL:x.ru\r\nURL:y.ru\r\nURL:z.ru\r\n",
         {"", "", ""},
         "",
         {"URL сверх первого не перенесены: y.ru, z.ru"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The FN keeps each card named, so the only notes are those about leftover values.
        const CardEntry e = MapText(std::string("FN:a\r\n") + c.properties);
        EXPECT_EQ(e.rec.Phone1, c.phones[0]);
        EXPECT_EQ(e.rec.Phone2, c.phones[1]);
        EXPECT_EQ(e.rec.Phone3, c.phones[2]);
        EXPECT_EQ(e.rec.Adress, c.address);
        EXPECT_EQ(e.notes, c.notes);
    }
}

TEST(VCardMapping, Birthdays)
{
    struct Case {
        const char* property;
        Date date;
        bool known;
        bool reported;
    };
    // A time after the date is dropped, in basic or extended form. A year-less date, or year 1604
    // with or without the omit-year parameter, is stored in year 2000, which holds 29 February, as
    // unknown and with a note; 1605 stays an ordinary year. An impossible day or a text value
    // gives kToday, unknown, noted. No BDAY gives kToday silently. The program's own property
    // gives its date, unknown, silently.
    const Case cases[] = {
        {"BDAY:1970-03-05", {1970, 3, 5}, true, false},
        {"BDAY:19700305", {1970, 3, 5}, true, false},
        {"BDAY;VALUE=date:1970-03-05T00:00:00Z", {1970, 3, 5}, true, false},
        {"BDAY:19700305T101500", {1970, 3, 5}, true, false},
        {"BDAY:2000-02-29", {2000, 2, 29}, true, false},
        {"BDAY:--0229", {2000, 2, 29}, false, true},
        {"BDAY:--03-05", {2000, 3, 5}, false, true},
        {"BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-09", {2000, 5, 9}, false, true},
        {"BDAY:1604-05-09", {2000, 5, 9}, false, true},
        {"BDAY:16040509", {2000, 5, 9}, false, true},
        {"BDAY:1605-05-09", {1605, 5, 9}, true, false},
        {"BDAY:1970-02-30", kToday, false, true},
        {"BDAY;VALUE=text:circa 1800", kToday, false, true},
        {"NOTE:no birthday", kToday, false, false},
        {"X-KESTOVAR-UNKNOWN-BDAY:1955-01-02", {1955, 1, 2}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        const CardEntry e = MapText(std::string("FN:a\r\n") + c.property + "\r\n");
        EXPECT_EQ(e.rec.Birthday, c.date);
        EXPECT_EQ(e.rec.BirthdayKnown, c.known);
        // Only the count of notes is checked, not their wording.
        EXPECT_EQ(e.notes.size(), c.reported ? 1u : 0u);
    }
}

TEST(VCardMapping, WritesEscapedFoldedCrlfCards)
{
    Entry r;
    // The name splits at single spaces into the N parts family, given and additional.
    r.FIO = "Петров Пётр Петрович";
    r.Phone2 = "222";  // Phone1 empty: an empty TEL keeps Phone2 second
    r.Pager = "555";
    r.Adress = "г. Москва, ул. Ленина; д. 1 \\ кв. 2";
    r.Job = "Очень длинная должность, которая не помещается в одну строку vCard";
    r.Nik = "Петя, Петруха";
    r.Birthday = Date{1970, 3, 5};
    r.BirthdayKnown = true;
    std::string out;
    // An empty Phone1 still gets a TEL line so that Phone2 reads back second, while the empty
    // Phone3 after it gets none. The whole address goes into the street part with its comma,
    // semicolon and backslash escaped, and a known birthday is written in extended form in 3.0.
    WriteCard(out, r, Version::V30);
    EXPECT_EQ(out,
              "BEGIN:VCARD\r\n"
              "VERSION:3.0\r\n"
              "N:Петров;Пётр;Петрович;;\r\n"
              "FN:Петров Пётр Петрович\r\n"
              "TEL;TYPE=VOICE:\r\n"
              "TEL;TYPE=VOICE:222\r\n"
              "TEL;TYPE=PAGER:555\r\n"
              "ADR:;;г. Москва\\, ул. Ленина\\; д. 1 \\\\ кв. 2;;;;\r\n"
              // 75 octets: "TITLE:", 31 two-octet letters, 5 spaces, an escaped comma.
              "TITLE:Очень длинная должность\\, которая не п\r\n"
              " омещается в одну строку vCard\r\n"
              "NICKNAME:Петя\\, Петруха\r\n"
              "BDAY:1970-03-05\r\n"
              "END:VCARD\r\n");

    // Resets every field before the second card.
    r = Entry{};
    r.FIO = "Сидоров  Иван";  // two spaces: N cannot rebuild it from parts
    r.Email = "s@example.org";
    r.Birthday = Date{1999, 12, 31};
    r.BirthdayKnown = false;
    out.clear();
    // This unknown birthday gets no BDAY, only the program's own property, in the basic date form
    // 4.0 uses; with no later phone to keep in place, no TEL lines are written.
    WriteCard(out, r, Version::V40);
    EXPECT_EQ(out,
              "BEGIN:VCARD\r\n"
              "VERSION:4.0\r\n"
              "N:Сидоров  Иван;;;;\r\n"
              "FN:Сидоров  Иван\r\n"
              "EMAIL:s@example.org\r\n"
              "X-KESTOVAR-UNKNOWN-BDAY:19991231\r\n"
              "END:VCARD\r\n");
}

// The writer and the reader pass over plain text eight bytes at a time:
// each sign that needs something done, at every place in such a word, and
// followed by the byte one above it, which that search may flag in passing.
TEST(VCardMapping, EscapesAreFoundWhereverTheyStand)
{
    // Each pair is a byte the writer must change, followed by the byte one above it, and controls
    // is what AppendEscaped must return. Backslash, comma and semicolon get a backslash, a newline
    // becomes \n, other control bytes and 0x7F become a space, and a tab and 0x80 stay as they
    // are.
    struct Written {
        std::string text, escaped;
        bool controls;
    } written[] = {
        {"\\]", "\\\\]", false},
        {",-", "\\,-", false},
        {";<", "\\;<", false},
        {"\n\x0B", "\\n ", true},
        {"\x01\x02", "  ", true},
        {"\x7F\x80", " \x80", true},
        {"\t\n", "\t\\n", true},
    };
    // Reading undoes the backslash escapes, and an escaped newline, \n or \N, ends up in the job
    // field as a space.
    struct Unescaped {
        std::string value, text;
    } unescaped[] = {
        {"\\,-", ",-"},
        {"\\\\]", "\\]"},
        {"\\;<", ";<"},
        {"\\n\\N", "  "},
    };
    // before holds `at` ASCII bytes and a two-byte letter, so the pair starts at offsets 2 to 19,
    // covering every place in an eight-byte word at least twice. after leaves a full word of bytes
    // past it.
    for (std::size_t at = 0; at <= 17; ++at) {
        const std::string before = std::string(at, 'a') + "Ж", after = "Жb" + std::string(16, 'c');
        for (const Written& c : written) {
            SCOPED_TRACE(testing::Message() << at << " " << c.escaped);
            std::string out = "TITLE:";
            // Text already in out must stay, with the escaped value appended after it.
            EXPECT_EQ(AppendEscaped(out, before + c.text + after), c.controls);
            EXPECT_EQ(out, "TITLE:" + before + c.escaped + after);
        }
        // A semicolon stays where it needs no escape.
        std::string out;
        // With false as the third argument the semicolon is left alone, as 4.0 writes it outside
        // name and address.
        AppendEscaped(out, before + ";" + after, false);
        EXPECT_EQ(out, before + ";" + after);
        for (const Unescaped& c : unescaped) {
            SCOPED_TRACE(testing::Message() << at << " " << c.value);
            EXPECT_EQ(MapText("TITLE:" + before + c.value + after + "\r\n").rec.Job,
                      before + c.text + after);
        }
    }
}

TEST(VCardMapping, FoldedLinesNeverPass75Octets)
{
    Entry r;
    // Every third address letter takes two bytes, so a fold at 75 octets can fall inside a letter.
    // The 99-byte name needs folds among plain ASCII.
    for (int i = 0; i < 60; ++i)
        r.Adress += i % 3 == 0 ? "ж" : "x";
    r.FIO = std::string(99, 'z');
    std::string out;
    WriteCard(out, r, Version::V30);
    std::size_t start = 0;
    std::string unfolded;
    while (start < out.size()) {
        const auto end = out.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        // The 75-octet limit counts the line without its CRLF.
        EXPECT_LE(line.size(), 75u) << line;
        // No letter is split between two lines.
        if (line[0] == ' ') {
            // A continuation line starts with one space, and the byte after it must not be a UTF-8
            // continuation byte (10xxxxxx).
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << line;
        }
        // Unfolding drops the leading space and joins the rest to the line before. Each new
        // logical line is preceded by \n, so the searches below match whole properties.
        unfolded += line[0] == ' ' ? line.substr(1) : "\n" + line;
        start = end + 2;
    }
    EXPECT_NE(unfolded.find("\nFN:" + std::string(99, 'z') + "\n"), std::string::npos);
    EXPECT_NE(unfolded.find("\nADR:;;" + r.Adress + ";;;;\n"), std::string::npos);
}

TEST(VCardMapping, ControlCharactersComeBackByteForByte)
{
    // Every control character of cp1251 in some field. A value holds none
    // but the tab: the field's exact text goes into its own property, %XX
    // for each control character and for what a text value escapes.
    Entry r;
    // The fields share the control bytes 0x01 to 0x1F and 0x7F between them, with CR, LF, %,
    // semicolon, comma and backslash beside them where an escape could go wrong.
    r.FIO = "\x01Упр\tавляющий\x1F";
    r.Phone1 = "\x02\x03\x04";
    r.Phone2 = "\x05\x06\x07\x08";
    r.Phone3 = "\t\n\x0B";
    r.Adress = "\x0C\r\n\x0E\x0F a\rb\n";
    r.Job = "\x10\x11\x12\x13";
    r.Email = "\x14\x15\x16\x17";
    r.URL = "\x18\x19\x1A\x1B";
    r.Pager = "\x1C\x1D\x1E\x1F";
    r.Nik = "\x7F%;,\\ a\tb";
    r.Birthday = Date{1970, 3, 5};
    r.BirthdayKnown = true;
    for (const Version version : {Version::V30, Version::V40}) {
        SCOPED_TRACE(version == Version::V30 ? "3.0" : "4.0");
        std::string out;
        WriteCard(out, r, version);
        for (const char c : out) {
            const auto b = static_cast<unsigned char>(c);
            // The written card may hold only printable bytes, bytes from 0x80 up, tab, CR and LF.
            EXPECT_TRUE(b >= 0x20 ? b != 0x7F : (c == '\t' || c == '\r' || c == '\n')) << int(b);
        }
        const File f = Read(out);
        ASSERT_EQ(f.cards.size(), 1u);
        const CardEntry e = MapCard(f.cards[0], kToday);
        for (int i = 0; i < kFieldCount; ++i) {
            const auto field = static_cast<Field>(i);
            // Each field reads back byte for byte, through its exact-text property.
            EXPECT_EQ(e.rec.text(field), r.text(field)) << i;
        }
        // Each of the ten fields set here holds a control byte, and the expected mask 0x3FF has
        // ten bits set.
        EXPECT_EQ(e.exact, 0x3FFu);
        EXPECT_EQ(e.notes, std::vector<std::string>{});
    }

    // How it reads: a tab stays as it is and needs no exact text.
    r = Entry{};
    r.FIO = "Иванов\tИван";
    r.Phone1 = "1\x01"
               "2";
    r.Adress = "a\r\nb;c";
    r.Nik = "x%y\x1F";
    r.Birthday = Date{1999, 12, 31};
    std::string out;
    WriteCard(out, r, Version::V30);
    // Standard properties get the text with control bytes turned to spaces, CR LF turned into one
    // \n, and escapes added. A field with a control byte other than the tab also gets an
    // X-KESTOVAR property after the birthday, in which each control byte, % and semicolon is
    // percent-encoded. The name holds only a tab and gets none.
    EXPECT_EQ(out,
              "BEGIN:VCARD\r\n"
              "VERSION:3.0\r\n"
              "N:Иванов\tИван;;;;\r\n"
              "FN:Иванов\tИван\r\n"
              "TEL;TYPE=VOICE:1 2\r\n"
              "ADR:;;a\\nb\\;c;;;;\r\n"
              "NICKNAME:x%y \r\n"
              "X-KESTOVAR-UNKNOWN-BDAY:1999-12-31\r\n"
              "X-KESTOVAR-PHONE1:1%012\r\n"
              "X-KESTOVAR-ADDRESS:a%0D%0Ab%3Bc\r\n"
              "X-KESTOVAR-NICKNAME:x%25y%1F\r\n"
              "END:VCARD\r\n");
}

TEST(VCardMapping, TheExactTextGivesWayToAnotherProgramsChange)
{
    // The exact text is taken while the field's standard property says the
    // same but for spacing and commas; a field that another program changed
    // (or emptied) keeps the change.
    struct Case {
        const char* properties;
        const char* fio;
        const char* adress;
        unsigned exact;
    };
    // The exact text is taken only when the standard property agrees with it but for spacing and
    // commas, so a control byte or newline may stand where the property has a space or a part
    // break. A different FN keeps its own text, and an exact address with no ADR leaves the
    // address empty. The expected mask is 1 when the name's exact text is taken and 16 for the
    // address's.
    const Case cases[] = {
        {"FN:Иванов Иван\r\nX-KESTOVAR-FIO:Иванов%01Иван\r\n", "Иванов\x01Иван", "", 1},
        {"N:Иванов;Иван;;;\r\nX-KESTOVAR-FIO:Иванов%0AИван\r\n", "Иванов\nИван", "", 1},
        {"FN:Петров Иван\r\nX-KESTOVAR-FIO:Иванов%01Иван\r\n", "Петров Иван", "", 0},
        {"FN:Иван\r\nX-KESTOVAR-ADDRESS:a%0Ab\r\n", "Иван", "", 0},
        {"FN:Иван\r\nADR:;;a\\nb;;;;\r\nX-KESTOVAR-ADDRESS:a%0Ab\r\n", "Иван", "a\nb", 16},
        {"FN:Иван\r\nADR:;;a\\nb;;;;\r\nX-KESTOVAR-ADDRESS:a%0Ac\r\n", "Иван", "a, b", 0},
        // Escapes that another program added are undone; a zero byte, a
        // byte past ASCII and a cut %X stay as they are written.
        {"FN:a\\,b%00%C0%4\r\nX-KESTOVAR-FIO:a\\,b%00%C0%4\r\n", "a,b%00%C0%4", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        const CardEntry e = MapText(c.properties);
        EXPECT_EQ(e.rec.FIO, c.fio);
        EXPECT_EQ(e.rec.Adress, c.adress);
        EXPECT_EQ(e.exact, c.exact);
    }
}

TEST(VCardMapping, VersionFourEscapesSemicolonsOnlyInNameAndAddress)
{
    Entry r;
    r.FIO = "Смит;Джонс Джон, мл.";
    r.Phone1 = "1;2,3";
    r.Adress = "ул. Ленина; д. 1, кв. 2";
    r.Job = "A;B\\C, D";
    r.Email = "a;b@example.org";
    r.Nik = "x;y, z";
    r.Birthday = Date{1970, 3, 5};
    r.BirthdayKnown = true;
    std::string out;
    // In 4.0 only N and ADR escape semicolons, while commas are escaped in every text. N splits at
    // spaces, so the comma after the given name stays in that part. TEL is a text value with a
    // lowercase type, BDAY uses basic form, and the UID passed as the fourth argument goes last
    // with VALUE=text.
    WriteCard(out, r, Version::V40, "0a1b2c3d-0000-1111-2222-333344445555");
    EXPECT_EQ(out,
              "BEGIN:VCARD\r\n"
              "VERSION:4.0\r\n"
              "N:Смит\\;Джонс;Джон\\,;мл.;;\r\n"
              "FN:Смит;Джонс Джон\\, мл.\r\n"
              "TEL;VALUE=text;TYPE=voice:1;2\\,3\r\n"
              "ADR:;;ул. Ленина\\; д. 1\\, кв. 2;;;;\r\n"
              "TITLE:A;B\\\\C\\, D\r\n"
              "EMAIL:a;b@example.org\r\n"
              "NICKNAME:x;y\\, z\r\n"
              "BDAY:19700305\r\n"
              "UID;VALUE=text:0a1b2c3d-0000-1111-2222-333344445555\r\n"
              "END:VCARD\r\n");
    // 3.0 escapes them everywhere, as before; the UID goes last there too.
    out.clear();
    // 3.0 escapes the semicolon in FN as well and writes UID without a value type.
    WriteCard(out, r, Version::V30, "0a1b2c3d-0000-1111-2222-333344445555");
    EXPECT_NE(out.find("FN:Смит\\;Джонс Джон\\, мл.\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nUID:0a1b2c3d-0000-1111-2222-333344445555\r\nEND:VCARD\r\n"),
              std::string::npos)
        << out;

    // Each comes back the same from either version.
    for (const Version v : {Version::V30, Version::V40}) {
        out.clear();
        WriteCard(out, r, v);
        // Each field is compared through text(Field), and the name directly.
        const CardEntry back = MapCard(Read(out).cards.at(0), kToday);
        EXPECT_EQ(back.rec.FIO, r.FIO);
        for (const Field f : {Field::Phone1, Field::Adress, Field::Job, Field::Email, Field::Nik})
            EXPECT_EQ(back.rec.text(f), r.text(f));
    }
}

TEST(VCardMapping, UrlsAsUris)
{
    struct Case {
        const char* url;
        const char* uri;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
        {"example.ru", "http://example.ru"},
        {"www.example.ru:8080/путь", "http://www.example.ru:8080/%D0%BF%D1%83%D1%82%D1%8C"},
        {"http://пример.рф/путь 1", "http://xn--e1afmkfd.xn--p1ai/%D0%BF%D1%83%D1%82%D1%8C%201"},
        {"http://Иван@пример.рф:81/", "http://%D0%98%D0%B2%D0%B0%D0%BD@xn--e1afmkfd.xn--p1ai:81/"},
        {"http://example.org/a%20b%zz\\", "http://example.org/a%20b%25zz%5C"},
        {"http://example.org/#a#b", "http://example.org/#a%23b"},
        {"mailto:ivan@example.ru", "mailto:ivan@example.ru"},
        {"http://[::1]:80/", "http://[::1]:80/"},
        {"http://a b.ru/{x}", "http://a%20b.ru/%7Bx%7D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UriText(c.url), c.uri) << c.url;

    // 4.0 writes the URI, with the field's own text beside it when that
    // differs, so that the import gives the field back; 3.0 writes the text.
    for (const Case& c : cases) {
        Entry r;
        r.FIO = "Иванов";
        r.URL = c.url;
        for (const Version v : {Version::V30, Version::V40}) {
            std::string out;
            WriteCard(out, r, v);
            if (v == Version::V40) {
                EXPECT_NE(out.find(std::string("\r\nURL:") + c.uri + "\r\n"), std::string::npos)
                    << out;
            }
            // Either version reads back the field's own text, not the URI.
            EXPECT_EQ(MapCard(Read(out).cards.at(0), kToday).rec.URL, c.url) << out;
        }
    }
    // Another program's change of the URL wins over the text kept beside it.
    const CardEntry changed = MapText("URL:http://example.com\r\nX-KESTOVAR-URL:example.ru\r\n");
    EXPECT_EQ(changed.rec.URL, "http://example.com");
}

TEST(VCardMapping, ABirthdayWithoutAYearIsWrittenSoThatOtherProgramsKeepTheDay)
{
    struct Case {
        Version version;
        Date date;
        bool known;
        const char* lines;
    };
    // A year-less birthday stored in 2000 is written as --MMDD in 4.0, and in 3.0 with year 1604
    // and the omit-year parameter. Each is followed by the program's own property with the full
    // date, basic in 4.0 and extended in 3.0. An unknown birthday of another year gets only that
    // property, and a known one only BDAY.
    const Case cases[] = {
        {Version::V40, {2000, 2, 29}, false, "BDAY:--0229\r\nX-KESTOVAR-UNKNOWN-BDAY:20000229\r\n"},
        {Version::V30,
         {2000, 3, 15},
         false,
         "BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-15\r\nX-KESTOVAR-UNKNOWN-BDAY:2000-03-15\r\n"},
        // The date kept with an unknown birthday of another year is no day.
        {Version::V40, {2026, 12, 13}, false, "X-KESTOVAR-UNKNOWN-BDAY:20261213\r\n"},
        {Version::V30, {2000, 3, 15}, true, "BDAY:2000-03-15\r\n"},
    };
    for (const Case& c : cases) {
        Entry r;
        r.FIO = "Иванов";
        r.Birthday = c.date;
        r.BirthdayKnown = c.known;
        std::string out;
        WriteCard(out, r, c.version);
        // The expected lines must directly follow FN and be the last ones before END.
        EXPECT_NE(out.find(std::string("\r\nFN:Иванов\r\n") + c.lines + "END:VCARD\r\n"),
                  std::string::npos)
            << out;
        // Read back as it was, and told as nothing new.
        const CardEntry back = MapCard(Read(out).cards.at(0), kToday);
        EXPECT_EQ(back.rec.Birthday, c.date) << out;
        EXPECT_EQ(back.rec.BirthdayKnown, c.known) << out;
        // The program's own property takes over from BDAY, so the year-less forms draw none of the
        // notes they draw in the Birthdays test.
        EXPECT_EQ(back.notes, std::vector<std::string>{}) << out;
    }
}
