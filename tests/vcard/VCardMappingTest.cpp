// What a card becomes as an entry, and how an entry is written as a card.

#include "vcard/VCardMapping.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestovar;
using namespace kestovar::vcard;

namespace {

const Date kToday{2026, 12, 13};

CardEntry MapText(const std::string& properties)
{
    const File f = Read("BEGIN:VCARD\r\nVERSION:3.0\r\n" + properties + "END:VCARD\r\n");
    EXPECT_EQ(f.cards.size(), 1u);
    return MapCard(f.cards.at(0), kToday);
}

} // namespace

TEST(VCardMapping, NameFromNOrElseFn)
{
    struct Case {
        const char* properties;
        const char* fio;
    };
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
        EXPECT_EQ(e.hasName, *c.fio != '\0');
    }
}

TEST(VCardMapping, EveryFieldOfACard)
{
    const CardEntry e = MapText(
        "N:Кузнецов;Дмитрий;;;\r\n"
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
    const TRecData& r = e.rec;
    EXPECT_EQ(r.FIO, "Кузнецов Дмитрий");
    EXPECT_EQ(r.Phone1, "111");
    EXPECT_EQ(r.Phone2, "222");
    EXPECT_EQ(r.Phone3, "+7-333");
    EXPECT_EQ(r.Pager, "7777");
    EXPECT_EQ(r.Adress, "кв. 5, Невский пр., 28, Санкт-Петербург, 191186, Россия");
    EXPECT_EQ(r.Job, "Инженер, Газпром, Отдел кадров");
    EXPECT_EQ(r.Email, "first@example.ru");
    EXPECT_EQ(r.URL, "https://example.ru/a,b");
    EXPECT_EQ(r.Nik, "Дима, Димон, Кузя");
    EXPECT_EQ(r.Birthday, (Date{1969, 12, 31}));
    EXPECT_TRUE(r.BirthdayKnown);
    // The fourth telephone and the second pager have no field: reported.
    ASSERT_EQ(e.notes.size(), 1u);
    EXPECT_NE(e.notes[0].find("444"), std::string::npos);
    EXPECT_NE(e.notes[0].find("8888"), std::string::npos);
}

TEST(VCardMapping, Birthdays)
{
    struct Case {
        const char* property;
        Date date;
        bool known;
        bool reported;
    };
    const Case cases[] = {
        {"BDAY:1970-03-05", {1970, 3, 5}, true, false},
        {"BDAY:19700305", {1970, 3, 5}, true, false},
        {"BDAY;VALUE=date:1970-03-05T00:00:00Z", {1970, 3, 5}, true, false},
        {"BDAY:19700305T101500", {1970, 3, 5}, true, false},
        {"BDAY:2000-02-29", {2000, 2, 29}, true, false},
        {"BDAY:--0229", {2000, 2, 29}, false, true},
        {"BDAY:--03-05", {2000, 3, 5}, false, true},
        {"BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-09", {2000, 5, 9}, false, true},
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
        EXPECT_EQ(e.notes.size(), c.reported ? 1u : 0u);
    }
}

TEST(VCardMapping, WritesEscapedFoldedCrlfCards)
{
    TRecData r;
    r.FIO = "Петров Пётр Петрович";
    r.Phone2 = "222";  // Phone1 empty: an empty TEL keeps Phone2 second
    r.Pager = "555";
    r.Adress = "г. Москва, ул. Ленина; д. 1 \\ кв. 2";
    r.Job = "Очень длинная должность, которая не помещается в одну строку vCard";
    r.Nik = "Петя, Петруха";
    r.Birthday = Date{1970, 3, 5};
    r.BirthdayKnown = true;
    std::string out;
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

    r = TRecData{};
    r.FIO = "Сидоров  Иван";  // two spaces: N cannot rebuild it from parts
    r.Email = "s@example.org";
    r.Birthday = Date{1999, 12, 31};
    r.BirthdayKnown = false;
    out.clear();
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

TEST(VCardMapping, FoldedLinesNeverPass75Octets)
{
    TRecData r;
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
        EXPECT_LE(line.size(), 75u) << line;
        // No letter is split between two lines.
        if (line[0] == ' ') {
            EXPECT_NE(static_cast<unsigned char>(line[1]) & 0xC0, 0x80) << line;
        }
        unfolded += line[0] == ' ' ? line.substr(1) : "\n" + line;
        start = end + 2;
    }
    EXPECT_NE(unfolded.find("\nFN:" + std::string(99, 'z') + "\n"), std::string::npos);
    EXPECT_NE(unfolded.find("\nADR:;;" + r.Adress + ";;;;\n"), std::string::npos);
}
