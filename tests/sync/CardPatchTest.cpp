// A card changed field by field: what it maps to afterwards, and what of it
// stays as the other programs wrote it.

#include "sync/CardPatch.h"

#include "base/Errors.h"
#include "base/Utf8.h"
#include "vcard/VCardMapping.h"
#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kestovar;
using namespace kestovar::sync;

namespace {

const Date kNoBirthday{2001, 1, 1};

std::string Crlf(std::initializer_list<const char*> lines)
{
    std::string out;
    for (const char* line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// A card as a phone keeps it: a picture, a note, four telephones with their
// types, labelled groups, properties of its own.
const std::string kPhoneCard = Crlf({
    "BEGIN:VCARD",
    "VERSION:3.0",
    "PRODID:-//Apple Inc.//iPhone OS 17.4//EN",
    "N:Петров;Иван;Сергеевич;Д-р;мл.",
    "FN:Иван Сергеевич Петров",
    "NICKNAME:Ваня",
    "ORG:ООО «Ромашка»;Отдел продаж",
    "TITLE:Менеджер",
    "item1.EMAIL;type=INTERNET;type=pref:ivan@example.ru",
    "item1.X-ABLabel:_$!<Other>!$_",
    "EMAIL;type=INTERNET;type=WORK:petrov@romashka.ru",
    "TEL;type=CELL;type=VOICE;type=pref:+7 912 345-67-89",
    "TEL;type=HOME;type=VOICE:+7 495 123-45-67",
    "TEL;type=PAGER:12-34",
    "item2.TEL:+7 800 000-00-00",
    "item2.X-ABLabel:дача",
    "TEL;type=WORK;type=VOICE:+7 495 765-43-21",
    "item3.ADR;type=HOME;type=pref:;;ул. Ленина\\, д. 1;Москва;;101000;Россия",
    "item3.X-ABADR:ru",
    "item4.URL;type=pref:https://example.ru/ivan",
    "item4.X-ABLabel:_$!<HomePage>!$_",
    "BDAY;value=date:1980-03-15",
    "NOTE:Любит чай\\, кофе\\nи пироги",
    "X-SOCIALPROFILE;type=telegram;x-user=ivan:https://t.me/ivan",
    "CATEGORIES:Друзья,Работа",
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMD",
    " BAYEBAQEBAgGBgUGBgUGBwkICQkHCQkKCw4MCgoNCgkJDBEMDQ4PEBAQEAoMEhIRDw4ODxAQ/8",
    " AAEQgAAQABAwEiAAIR",
    " AQMRAf/EABQAAQAAAAAAAAAAAAAAAAAAAAn/xAAUEAEAAAAAAAAAAAAAAAAAAAAA==",
    "REV:2024-05-01T10:00:00Z",
    "UID:3F2504E0-4F89-11D3-9A0C-0305E82C3301",
    "END:VCARD",
});

Entry Mapped(std::string_view text)
{
    const vcard::File file = vcard::Read(text);
    EXPECT_EQ(file.cards.size(), 1u);
    EXPECT_EQ(file.cards.at(0).error, "");
    return vcard::MapCard(file.cards.at(0), kNoBirthday).rec;
}

// An entry as a list that a failed comparison shows field by field.
std::vector<std::string> Fields(const Entry& e)
{
    std::vector<std::string> out;
    for (int i = 0; i < kFieldCount; ++i)
        out.push_back(e.text(static_cast<Field>(i)));
    out.push_back((e.BirthdayKnown ? "known " : "unknown ") + std::to_string(e.Birthday.Year) +
                  "-" + std::to_string(e.Birthday.Month) + "-" + std::to_string(e.Birthday.Day));
    return out;
}

// The content lines of a text as written, folded lines and line ends
// included.
std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        const std::string_view line = text.substr(0, lf == std::string_view::npos ? lf : lf + 1);
        if (!out.empty() && (line.front() == ' ' || line.front() == '\t'))
            out.back() += line;
        else
            out.emplace_back(line);
        text.remove_prefix(line.size());
    }
    return out;
}

// The lines that begin with none of the prefixes.
std::vector<std::string> Without(const std::vector<std::string>& lines,
                                 const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        bool drop = false;
        for (const std::string& prefix : prefixes)
            drop = drop || line.compare(0, prefix.size(), prefix) == 0;
        if (!drop)
            out.push_back(line);
    }
    return out;
}

std::string Unfolded(std::string line)
{
    for (auto at = line.find("\r\n "); at != std::string::npos; at = line.find("\r\n ", at))
        line.erase(at, 3);
    return line;
}

// Whether the text holds the content line, unfolded.
bool HasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : Lines(text)) {
        if (Unfolded(l) == line + "\r\n")
            return true;
    }
    return false;
}

}  // namespace

TEST(CardPatch, EachFieldAloneChangesOnlyItsOwnLines)
{
    const Entry before = Mapped(kPhoneCard);
    ASSERT_EQ(Fields(before),
              (std::vector<std::string>{"Петров Иван Сергеевич",
                                        "+7 912 345-67-89",
                                        "+7 495 123-45-67",
                                        "+7 800 000-00-00",
                                        "ул. Ленина, д. 1, Москва, 101000, Россия",
                                        "Менеджер, ООО «Ромашка», Отдел продаж",
                                        "ivan@example.ru",
                                        "https://example.ru/ivan",
                                        "12-34",
                                        "Ваня",
                                        "known 1980-3-15"}));
    // Values the card already gives leave it as it is, byte for byte.
    EXPECT_EQ(PatchCard(kPhoneCard, before, kAllFields), kPhoneCard);

    struct Case {
        unsigned bit;
        std::function<void(Entry&)> change;
        std::vector<std::string> touched;  // the lines that may change, by their beginnings
        const char* line;                  // one that the card then holds
    };
    const Case cases[] = {
        {FieldBit(Field::FIO),
         [](Entry& e) { e.FIO = "Сидоров Пётр Ильич"; },
         {"N:", "FN:"},
         "N:Сидоров;Пётр;Ильич;Д-р;мл."},
        {FieldBit(Field::Phone1),
         [](Entry& e) { e.Phone1 = "+7 999 111-22-33"; },
         {"TEL;type=CELL"},
         "TEL;type=CELL;type=VOICE;type=pref:+7 999 111-22-33"},
        {FieldBit(Field::Phone2),
         [](Entry& e) { e.Phone2 = "8 (495) 000-11-22"; },
         {"TEL;type=HOME"},
         "TEL;type=HOME;type=VOICE:8 (495) 000-11-22"},
        {FieldBit(Field::Phone3),
         [](Entry& e) { e.Phone3 = "+7 800 555-35-35"; },
         {"item2.TEL"},
         "item2.TEL:+7 800 555-35-35"},
        {FieldBit(Field::Pager),
         [](Entry& e) { e.Pager = "56-78"; },
         {"TEL;type=PAGER"},
         "TEL;type=PAGER:56-78"},
        {FieldBit(Field::Adress),
         [](Entry& e) { e.Adress = "Тверская ул., д. 7, кв. 3"; },
         {"item3.ADR"},
         "item3.ADR;type=HOME;type=pref:;;Тверская ул.\\, д. 7\\, кв. 3;;;;"},
        // A job that still ends in the organisation keeps it.
        {FieldBit(Field::Job),
         [](Entry& e) { e.Job = "Директор, ООО «Ромашка», Отдел продаж"; },
         {"TITLE"},
         "TITLE:Директор"},
        {FieldBit(Field::Job),
         [](Entry& e) { e.Job = "Фрилансер"; },
         {"TITLE", "ORG"},
         "TITLE:Фрилансер"},
        {FieldBit(Field::Job),
         [](Entry& e) { e.Job = "ООО «Ромашка», Отдел продаж"; },
         {"TITLE"},
         "ORG:ООО «Ромашка»;Отдел продаж"},
        {FieldBit(Field::Email),
         [](Entry& e) { e.Email = "ivan.petrov@example.com"; },
         {"item1.EMAIL"},
         "item1.EMAIL;type=INTERNET;type=pref:ivan.petrov@example.com"},
        {FieldBit(Field::URL),
         [](Entry& e) { e.URL = "https://ivan.example"; },
         {"item4.URL"},
         "item4.URL;type=pref:https://ivan.example"},
        {FieldBit(Field::Nik),
         [](Entry& e) { e.Nik = "Ванька, Иванушка"; },
         {"NICKNAME"},
         "NICKNAME:Ванька\\, Иванушка"},
        {kBirthdayBit,
         [](Entry& e) {
             e.Birthday = {1981, 4, 16};
         },
         {"BDAY"},
         "BDAY;value=date:1981-04-16"},
        {kBirthdayBit,
         [](Entry& e) {
             e.BirthdayKnown = false;
             e.Birthday = {2020, 6, 1};
         },
         {"BDAY", "X-KESTOVAR-UNKNOWN-BDAY"},
         "X-KESTOVAR-UNKNOWN-BDAY:2020-06-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Entry values = before;
        c.change(values);
        const std::string patched = PatchCard(kPhoneCard, values, c.bit);
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
        EXPECT_EQ(Without(Lines(patched), c.touched), Without(Lines(kPhoneCard), c.touched));
        EXPECT_TRUE(HasLine(patched, c.line)) << patched;
        // Patched again with the same values, it stays as it is.
        EXPECT_EQ(PatchCard(patched, values, c.bit), patched);
    }
}

TEST(CardPatch, FieldsOutsideTheMaskStayWhatTheCardSays)
{
    Entry values;
    values.FIO = "Другой Человек";
    values.Phone1 = values.Phone2 = values.Phone3 = values.Pager = "000";
    values.Adress = values.Job = values.Email = values.URL = values.Nik = "другое";
    values.Birthday = {1999, 9, 9};
    values.BirthdayKnown = true;
    const std::string patched = PatchCard(kPhoneCard, values, FieldBit(Field::Phone2));
    Entry expected = Mapped(kPhoneCard);
    expected.Phone2 = "000";
    EXPECT_EQ(Fields(Mapped(patched)), Fields(expected));
}

TEST(CardPatch, AnEmptyValueRemovesItsPropertyUnlessALaterOneWouldTakeItsPlace)
{
    struct Case {
        const char* what;
        unsigned bit;
        std::function<void(Entry&)> change;
        std::vector<std::string> touched;  // the lines that may change, by their beginnings
        std::vector<std::string> now;      // what of them the card then holds
    };
    const Case cases[] = {
        // Two telephones follow: the second keeps its place, empty.
        {"the second telephone",
         FieldBit(Field::Phone2),
         [](Entry& e) { e.Phone2.clear(); },
         {"TEL;type=HOME"},
         {"TEL;type=HOME;type=VOICE:"}},
        // The fourth telephone would become the third.
        {"the third telephone",
         FieldBit(Field::Phone3),
         [](Entry& e) { e.Phone3.clear(); },
         {"item2.TEL"},
         {"item2.TEL:"}},
        {"the pager",
         FieldBit(Field::Pager),
         [](Entry& e) { e.Pager.clear(); },
         {"TEL;type=PAGER"},
         {}},
        // The work address would become the first.
        {"the first e-mail",
         FieldBit(Field::Email),
         [](Entry& e) { e.Email.clear(); },
         {"item1.EMAIL"},
         {"item1.EMAIL;type=INTERNET;type=pref:"}},
        // The label of a group goes with its property.
        {"the URL", FieldBit(Field::URL), [](Entry& e) { e.URL.clear(); }, {"item4."}, {}},
        {"the address",
         FieldBit(Field::Adress),
         [](Entry& e) { e.Adress.clear(); },
         {"item3."},
         {}},
        {"the job", FieldBit(Field::Job), [](Entry& e) { e.Job.clear(); }, {"TITLE", "ORG"}, {}},
        {"the nicknames", FieldBit(Field::Nik), [](Entry& e) { e.Nik.clear(); }, {"NICKNAME"}, {}},
        {"the name",
         FieldBit(Field::FIO),
         [](Entry& e) { e.FIO.clear(); },
         {"N:", "FN:"},
         {"N:;;;Д-р;мл.", "FN:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry values = Mapped(kPhoneCard);
        c.change(values);
        const std::string patched = PatchCard(kPhoneCard, values, c.bit);
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
        EXPECT_EQ(Without(Lines(patched), c.touched), Without(Lines(kPhoneCard), c.touched));
        std::vector<std::string> now;
        for (const std::string& line : Lines(patched)) {
            if (Without({line}, c.touched).empty())
                now.push_back(Unfolded(line.substr(0, line.size() - 2)));
        }
        EXPECT_EQ(now, c.now);
    }
}

TEST(CardPatch, TelephonesKeepTheirPlaces)
{
    // The mapping takes the first three telephones that are no pagers, in
    // file order: a new one comes after them, with empty ones before it.
    struct Case {
        const char* what;
        std::string card;
        std::function<void(Entry&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"the last two removed",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL:1", "TEL:2", "TEL:3", "END:VCARD"}),
         [](Entry& e) { e.Phone2.clear(), e.Phone3.clear(); },
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL:1", "END:VCARD"})},
        {"a third after one",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL;TYPE=CELL:1", "NOTE:н", "END:VCARD"}),
         [](Entry& e) { e.Phone3 = "3"; },
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=CELL:1",
               "TEL;TYPE=VOICE:",
               "TEL;TYPE=VOICE:3",
               "NOTE:н",
               "END:VCARD"})},
        {"the first after a pager",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL;TYPE=PAGER:9", "END:VCARD"}),
         [](Entry& e) { e.Phone1 = "1"; },
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=PAGER:9",
               "TEL;TYPE=VOICE:1",
               "END:VCARD"})},
        {"the first of two pagers removed",
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=PAGER:8",
               "TEL;TYPE=PAGER:9",
               "END:VCARD"}),
         [](Entry& e) { e.Pager.clear(); },
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=PAGER:",
               "TEL;TYPE=PAGER:9",
               "END:VCARD"})},
        {"a pager and a phone into a card without any",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "END:VCARD"}),
         [](Entry& e) { e.Pager = "9", e.Phone2 = "2"; },
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=VOICE:",
               "TEL;TYPE=VOICE:2",
               "TEL;TYPE=PAGER:9",
               "END:VCARD"})},
        // A number that begins like a tel: address keeps that beginning.
        {"a number written as tel:",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL:1", "END:VCARD"}),
         [](Entry& e) { e.Phone1 = "tel:1"; },
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "TEL:tel:tel:1", "END:VCARD"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry values = Mapped(c.card);
        c.change(values);
        const std::string patched = PatchCard(c.card, values, kAllFields & ~kBirthdayBit);
        EXPECT_EQ(patched, c.expected);
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
    }
}

TEST(CardPatch, AVersion4CardGetsItsOwnForms)
{
    const std::string card = Crlf({
        "BEGIN:VCARD",
        "VERSION:4.0",
        "FN:Анна Смирнова",
        "N:Смирнова;Анна;;;",
        "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+7-912-000-00-00",
        "BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-21",
        "EMAIL;TYPE=work:anna@example.org",
        "END:VCARD",
    });
    Entry values = Mapped(card);
    ASSERT_FALSE(values.BirthdayKnown);
    values.Phone1 = "+7-912-111-11-11";
    values.Phone2 = "8 800 100";
    values.Pager = "123";
    values.Birthday = {1990, 5, 21};
    values.BirthdayKnown = true;
    values.Email.clear();
    values.URL = "https://anna.example";
    const std::string patched = PatchCard(card, values, kAllFields);
    EXPECT_EQ(patched,
              Crlf({
                  "BEGIN:VCARD",
                  "VERSION:4.0",
                  "FN:Анна Смирнова",
                  "N:Смирнова;Анна;;;",
                  "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+7-912-111-11-11",
                  "TEL;VALUE=text;TYPE=voice:8 800 100",
                  "TEL;VALUE=text;TYPE=pager:123",
                  "BDAY:19900521",
                  "URL:https://anna.example",
                  "END:VCARD",
              }));
    EXPECT_EQ(Fields(Mapped(patched)), Fields(values));

    // Unknown again: the date kept with it, in the version's form.
    values.BirthdayKnown = false;
    values.Birthday = {2024, 2, 29};
    const std::string unknown = PatchCard(patched, values, kBirthdayBit);
    EXPECT_TRUE(HasLine(unknown, "X-KESTOVAR-UNKNOWN-BDAY:20240229")) << unknown;
    EXPECT_EQ(unknown.find("BDAY:1990"), std::string::npos);
    EXPECT_EQ(Fields(Mapped(unknown)), Fields(values));
}

TEST(CardPatch, EscapesAndExactTexts)
{
    // ; , \ need escapes in every version; a line break is written as \n
    // and the field's exact text goes into its own property, which a later
    // plain value removes again.
    const std::string v4 = Crlf({"BEGIN:VCARD", "VERSION:4.0", "FN:А", "END:VCARD"});
    for (const std::string& card : {kPhoneCard, v4}) {
        Entry values = Mapped(card);
        values.Adress = "a;b,c\\d\ne";
        values.Job = "A\\B;C";
        values.Nik = "x, y; z";
        values.FIO = "Имя\tс табуляцией";
        const std::string patched = PatchCard(card, values, kAllFields);
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
        EXPECT_NE(patched.find(";;a\\;b\\,c\\\\d\\ne;;;;\r\n"), std::string::npos) << patched;
        EXPECT_TRUE(HasLine(patched, "X-KESTOVAR-ADDRESS:a%3Bb%2Cc%5Cd%0Ae")) << patched;
        EXPECT_TRUE(HasLine(patched, "TITLE:A\\\\B\\;C")) << patched;
        EXPECT_TRUE(HasLine(patched, "NICKNAME:x\\, y\\; z")) << patched;
        EXPECT_EQ(patched.find("X-KESTOVAR-JOB"), std::string::npos);

        values.Adress = "a\r\nb";
        const std::string again = PatchCard(patched, values, FieldBit(Field::Adress));
        EXPECT_EQ(Fields(Mapped(again)), Fields(values));
        EXPECT_TRUE(HasLine(again, "X-KESTOVAR-ADDRESS:a%0D%0Ab")) << again;

        values.Adress = "a, b";
        const std::string plain = PatchCard(again, values, FieldBit(Field::Adress));
        EXPECT_EQ(Fields(Mapped(plain)), Fields(values));
        EXPECT_EQ(plain.find("X-KESTOVAR-ADDRESS"), std::string::npos) << plain;
    }
}

TEST(CardPatch, LettersOutsideCp1251AndLongValuesFoldWhole)
{
    std::string address;
    while (address.size() < 1200)
        address += "Қазақстан, Алматы, Ελληνικά ӘӨҮ 😀 ";
    Entry values = Mapped(kPhoneCard);
    values.Adress = address;
    values.FIO = "Әлихан Нұрұлы Бөкейханов";
    values.Nik = std::string(300, 'x');
    const std::string patched = PatchCard(kPhoneCard, values, kAllFields);
    EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
    // The lines written anew, the card's own aside.
    std::size_t written = 0;
    for (std::size_t at = 0; at < patched.size();) {
        const std::size_t end = patched.find("\r\n", at);
        const std::string_view line(patched.data() + at, end - at);
        at = end + 2;
        if (kPhoneCard.find(std::string(line) + "\r\n") != std::string::npos)
            continue;
        EXPECT_LE(line.size(), 75u) << line;
        EXPECT_TRUE(IsUtf8(line)) << line;
        ++written;
    }
    EXPECT_GT(written, address.size() / 75);
}

TEST(CardPatch, EncodingsOfAnOldCardGoWithTheValuesTheyEncoded)
{
    // A 2.1 card with LF line ends: a rewritten value is plain UTF-8 without
    // its old encoding and charset; the lines not rewritten keep theirs,
    // a soft line break too.
    const std::string card =
        "BEGIN:VCARD\n"
        "VERSION:2.1\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=98=D0=B2=D0=B0=D0=BD;;;\n"
        "TEL;CELL:111\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:=D0=B0=\n"
        "=D0=B1\n"
        "END:VCARD\n";
    Entry values = Mapped(card);
    ASSERT_EQ(values.FIO, "Петров Иван");
    values.FIO = "Сидоров Пётр";
    values.Phone1 = "222";
    const std::string patched =
        PatchCard(card, values, FieldBit(Field::FIO) | FieldBit(Field::Phone1));
    EXPECT_EQ(patched,
              "BEGIN:VCARD\n"
              "VERSION:2.1\n"
              "N:Сидоров;Пётр;;;\r\n"
              "FN:Сидоров Пётр\r\n"
              "TEL;CELL:222\r\n"
              "NOTE;ENCODING=QUOTED-PRINTABLE:=D0=B0=\n"
              "=D0=B1\n"
              "END:VCARD\n");
    EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
}

TEST(CardPatch, BirthdaysWithoutAYearOrAsText)
{
    struct Case {
        const char* bday;
        const char* line;
    };
    const Case cases[] = {
        {"BDAY;X-APPLE-OMIT-YEAR=1604:1604-03-05", "BDAY:1970-03-05"},
        {"BDAY:--0305", "BDAY:1970-03-05"},
        {"BDAY;VALUE=text:весной", "BDAY:1970-03-05"},
        {"BDAY;VALUE=date:19690101T000000", "BDAY;VALUE=date:1970-03-05"},
        {"X-KESTOVAR-UNKNOWN-BDAY:2020-01-01", "BDAY:1970-03-05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bday);
        const std::string card = Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", c.bday, "END:VCARD"});
        Entry values = Mapped(card);
        values.Birthday = {1970, 3, 5};
        values.BirthdayKnown = true;
        const std::string patched = PatchCard(card, values, kBirthdayBit);
        EXPECT_EQ(patched, Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", c.line, "END:VCARD"}));
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values));
    }
}

TEST(CardPatch, AnyEntryIntoAnyCard)
{
    // Every entry patched over the card of every other, and over the
    // phone's card, maps back to itself.
    std::vector<Entry> entries(6);
    entries[1].FIO = "Иванов Иван Иванович";
    entries[1].Phone1 = "+7 (495) 111-22-33";
    entries[1].Phone3 = "333";
    entries[1].Adress = "Москва, ул. Тверская, 1";
    entries[1].Job = "Инженер";
    entries[1].Email = "ivan@example.ru";
    entries[1].URL = "example.ru";
    entries[1].Pager = "77";
    entries[1].Nik = "Ваня, Иваныч";
    entries[1].Birthday = {1975, 12, 31};
    entries[1].BirthdayKnown = true;
    entries[2].FIO = "  Два  пробела ";
    entries[2].Phone2 = "tel:22";
    entries[2].Adress = "строка\nещё строка";
    entries[2].Job = "должность;\r\nс переводом";
    entries[2].Nik = "\x01\x7F";
    entries[2].Birthday = {2000, 2, 29};
    entries[3].FIO = "Ελληνικά Ӂ 😀";
    entries[3].Email = "a\\b,c;d";
    entries[3].Birthday = {1, 1, 1};
    entries[3].BirthdayKnown = true;
    entries[4].FIO = std::string(200 * 2, 'x');
    entries[4].Phone1 = entries[4].Phone2 = entries[4].Phone3 = "1";
    entries[4].Job = "Директор, ООО";
    entries[5].Phone3 = "3";
    entries[5].Pager = "p";
    entries[5].Birthday = {2024, 7, 1};

    std::vector<std::string> cards = {kPhoneCard};
    for (std::size_t i = 0; i < entries.size(); ++i)
        cards.push_back(NewCard(entries[i], "uid-" + std::to_string(i)));
    for (std::size_t c = 0; c < cards.size(); ++c) {
        for (std::size_t e = 0; e < entries.size(); ++e) {
            SCOPED_TRACE("card " + std::to_string(c) + ", entry " + std::to_string(e));
            const std::string patched = PatchCard(cards[c], entries[e], kAllFields);
            EXPECT_EQ(Fields(Mapped(patched)), Fields(entries[e]));
            EXPECT_EQ(CardUid(patched), CardUid(cards[c]));
            EXPECT_EQ(PatchCard(patched, entries[e], kAllFields), patched);
        }
    }
}

TEST(CardPatch, NewCardsAndTheirUids)
{
    Entry e;
    e.FIO = "Петров Иван";
    e.Phone1 = "111";
    const std::string card = NewCard(e, "6f1c2a\\,x");
    EXPECT_EQ(Fields(Mapped(card)), Fields(e));
    EXPECT_EQ(CardUid(card), "6f1c2a\\,x");
    EXPECT_TRUE(HasLine(card, "VERSION:3.0"));
    EXPECT_EQ(card.substr(card.size() - 11), "END:VCARD\r\n");

    EXPECT_EQ(CardUid(kPhoneCard), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(CardUid(Crlf({"BEGIN:VCARD",
                            "VERSION:4.0",
                            "UID:urn:uuid:f81d4fae-7dec-11d0-a765-",
                            " 00a0c91e6bf6",
                            "END:VCARD"})),
              "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
    EXPECT_EQ(CardUid(Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "END:VCARD"})), std::nullopt);
    EXPECT_EQ(CardUid(Crlf({"BEGIN:VCARD", "UID:", "END:VCARD"})), std::nullopt);
    EXPECT_EQ(CardUid("не карточка"), std::nullopt);
}

TEST(CardPatch, ACardThatDoesNotReadWholeIsRefused)
{
    Entry e;
    e.FIO = "А";
    for (const std::string text : {"",
                                   "не карточка\r\n",
                                   "BEGIN:VCARD\r\nFN:А\r\n",
                                   "BEGIN:VCARD\r\nстрока без двоеточия\r\nEND:VCARD\r\n",
                                   "BEGIN:VCARD\r\nFN:А\r\n# комментарий\r\nEND:VCARD\r\n"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(PatchCard(text, e, kAllFields), KestovarError);
    }
}

TEST(CardPatch, OnlyTheFirstCardOfTheTextChanges)
{
    const std::string first = Crlf({"BEGIN:VCARD",
                                    "VERSION:3.0",
                                    "FN:А",
                                    "item1.URL:https://a.example",
                                    "item1.X-ABLabel:сайт",
                                    "END:VCARD"});
    const std::string second =
        Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:Б", "item1.X-ABLabel:метка", "END:VCARD"});
    Entry values = Mapped(first);
    values.URL.clear();
    EXPECT_EQ(PatchCard(first + second, values, FieldBit(Field::URL)),
              Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "END:VCARD"}) + second);
}

TEST(CardPatch, FaxesLabelsAndContinuedValuesChangeAsTheMappingReadsThem)
{
    struct Case {
        const char* what;
        std::string card;
        Field field;
        const char* value;
        std::vector<std::string> gone;  // lines the change must leave out
    };
    const Case cases[] = {
        {"a telephone after a fax",
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=FAX:100",
               "TEL;TYPE=CELL:111",
               "END:VCARD"}),
         Field::Phone1,
         "222",
         {"TEL;TYPE=CELL:111\r\n"}},
        {"the fax, second in the entry",
         Crlf({"BEGIN:VCARD",
               "VERSION:3.0",
               "FN:А",
               "TEL;TYPE=FAX:100",
               "TEL;TYPE=CELL:111",
               "END:VCARD"}),
         Field::Phone2,
         "",
         {"TEL;TYPE=FAX:100\r\n"}},
        {"an address that only a label gave, emptied",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "LABEL:ул. Ленина 5", "END:VCARD"}),
         Field::Adress,
         "",
         {"LABEL:ул. Ленина 5\r\n"}},
        {"an address that only a label gave, changed",
         Crlf({"BEGIN:VCARD", "VERSION:3.0", "FN:А", "LABEL:ул. Ленина 5", "END:VCARD"}),
         Field::Adress,
         "Невский 1",
         {"LABEL:ул. Ленина 5\r\n"}},
        {"an address continued after a backslash",
         Crlf({"BEGIN:VCARD",
               "VERSION:2.1",
               "FN:А",
               "ADR;HOME:;;ул. Ленина 5\\",
               "кв. 2;Казань;;;",
               "TEL:1",
               "END:VCARD"}),
         Field::Adress,
         "Невский 1",
         {"кв. 2;Казань;;;\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Entry values = Mapped(c.card);
        values.text(c.field) = c.value;
        const std::string patched = PatchCard(c.card, values, FieldBit(c.field));
        EXPECT_EQ(Fields(Mapped(patched)), Fields(values)) << patched;
        for (const std::string& line : c.gone)
            EXPECT_EQ(patched.find(line), std::string::npos) << patched;
    }
}
