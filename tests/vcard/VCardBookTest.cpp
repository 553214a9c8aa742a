// Cards in the styles of the common exporters imported into a book whose
// bytes are checked field by field; a book exported and imported again; the
// duplicates, the limit, the dry run and the handling of bad cards.

#include "support/BookBytes.h"

#include "WideText.h"

#include "vcard/VCardBook.h"
#include "support/FileFaults.h"
#include "store/Book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace kestovar;
using namespace kestovar::vcard;
using namespace booktest;

namespace {

// Tests that import vCard files into the book folder of the fixture and export books back to
// cards, checking the results byte for byte against Book.dat and Book.idx images built by
// BookBytes and IdxBytes. Each test writes a starting book, or starts with none. It then runs
// ImportCards or ExportBook and compares the reports, the counts and the files. Imports always get
// the fixed date kToday, so any entry without a known birthday carries that date, and the expected
// records can be written out in full. Fault injection, the record limit, dry runs, strict mode and
// damaged books are each covered by their own test.
const Date kToday{2026, 12, 13};

// Quoted-printable as Android writes it: every byte outside printable ASCII
// (and '=') as =XX, soft line breaks that continue on an unindented line.
std::string Qp(std::string_view bytes)
{
    // Output is built piece by piece; lineLength counts only the characters written since the last
    // soft break.
    std::string out;
    std::size_t lineLength = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char piece[4];
        // Printable ASCII other than '=' passes through unchanged, while '=' itself becomes "=3D"
        // so that it cannot be read as the start of an escape. Every other byte, including each
        // byte of a multi-byte UTF-8 letter, becomes a three-character "=XX" triplet.
        if (b >= 0x20 && b < 0x7F && b != '=')
            std::snprintf(piece, sizeof piece, "%c", ch);
        else
            std::snprintf(piece, sizeof piece, "=%02X", b);
        // The break is checked before a piece is appended, so a line can run a few characters past
        // 60. For example, at 60 characters a triplet is still added, giving 63, and the break
        // comes before the next piece. A triplet is never split across lines.
        if (lineLength > 60) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += std::string_view(piece).size();
    }
    return out;
}

// The continuation lines begin with one space, which unfolds them under 3.0 rules. The trailing
// "==" is padding in the data, not a quoted-printable escape.
const std::string kPhoto3 =  // a picture folded the 3.0 way
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/4gHYSUNDX1BST0ZJTEUAAQEAAAHIAAAAAAQwAA\r\n"
    " BtbnRyUkdCIFhZWiAH4AABAAEAAAAAAABhY3NwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAA9tYAAQ\r\n"
    " AAAADTLQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAlkZXNj==\r\n";

// The cards as exporters write them, one line of the file per line here.
// clang-format off
std::string Android()
{
    // The first card mixes quoted-printable fields with a 2.1 photo whose continuation lines are
    // indented by four spaces and end at an empty line. The second card declares windows-1251 and
    // passes its bytes through Cp before Qp, so the name arrives in that charset.
    return "BEGIN:VCARD\r\n"
           "VERSION:2.1\r\n"
           "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + Qp("Петров;Пётр;Иванович;;") + "\r\n"
           "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + Qp("Пётр Иванович Петров") + "\r\n"
           "TEL;CELL:+79161234567\r\n"
           "TEL;HOME:84951234567\r\n"
           "TEL;WORK;PAGER:1234\r\n"
           "EMAIL;HOME:petrov@example.ru\r\n"
           "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
           Qp(";;ул. Садовая-Кудринская, д. 10, кв. 15;Москва;;123001;Россия") + "\r\n"
           "BDAY:1975-11-02\r\n"
           "PHOTO;ENCODING=BASE64;JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsL\r\n"
           "    DBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/2wBDAQkJCQwLDBgN\r\n"
           "\r\n"
           "END:VCARD\r\n"
           "BEGIN:VCARD\r\n"
           "VERSION:2.1\r\n"
           "N;CHARSET=windows-1251;ENCODING=QUOTED-PRINTABLE:" + Qp(Cp("Сидоров;Олег;;;")) + "\r\n"
           "TEL;CELL;PREF:89031112233\r\n"
           "END:VCARD\r\n";
}

std::string Google()
{
    // Lines end with a bare LF, not CRLF. The values carry 3.0 escapes ("\\," and "\\:") that must
    // be undone on import. The second card holds characters that the book cannot store, and they
    // surface in the reports.
    return "BEGIN:VCARD\n"
           "VERSION:3.0\n"
           "FN:Анна Сидорова\n"
           "N:Сидорова;Анна;;;\n"
           "NICKNAME:Аня,Анечка\n"
           "EMAIL;TYPE=INTERNET;TYPE=HOME:anna@example.com\n"
           "EMAIL;TYPE=INTERNET;TYPE=WORK:anna@work.example.com\n"
           "TEL;TYPE=CELL:+7 903 555-12-34\n"
           "TEL;TYPE=WORK:8 495 111-22-33\n"
           "ADR;TYPE=HOME:;;ул. Тверская\\, 1;Москва;;125009;Россия\n"
           "ORG:ООО Ромашка\n"
           "TITLE:Бухгалтер\n"
           "BDAY:1980-07-15\n"
           "URL:http\\://anna.example.com\n"
           "NOTE:Заметка\\, длинная\n"
           "CATEGORIES:myContacts\n"
           "END:VCARD\n"
           "BEGIN:VCARD\n"
           "VERSION:3.0\n"
           "FN:Zoë 😀 Li\n"
           "N:Li;Zoë 😀;;;\n"
           "TEL;TYPE=CELL:123\n"
           "CATEGORIES:myContacts\n"
           "END:VCARD\n";
}

std::string Apple()
{
    // The file opens with a UTF-8 byte order mark. It uses item-grouped properties, X-AB labels,
    // lowercase type parameters, a folded photo and a birthday whose year is 1604, flagged with
    // X-APPLE-OMIT-YEAR.
    return "\xEF\xBB\xBF"
           "BEGIN:VCARD\r\n"
           "VERSION:3.0\r\n"
           "PRODID:-//Apple Inc.//iPhone OS 17.0//EN\r\n"
           "N:Кузнецов;Дмитрий;Сергеевич;;\r\n"
           "FN:Дмитрий Сергеевич Кузнецов\r\n"
           "ORG:Газпром;Отдел кадров;\r\n"
           "TITLE:Инженер\r\n"
           "item1.EMAIL;type=INTERNET;type=pref:dk@example.ru\r\n"
           "item1.X-ABLabel:_$!<Other>!$_\r\n"
           "TEL;type=CELL;type=VOICE;type=pref:89160000001\r\n"
           "TEL;type=IPHONE;type=CELL;type=VOICE:89160000002\r\n"
           "item2.TEL:89160000003\r\n"
           "item2.X-ABLabel:дача\r\n"
           "item3.ADR;type=HOME;type=pref:;;Невский пр.\\, 28;Санкт-Петербург;;191186;Россия\r\n"
           "item3.X-ABADR:ru\r\n"
           "item4.URL;type=pref:https\\://dk.example.ru\r\n"
           "item4.X-ABLabel:_$!<HomePage>!$_\r\n"
           "BDAY;value=date:1969-12-31\r\n" + kPhoto3 +
           "END:VCARD\r\n"
           "BEGIN:VCARD\r\n"
           "VERSION:3.0\r\n"
           "N:Орлова;Мария;;;\r\n"
           "FN:Мария Орлова\r\n"
           "TEL;type=HOME;type=FAX:84950000000\r\n"
           "item1.ADR;type=HOME:;;" + std::string(60, 'x') + ";" + std::string(60, 'y') + ";;;\r\n"
           "BDAY;X-APPLE-OMIT-YEAR=1604:1604-05-09\r\n"
           "END:VCARD\r\n";
}

std::string Version4()
{
    // TEL values here include a "tel:" URI and a quoted, comma-joined TYPE list. ADR carries a
    // LABEL parameter alongside its own components, and BDAY has a time part after the date.
    return "BEGIN:VCARD\r\n"
           "VERSION:4.0\r\n"
           "KIND:individual\r\n"
           "FN:Ольга Смирнова\r\n"
           "N:Смирнова;Ольга;Петровна;;\r\n"
           "TEL;VALUE=uri;TYPE=\"voice,cell\":tel:+7-999-1112233\r\n"
           "TEL;TYPE=pager;VALUE=text:77-77\r\n"
           "EMAIL;TYPE=work:olga@example.org\r\n"
           "ADR;TYPE=work;LABEL=\"ул. Ленина 5\\nКазань\":;;ул. Ленина 5;Казань;;420000;\r\n"
           "NICKNAME:Оля\r\n"
           "BDAY:19850412T101500Z\r\n"
           "GENDER:F\r\n"
           "END:VCARD\r\n";
}

// clang-format on
// An entry as its record holds it; texts in record order, UTF-8.
Rec R(std::array<const char*, 10> texts, std::uint16_t y, std::uint16_t m, std::uint16_t d,
      bool known)
{
    // Every text is passed through Cp before it is stored, so callers write UTF-8 literals while
    // the record holds whatever Cp yields. The known flag is widened to a 0 or 1 value.
    Rec r;
    for (std::size_t i = 0; i < texts.size(); ++i)
        r.text[i] = Cp(texts[i]);
    r.year = y, r.month = m, r.day = d;
    r.known = known ? 1 : 0;
    return r;
}

// Each test gets a fresh TempFolder. dat() and idx() name the two files of the book kept in it.
class VCardBook : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }
    // A book of count entries named "a", in a name field width bytes wide
    // and no other text, listed in record order; returns Book.dat's bytes.
    std::string writeBookOfA(std::uint8_t width, std::size_t count) const
    {
        // Only the first of the eight width slots is set, so every record consists of the name
        // field and nothing else.
        Widths w;
        w.w = {width, 0, 0, 0, 0, 0, 0, 0};
        // The order is the identity, 0 through count-1, cast to 16 bits. A count above 65536 would
        // therefore wrap.
        std::vector<std::uint16_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint16_t>(i);
        WriteFile(dat(), BookBytes(w, std::vector<Rec>(count, Named("a"))));
        WriteFile(idx(), IdxBytes(order));
        return ReadFile(dat());
    }

    // All imports through the fixture share the fixture folder and kToday, so consecutive calls in
    // one test act on the same book.
    ImportResult import(const std::vector<Source>& sources, ImportOptions options = {})
    {
        return ImportCards(dir.path(), sources, options, kToday);
    }

    TempFolder dir;
};

// These file names are the ones that appear in the expected reports, and the files are imported in
// the order listed.
const std::vector<Source> kCorpus = {
    {"android.vcf", Android()},
    {"google.vcf", Google()},
    {"apple.vcf", Apple()},
    {"v4.vcf", Version4()},
};

}  // namespace

TEST_F(VCardBook, CorpusOfExportersLandsFieldByField)
{
    // The folder starts empty, so this import creates the book.
    const ImportResult result = import(kCorpus);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.added, 7u);
    EXPECT_EQ(result.skipped, 0u);
    // Only the cards that lose or change something are reported. The Android cards, the first
    // Apple card and the 4.0 card produce no notes at all.
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "«google.vcf», карточка 1 (Сидорова Анна): адреса e-mail сверх первого не "
                  "перенесены: anna@work.example.com",
                  "«google.vcf», карточка 2 (Li Zoë 😀): в поле «Ф.И.О» знаки, которых нет в "
                  "кодировке 1251, заменены на «?»",
                  "«apple.vcf», карточка 2 (Орлова Мария): день рождения без года («1604-05-09») "
                  "нельзя сохранить как известный: он записан как неизвестный",
                  "«apple.vcf», карточка 2 (Орлова Мария): поле «Адрес» обрезано до 99 знаков",
              }));

    //                      FIO, Phone1..3, Adress, Job, Email, URL, Pager, Nik
    const std::vector<Rec> expected = {
        R({"Петров Пётр Иванович",
           "+79161234567",
           "84951234567",
           "",
           "ул. Садовая-Кудринская, д. 10, кв. 15, Москва, 123001, Россия",
           "",
           "petrov@example.ru",
           "",
           "1234",
           ""},
          1975,
          11,
          2,
          true),
        R({"Сидоров Олег", "89031112233", "", "", "", "", "", "", "", ""}, 2026, 12, 13, false),
        R({"Сидорова Анна",
           "+79035551234",
           "8 495 111-22-33",
           "",
           "ул. Тверская, 1, Москва, 125009, Россия",
           "Бухгалтер, ООО Ромашка",
           "anna@example.com",
           "http://anna.example.com",
           "",
           "Аня, Анечка"},
          1980,
          7,
          15,
          true),
        R({"Li Zo? ?", "123", "", "", "", "", "", "", "", ""}, 2026, 12, 13, false),
        R({"Кузнецов Дмитрий Сергеевич",
           "89160000001",
           "89160000002",
           "89160000003",
           "Невский пр., 28, Санкт-Петербург, 191186, Россия",
           "Инженер, Газпром, Отдел кадров",
           "dk@example.ru",
           "https://dk.example.ru",
           "",
           ""},
          1969,
          12,
          31,
          true),
        R({"Орлова Мария",
           "84950000000",
           "",
           "",
           (std::string(60, 'x') + ", " + std::string(37, 'y')).c_str(),
           "",
           "",
           "",
           "",
           ""},
          2000,
          5,
          9,
          false),
        R({"Смирнова Ольга Петровна",
           "+7-999-1112233",
           "",
           "",
           "ул. Ленина 5, Казань, 420000",
           "",
           "olga@example.org",
           "",
           "77-77",
           "Оля"},
          1985,
          4,
          12,
          true),
    };
    // Records are in import order: 0 and 1 from Android, 2 and 3 from Google, 4 and 5 from Apple,
    // 6 from the 4.0 file. Orlova's address is 60 x's, then ", ", then 37 y's, which makes 99
    // characters in total. Her year-less birthday is stored as year 2000 with known false. Anna's
    // 16-character mobile number loses its spaces and dashes, while her 15-character work number
    // stays as written.
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, expected));
    // Li, Кузнецов, Орлова, Петров, Сидоров, Сидорова, Смирнова.
    EXPECT_EQ(ReadFile(idx()), IdxBytes({3, 4, 5, 0, 1, 2, 6}));

    // The same files again add nothing: every card is a duplicate.
    const std::string before = ReadFile(dat());
    // The second run compares every card with the entries that are already in the book. Each one
    // matches on name and telephones, so nothing is written.
    const ImportResult again = import(kCorpus);
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.skipped, 7u);
    EXPECT_EQ(again.reports.size(), 7u);  // one "skipped" each, and no note
    EXPECT_EQ(again.reports[0],
              "«android.vcf», карточка 1 (Петров Пётр Иванович): пропущена — "
              "запись с таким именем и телефонами уже есть в книге");
    // Skipping every card must leave Book.dat untouched, byte for byte.
    EXPECT_EQ(ReadFile(dat()), before);
}

// The charsets of the files that came in garbled: declared ones of every
// family, 8-bit text without one, files in UTF-16 and UTF-32. Each field is
// checked in the book's bytes, each guess and replacement in the reports.
TEST_F(VCardBook, CardsInEveryCharsetLandFieldByField)
{
    // clang-format off
    const std::vector<Source> files = {
        {"koi8.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=KOI8-R:\xE9\xD7\xC1\xCE\xCF\xD7;\xF0\xA3\xD4\xD2;\xF3\xC5\xD2\xC7\xC5\xC5\xD7\xC9\xDE;;\r\n"
         "TEL;CELL:+79161234567\r\n"
         "ADR;HOME;CHARSET=KOI8-R;ENCODING=QUOTED-PRINTABLE:" +
         Qp(";;\xD5\xCC. \xEC\xC5\xCE\xC9\xCE\xC1, 5;\xED\xCF\xD3\xCB\xD7\xC1;;;") + "\r\n"
         "TITLE;CHARSET=KOI8-R;ENCODING=QUOTED-PRINTABLE:" + Qp("\xE9\xCE\xD6\xC5\xCE\xC5\xD2") + "\r\n"
         "END:VCARD\r\n"},
        // A Japanese name the book cannot hold; a company in the Cyrillic
        // letters of Shift_JIS, which it can.
        {"sjis.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=SHIFT_JIS:\x8ER\x93" "c;\x91\xBE\x98Y;;;\r\n"
         "TEL:+81312345678\r\n"
         "ORG;CHARSET=SHIFT_JIS:\x84S\x84\x80\x84z\x84\x80\x84\x84\x84p\r\n"
         "END:VCARD\r\n"},
        {"w1252.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=Windows-1252:N\xFC\xDF" "lebaum;J\xFC" "rgen;;;\r\n"
         "TEL:+498912345\r\n"
         "ADR;CHARSET=Windows-1252:;;Stra\xDF" "e 5;M\xFC" "nchen;;80331;;\r\n"
         "TITLE;CHARSET=windows-1252;ENCODING=QUOTED-PRINTABLE:" +
         Qp("Caf\xE9 \x93Zum L\xF6wen\x94 \x96 5 \x80") + "\r\n"
         "END:VCARD\r\n"},
        {"latin1.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\n"
         "N:M\xFC" "ller;Zo\xEB;;;\r\n"
         "TEL:+4930123456\r\n"
         "ORG:B\xE4" "ckerei\r\n"
         "END:VCARD\r\n"},
        {"cp1251.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N:\xD1\xEE\xEA\xEE\xEB\xEE\xE2;\xC8\xE3\xEE\xF0\xFC;;;\r\n"
         "TEL:89035550011\r\n"
         "ADR:;;\xF3\xEB. \xCC\xE8\xF0\xE0, 3;\xD2\xE2\xE5\xF0\xFC;;;\r\n"
         "END:VCARD\r\n"},
        {"koi8-plain.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N:\xEB\xD5\xDA\xD8\xCD\xC9\xCE\xC1;\xE5\xCC\xC5\xCE\xC1;;;\r\n"
         "TEL:89035550022\r\n"
         "TITLE:\xF7\xD2\xC1\xDE\r\n"
         "END:VCARD\r\n"},
        {"utf16le.vcf",
         vcardtest::Wide("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Орлов;Павел;;;\r\nTEL:89035550033\r\n"
                         "ADR:;;Садовая\\, 1;Тула;;;\r\nEND:VCARD\r\n", 2, false, true)},
        {"utf16be.vcf",
         vcardtest::Wide("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Белова;Нина;;;\r\nTEL:89035550044\r\n"
                         "TITLE:Учитель\r\nEND:VCARD\r\n", 2, true, true)},
        {"utf32.vcf",
         vcardtest::Wide("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Фомин;Олег;;;\r\nTEL:89035550055\r\n"
                         "NICKNAME:Олежка\r\nEND:VCARD\r\n", 4, false, false)},
    };
    // clang-format on
    const ImportResult result = import(files);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 9u);
    // The shared tail is appended to each message. Files whose charset is declared, or that are
    // read as UTF-16 or UTF-32, produce no guess report.
    const std::string replaced = " знаки, которых нет в кодировке 1251, заменены на «?»";
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "«sjis.vcf», карточка 1 (山田 太郎): в поле «Ф.И.О»" + replaced,
                  "«w1252.vcf», карточка 1 (Nüßlebaum Jürgen): в поле «Ф.И.О»" + replaced,
                  "«w1252.vcf», карточка 1 (Nüßlebaum Jürgen): в поле «Адрес»" + replaced,
                  "«w1252.vcf», карточка 1 (Nüßlebaum Jürgen): в поле «Должность»" + replaced,
                  "«latin1.vcf», карточка 1 (Müller Zoë): кодировка не указана; текст прочитан "
                  "как windows-1252 (догадка)",
                  "«latin1.vcf», карточка 1 (Müller Zoë): в поле «Ф.И.О»" + replaced,
                  "«latin1.vcf», карточка 1 (Müller Zoë): в поле «Должность»" + replaced,
                  "«cp1251.vcf», карточка 1 (Соколов Игорь): кодировка не указана; текст "
                  "прочитан как windows-1251 (догадка)",
                  "«koi8-plain.vcf», карточка 1 (Кузьмина Елена): кодировка не указана; текст "
                  "прочитан как KOI8-R (догадка)",
              }));

    // Fields missing from a braced list become empty strings in the std::array, so each expected
    // entry lists only its fields up to the last one that is not empty. The texts are given as
    // they are stored, not through R.
    auto entry = [](std::array<std::string, 10> cp1251) {
        Rec r;
        r.text = std::move(cp1251);
        r.year = 2026, r.month = 12, r.day = 13, r.known = 0;
        return r;
    };
    //               FIO, Phone1..3, Adress, Job, Email, URL, Pager, Nik
    const std::vector<Rec> expected = {
        entry({Cp("Иванов Пётр Сергеевич"),
               "+79161234567",
               "",
               "",
               Cp("ул. Ленина, 5, Москва"),
               Cp("Инженер")}),
        entry({"?? ??", "+81312345678", "", "", "", Cp("Тойота")}),
        entry({"N??lebaum J?rgen",
               "+498912345",
               "",
               "",
               "Stra?e 5, M?nchen, 80331",
               "Caf? \x93Zum L?wen\x94 \x96 5 \x88"}),
        entry({"M?ller Zo?", "+4930123456", "", "", "", "B?ckerei"}),
        entry({Cp("Соколов Игорь"), "89035550011", "", "", Cp("ул. Мира, 3, Тверь")}),
        entry({Cp("Кузьмина Елена"), "89035550022", "", "", "", Cp("Врач")}),
        entry({Cp("Орлов Павел"), "89035550033", "", "", Cp("Садовая, 1, Тула")}),
        entry({Cp("Белова Нина"), "89035550044", "", "", "", Cp("Учитель")}),
        entry({Cp("Фомин Олег"), "89035550055", "", "", "", "", "", "", "", Cp("Олежка")}),
    };
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, expected));
}

TEST_F(VCardBook, ExportThenImportReproducesEveryEntry)
{
    // In list order (the cp1251 order: Ё before А), so that the new book's
    // records and index come out the same as the old one's.
    const std::string longName(99, '\xC1');  // Б x 99, the full width
    // Each field is filled at least once. The entries include a date in 1900, a year-4 leap day, a
    // doubled space in a name, and texts with ';', ',' and '\\' that the export has to escape and
    // the import has to restore.
    std::vector<Rec> recs = {
        R({"Ёжиков Ёж", "1", "2", "3", "a", "b", "c", "d", "e", "f"}, 1900, 1, 1, true),
        R({"Абрамов Алексей Борисович",
           "+7 916 123-45-6",
           "8 (495) 1234567",
           "112",
           "г. Москва, ул. Ленина; д. 1 \\ кв. 2, где-то очень далеко за МКАДом, там где кончается асфальт",
           "Главный инженер",
           "a.abramov@example.ru",
           "https://example.ru/~abramov?a=1,b=2",
           "9999",
           "Лёша, Лёха; Абрам"},
          1961,
          1,
          31,
          true),
        R({"", "", "", "", "", "", "", "", "", ""}, 1999, 12, 31, false),
        R({"Васильев", "", "", "333", "", "", "", "", "", "a, b; c\\d"}, 1999, 12, 31, false),
        R({"Григорьев  Гриша", "", "", "", "", "", "", "", "777", ""}, 2026, 2, 28, false),
        R({"Д; Е, Ж Иванов Иван Иваныч", "", "4", "", "", "", "", "", "", ""}, 4, 2, 29, true),
    };
    // The name is replaced after R has built the entry, so these bytes go into the record without
    // passing through Cp.
    recs[2].text[0] = longName;
    // An empty name with other data, an entry with nothing but the date of
    // its unknown birthday, and every control character in some field: the
    // names "" and "\x01..." come first in the list.
    Rec controls;
    // The texts are assigned directly, as stored bytes, without Cp. This keeps control characters
    // and the raw bytes exactly as given.
    controls.text = {"\x01\xD3\xEF\xF0\t\x1F",
                     "\x02\x03\x04",
                     "\x05\x06\x07\x08",
                     "\t\n\x0B",
                     "\x0C\r\n\x0E\x0F a\rb\n",
                     "\x10\x11\x12\x13",
                     "\x14\x15\x16\x17",
                     "\x18\x19\x1A\x1B",
                     "\x1C\x1D\x1E\x1F",
                     "\x7F%;,\\ a\tb"};
    // After this insert the records with empty names are at indexes 0 and 1, and the control entry
    // is at index 2. Those first two are the only ones that draw the no-name report.
    recs.insert(recs.begin(),
                {R({"", "5", "", "", "", "", "a@example.ru", "", "", ""}, 1980, 2, 29, true),
                 R({"", "", "", "", "", "", "", "", "", ""}, 2001, 9, 11, false),
                 controls});
    recs.push_back(R({"Табуляция", "", "", "", "", "", "", "", "", ""}, 1999, 12, 31, false));
    // The tab is inserted at byte 3 of the text as stored, after R has passed it through Cp.
    recs.back().text[0].insert(3, "\t");
    std::vector<std::uint16_t> order(recs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint16_t>(i);

    // The round trip runs once for each export version, each time from a new source folder into a
    // new target folder.
    for (const Version version : {Version::V30, Version::V40}) {
        SCOPED_TRACE(version == Version::V30 ? "3.0" : "4.0");
        TempFolder source, target;
        WriteFile(source.file("Book.dat"), BookBytes(Widths{}, recs));
        WriteFile(source.file("Book.idx"), IdxBytes(order));

        // The third argument is false here; only the card text is used.
        const std::string text = ExportBook(source.path(), version, false).text;
        const ImportResult result =
            ImportCards(target.path(), {{"book.vcf", text}}, ImportOptions{}, kToday);
        const std::string noName =
            ": имени нет (N и FN пусты или их нет): у записи будет пустое имя";
        // Records 1 and 2 of the import hold empty names, and they are the only ones reported. The
        // entry full of control characters has a name that is not empty.
        EXPECT_EQ(result.reports,
                  (std::vector<std::string>{"«book.vcf», карточка 1" + noName,
                                            "«book.vcf», карточка 2" + noName}));
        EXPECT_EQ(result.added, recs.size());
        // For the files to match byte for byte, even unknown birthdays must come back with their
        // stored dates rather than kToday. Every control character must also survive the trip.
        EXPECT_EQ(ReadFile(target.file("Book.dat")), ReadFile(source.file("Book.dat")));
        EXPECT_EQ(ReadFile(target.file("Book.idx")), ReadFile(source.file("Book.idx")));
    }
}

TEST_F(VCardBook, ExportFollowsTheListAndAnEmptyBookWritesNothing)
{
    // No book at all is refused, and none is made.
    EXPECT_EQ(ErrorOf([&] { ExportBook(dir.path(), Version::V30, true); }),
              "в папке «" + dir.path() +
                  "» нет книги (Book.dat): выгружать нечего, файл не записан");
    // A refused export must not create any file in the folder.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    // A header that declares zero records and an empty index make a valid empty book, which
    // exports as an empty text.
    WriteFile(dat(), HeaderBytes(Widths{}, 0));
    WriteFile(idx(), "");
    EXPECT_EQ(ExportBook(dir.path(), Version::V40, false).text, "");

    // List order from Book.idx; without a usable one, the names sorted.
    WriteFile(dat(), BookBytes(Widths{}, {Named("Яшин"), Named("Аарон"), Named("Петров")}));
    // The names lambda collects each FN value by finding "\r\nFN:" and taking the text up to the
    // next CRLF. The offset 5 is the length of "\r\nFN:".
    auto names = [&] {
        std::vector<std::string> fn;
        std::string text = ExportBook(dir.path(), Version::V30, false).text;
        for (std::size_t at = text.find("\r\nFN:"); at != std::string::npos;
             at = text.find("\r\nFN:", at + 1))
            fn.push_back(text.substr(at + 5, text.find("\r\n", at + 5) - at - 5));
        return fn;
    };
    // Index entries are record numbers in list order, so {2, 1, 0} yields Петров, Аарон, Яшин.
    WriteFile(idx(), IdxBytes({2, 1, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Петров", "Аарон", "Яшин"}));
    // Record 1 appears twice and record 0 never, so this index cannot be used. The export falls
    // back to sorting by name.
    WriteFile(idx(), IdxBytes({2, 1, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Аарон", "Петров", "Яшин"}));
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 1, 1}));  // read, never repaired
}

// The export reads Book.dat a block at a time and turns one entry after
// another into a card: every card must be its own record's, whatever the
// blocks, the list order and the texts of the entry before it.
TEST_F(VCardBook, ExportOfABookOfManyBlocksGivesEachRecordItsOwnCard)
{
    // Enough records for several blocks; texts of every length up to the
    // full width (without a closing zero) and every byte but zero, so that
    // an entry often follows a longer one.
    const Widths widths{};
    // 700 records are enough that the export must read Book.dat in several blocks.
    const std::size_t count = 700;
    std::vector<Rec> recs(count);
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t f = 0; f < 10; ++f) {
            const std::size_t width = widths.slots()[f];
            std::string& text = recs[r].text[f];
            // Each length is (r*7 + f*13) modulo width+1, so over the records it takes every value
            // from 0 to the full width. Bytes are 1 plus a value modulo 255, so they run from 1 to
            // 255 and are never zero.
            for (std::size_t k = 0; k < (r * 7 + f * 13) % (width + 1); ++k)
                text += static_cast<char>(1 + (r * 31 + f * 17 + k * 5) % 255);
        }
        // Years run from 1900 to 2019. Every third record, counting from record 0, has an unknown
        // birthday.
        recs[r].year = static_cast<std::uint16_t>(1900 + r % 120);
        recs[r].known = r % 3 != 0;
    }
    std::vector<std::uint16_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint16_t>((i * 257) % count);  // 257 is prime to 700
    WriteFile(dat(), BookBytes(widths, recs));
    WriteFile(idx(), IdxBytes(order));

    // Each record decoded by itself and written as a card, UID aside.
    const std::string book = ReadFile(dat());
    // The expected text is built from the file itself. The header is decoded and CalcOffsets gives
    // the record length used to find each record.
    const BookHeader header =
        BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(book.data()));
    const Offsets offsets = CalcOffsets(header);
    // The text is split into CRLF-ended lines. Lines starting with "UID:" or "UID;" are dropped,
    // and all other lines are kept unchanged.
    auto withoutUids = [](const std::string& text) {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at) + 2;
            if (text.compare(at, 4, "UID:") != 0 && text.compare(at, 4, "UID;") != 0)
                out.append(text, at, end - at);
            at = end;
        }
        return out;
    };
    for (const Version version : {Version::V30, Version::V40}) {
        SCOPED_TRACE(version == Version::V30 ? "3.0" : "4.0");
        std::string expected;
        for (const std::uint16_t r : order) {
            Entry rec;
            // Record r begins after the header at r times the record length. Records are visited
            // in the index order, as the export visits them.
            DecodeRecord(reinterpret_cast<const std::uint8_t*>(book.data()) + kHeaderSize +
                             r * offsets.recordLength(),
                         header,
                         offsets,
                         rec);
            WriteCard(expected, rec, version);
        }
        const ExportResult result = ExportBook(dir.path(), version, false);
        EXPECT_EQ(result.exported, count);
        // A megabyte each: where they part rather than both.
        const std::string got = withoutUids(result.text);
        // The four-iterator std::mismatch also stops at the end of the shorter text. A difference
        // in length therefore shows as one side not reaching its end.
        const auto [here, there] =
            std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_TRUE(here == got.end() && there == expected.end())
            << "they part at byte " << (here - got.begin());
    }
}

TEST_F(VCardBook, BadFilesAndCardsAddNothingUnlessSkipped)
{
    // The second card has only a NOTE, which no field stores, so it counts as empty. The third
    // card has a line with no colon, and that line is the twelfth of the file.
    const std::string mixed =
        "BEGIN:VCARD\nVERSION:3.0\nFN:Хороший\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nNOTE:только заметка\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Сломанный\nэто не свойство\nEND:VCARD\n";
    // The CSV file fails at its first line because the file must open with BEGIN:VCARD.
    const std::vector<Source> sources = {{"mixed.vcf", mixed},
                                         {"list.csv", "Имя,Телефон\nИванов,1\n"}};
    WriteFile(dat(), BookBytes(Widths{}, {Named("Петров")}));
    WriteFile(idx(), IdxBytes({0}));
    const std::string before = ReadFile(dat());

    // Without skipBad, a single bad card or file refuses the whole import, and that holds in a dry
    // run too. The book keeps its bytes either way.
    for (const bool dryRun : {false, true}) {
        ImportOptions options;
        options.dryRun = dryRun;
        const ImportResult refused = import(sources, options);
        EXPECT_NE(refused.refusal, "");
        EXPECT_EQ(refused.added, 0u);
        EXPECT_EQ(ReadFile(dat()), before);
    }

    // With skipBad, the empty card is counted as skipped. The broken card is still added once its
    // unreadable line is dropped, and the CSV file adds nothing.
    ImportOptions skip;
    skip.skipBad = true;
    const ImportResult result = import(sources, skip);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 2u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«mixed.vcf», карточка 2, строка 5: пустая карточка: нет ни имени, ни телефонов, ни "
            "других данных — пропущена",
            "«mixed.vcf», карточка 3 (Сломанный): строка 12 не прочитана (строка без имени "
            "свойства и двоеточия) и пропущена",
            "«list.csv», строка 1: ожидалась строка BEGIN:VCARD — это не файл vCard",
        }));
    // New entries are appended after the existing Петров record in the order they were read.
    // Neither card has a BDAY, so each carries kToday with known false.
    Rec good = Named("Хороший");
    good.year = 2026, good.month = 12, good.day = 13, good.known = 0;
    Rec broken = Named("Сломанный");
    broken.year = 2026, broken.month = 12, broken.day = 13, broken.known = 0;
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, {Named("Петров"), good, broken}));
}

TEST_F(VCardBook, StrictRefusesWhatWouldBeChanged)
{
    ImportOptions strict;
    strict.strict = true;
    const std::vector<Source> sources = {{"android.vcf", Android()}, {"google.vcf", Google()}};
    // The folder starts empty. Strict mode refuses because the Li card would lose characters.
    const ImportResult refused = import(sources, strict);
    EXPECT_NE(refused.refusal, "");
    // Unlike a dry run, the refused strict import leaves a newly made empty book in the folder.
    EXPECT_EQ(ReadFile(dat()), HeaderBytes(Widths{}, 0));  // the new, empty book

    // With skipBad as well, only the card that would be changed is skipped. Dropping a second
    // e-mail is reported but does not count as a change that strict refuses.
    strict.skipBad = true;
    const ImportResult result = import(sources, strict);
    // The two Android cards and Anna's, whose telephone fits once its spaces
    // and dashes are left out: no digit of it is lost.
    EXPECT_EQ(result.added, 3u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«google.vcf», карточка 1 (Сидорова Анна): адреса e-mail сверх первого не "
            "перенесены: anna@work.example.com",
            "«google.vcf», карточка 2 (Li Zoë 😀): отклонена (--strict): в поле «Ф.И.О» знаки, "
            "которых нет в кодировке 1251, заменены на «?» — пропущена",
        }));
}

TEST_F(VCardBook, DryRunReportsAndWritesNothing)
{
    ImportOptions dry;
    dry.dryRun = true;
    const ImportResult result = import({{"v4.vcf", Version4()}, {"google.vcf", Google()}}, dry);
    EXPECT_EQ(result.refusal, "");
    // A dry run still counts the cards it would add. Each card gets a "будет добавлена" line after
    // any notes of its own.
    EXPECT_EQ(result.added, 3u);
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "«v4.vcf», карточка 1 (Смирнова Ольга Петровна): будет добавлена",
                  "«google.vcf», карточка 1 (Сидорова Анна): адреса e-mail сверх первого не "
                  "перенесены: anna@work.example.com",
                  "«google.vcf», карточка 1 (Сидорова Анна): будет добавлена",
                  "«google.vcf», карточка 2 (Li Zoë 😀): в поле «Ф.И.О» знаки, которых нет в "
                  "кодировке 1251, заменены на «?»",
                  "«google.vcf», карточка 2 (Li Zoë 😀): будет добавлена",
              }));
    // A dry run into an empty folder must not create even the book files.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});  // not even a new book
}

TEST_F(VCardBook, ABookThatWouldPassTheLimitStopsBeforeTheFirstAdd)
{
    // The book already holds 65534 entries, one below the limit named in the refusal.
    const std::string before = writeBookOfA(1, 65534);

    const std::string two = "BEGIN:VCARD\nFN:b\nEND:VCARD\nBEGIN:VCARD\nFN:c\nEND:VCARD\n";
    // Adding two cards would give 65536, so the refusal comes before any card is written.
    const ImportResult refused = import({{"two.vcf", two}});
    EXPECT_EQ(refused.refusal,
              "Импорт остановлен: в книге 65534 записей, добавить нужно 2, а в "
              "книге может быть не больше 65535.");
    EXPECT_EQ(ReadFile(dat()), before);

    // One card brings the book exactly to 65535, which is allowed.
    const ImportResult one = import({{"one.vcf", "BEGIN:VCARD\nFN:b\nEND:VCARD\n"}});
    EXPECT_EQ(one.refusal, "");
    EXPECT_EQ(one.countAfter, 65535u);
}

TEST_F(VCardBook, AFailedWriteIsReportedWithWhatTheBookHolds)
{
    // Each of the batch's file calls (the marked index, the record, the
    // header, the index cut to size, and their flushes) failing in turn (a
    // full disk, say): the batch is undone before the failure comes back, and
    // the book is the one it was, which a fresh load confirms.
    const std::string datBytes = BookBytes(Widths{}, {Named("Петров")});
    WriteFile(dat(), datBytes);
    WriteFile(idx(), IdxBytes({0}));
    // The calls of an import that nothing stops: the load of a sound book
    // makes none of them.
    fault::FailAtWrite(0);
    // With no failure set, this run shows how many file calls a clean import makes. The assertion
    // requires at least five calls so that every step of the batch gets its own turn to fail.
    ASSERT_EQ(import({{"v4.vcf", Version4()}}).added, 1u);
    const long calls = fault::WritesSoFar();
    ASSERT_GE(calls, 5);
    // Each pass restores the original files and fails only the k-th call.
    for (long k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        WriteFile(dat(), datBytes);
        WriteFile(idx(), IdxBytes({0}));
        fault::FailAtWrite(k);
        const ImportResult result = import({{"v4.vcf", Version4()}});
        // Fault injection is turned off at once, so the test's own reads, the next pass's writes
        // and the fresh Book load are not failed.
        fault::FailAtWrite(0);
        EXPECT_EQ(result.failure, "I/O error 5");
        EXPECT_EQ(result.countBefore, 1u);
        EXPECT_EQ(result.countAfter, 1u);
        EXPECT_EQ(ReadFile(dat()), datBytes);
        EXPECT_EQ(ReadFile(idx()), IdxBytes({0}));
        Book fresh(dir.path(), CaselessCp1251Order());
        EXPECT_EQ(Book::Notice(fresh.load()), std::nullopt);
        EXPECT_EQ(fresh.size(), 1u);
    }
}

// An import that was stopped half-way is undone by the next one's load, which
// says so before its own report.
TEST_F(VCardBook, AnEarlierImportStoppedHalfWayIsUndoneAndTold)
{
    const std::string one = BookBytes(Widths{}, {Named("Петров")});
    // Dropping the first 28 bytes of a one-record book leaves only its record. Here that is a
    // stray record for Аарон that the interrupted import wrote after Петров.
    const std::string stray = BookBytes(Widths{}, {Named("Аарон")}).substr(28);
    WriteFile(dat(), one + stray);
    // Two new records were coming.
    const std::string second = BookBytes(Widths{}, {Named("Яшин")}).substr(28);
    // The mark keeps the old order {0} and a count of two. The length given is that of the book
    // with both new records, yet Book.dat holds only the first of them.
    WriteFile(idx(),
              MarkBytes(MarkKind::Import,
                        {0},
                        2,
                        static_cast<std::uint32_t>(one.size() + 2 * stray.size()),
                        stray + second));
    // Loading the book for this import finds the mark. It rolls the book back before reading any
    // cards.
    const ImportResult result = import({{"v4.vcf", Version4()}});
    ASSERT_FALSE(result.reports.empty());
    EXPECT_EQ(
        result.reports.front(),
        "Импорт карточек был прерван: книга осталась такой, какой была до него. Записанные им "
        "байты перенесены в файл Book.dat.tail.");
    // countBefore is 1, so the stray record is no longer counted once it has been undone. The 4.0
    // card is the only one added.
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.countBefore, 1u);
}

TEST_F(VCardBook, ACardWithoutANameIsAddedWithAnEmptyName)
{
    // As the export writes an entry whose name is empty, and as a phone may
    // keep a number without one.
    const std::string cards =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;;;;\r\nFN:\r\nTEL;TYPE=VOICE:123\r\n"
        "EMAIL;TYPE=INTERNET:a@example.ru\r\nBDAY:1970-03-05\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\nVERSION:2.1\nTEL;CELL:456\nEND:VCARD\n";
    // Strict mode does not refuse a card without a name. Both runs must give the same result.
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        TempFolder target;
        ImportOptions options;
        options.strict = strict;
        const ImportResult result = ImportCards(target.path(), {{"x.vcf", cards}}, options, kToday);
        EXPECT_EQ(result.refusal, "");
        EXPECT_EQ(result.added, 2u);
        const std::string noName =
            ": имени нет (N и FN пусты или их нет): у записи будет пустое имя";
        EXPECT_EQ(result.reports,
                  (std::vector<std::string>{"«x.vcf», карточка 1" + noName,
                                            "«x.vcf», карточка 2" + noName}));
        // The first card's birthday is known. The second card has none, so it gets kToday with
        // known false.
        EXPECT_EQ(
            ReadFile(target.file("Book.dat")),
            BookBytes(Widths{},
                      {R({"", "123", "", "", "", "", "a@example.ru", "", "", ""}, 1970, 3, 5, true),
                       R({"", "456", "", "", "", "", "", "", "", ""}, 2026, 12, 13, false)}));
    }
}

TEST_F(VCardBook, ExportLeavesOutDamagedRecordsAndTellsThem)
{
    // Birthday words that are no date: one record in the middle that still
    // has its name, and a zero-filled one at the end. Then, in turn, an
    // incomplete record after them.
    Rec damaged = Named("Петров");
    // February 30 is not a valid date, so the record counts as damaged even though its name reads
    // normally.
    damaged.year = 2026, damaged.month = 2, damaged.day = 30;
    Rec zeros;
    // This record is left otherwise default-constructed, with an all-zero date. The report for it
    // says it has no name.
    zeros.year = 0, zeros.month = 0, zeros.day = 0, zeros.known = 0;
    const std::string book =
        BookBytes(Widths{}, {Named("Яшин"), damaged, Named("Аарон"), Named("Борисов"), zeros});
    const std::vector<std::string> told = {
        "Запись № 2 в Book.dat повреждена (дата рождения не читается) и не выгружена: «Петров».",
        "Запись № 5 в Book.dat повреждена (дата рождения не читается) и не выгружена, имени в "
        "ней нет.",
    };
    auto names = [](const std::string& text) {
        std::vector<std::string> fn;
        for (auto at = text.find("\r\nFN:"); at != std::string::npos;
             at = text.find("\r\nFN:", at + 1))
            fn.push_back(text.substr(at + 5, text.find("\r\n", at + 5) - at - 5));
        return fn;
    };
    WriteFile(dat(), book);

    // In the order of Book.idx, which lists the damaged records too.
    WriteFile(idx(), IdxBytes({4, 2, 3, 1, 0}));
    // Reports number records from 1 in file order: Петров is record 2 and the zero record is
    // record 5. The index {4, 2, 3, 1, 0} lists them anyway, and they are dropped from the output.
    ExportResult result = ExportBook(dir.path(), Version::V30, false);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    EXPECT_EQ(result.reports, told);
    EXPECT_EQ(result.exported, 3u);

    // Without a usable index, the names sorted.
    WriteFile(idx(), "");
    // When the index is empty it cannot be used, so the names are sorted. The damaged records are
    // left out and reported exactly as before.
    result = ExportBook(dir.path(), Version::V40, false);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    EXPECT_EQ(result.reports, told);

    // An incomplete last record, which the next start would cut off.
    WriteFile(dat(), book + std::string(100, 'x'));
    WriteFile(idx(), IdxBytes({4, 2, 3, 1, 0}));
    result = ExportBook(dir.path(), Version::V30, true);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    std::vector<std::string> withTail = told;
    // The note about the incomplete last record comes after the notes about damaged records.
    withTail.push_back("Book.dat кончается неполной записью (100 байт из 745): она не выгружена.");
    EXPECT_EQ(result.reports, withTail);
    EXPECT_EQ(ReadFile(dat()), book + std::string(100, 'x'));  // read, never repaired

    // An import refuses such a book, a dry run included.
    ImportOptions dry;
    dry.dryRun = true;
    // Unlike an export, an import does not pass over a damaged record. It stops on record 2, even
    // in a dry run that would write nothing.
    EXPECT_EQ(
        ErrorOf([&] {
            import({{ "v4.vcf", Version4() }}, dry);
        }),
        "Запись № 2 в Book.dat повреждена: книгу нельзя изменить, пока запись не исправлена.");
}

TEST_F(VCardBook, AnImportThatCannotFitStopsReadingAtTheFirstCardPastTheLimit)
{
    // Room for five more; thirty thousand cards, and after them a line that
    // would make the file bad if it were read.
    const std::string before = writeBookOfA(9, 65530);
    // Each card's FN carries its own number, so none of them is a duplicate of another.
    std::string cards;
    for (int i = 0; i < 30000; ++i)
        cards += "BEGIN:VCARD\nFN:b" + std::to_string(i) + "\nEND:VCARD\n";
    // This line is never read: reading stops at the sixth card, so with skipBad there is no report
    // about the file.
    cards += "это уже не vCard\n";
    const std::string more = "BEGIN:VCARD\nFN:c\nEND:VCARD\n";

    // "Не меньше 6" because more input remained unread when reading stopped. The true count is not
    // known.
    const std::string refusal =
        "Импорт остановлен: в книге 65530 записей, добавить нужно не меньше 6, "
        "а в книге может быть не больше 65535.";
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun);
        ImportOptions options;
        options.dryRun = dryRun;
        options.skipBad = true;
        const ImportResult result = import({{"many.vcf", cards}, {"more.vcf", more}}, options);
        EXPECT_EQ(result.refusal, refusal);
        EXPECT_EQ(result.added, 0u);
        // Only the dry run tells each of the six cards it read. The real run reports nothing
        // besides the refusal.
        EXPECT_EQ(result.reports.size(),
                  dryRun ? 6u : 0u);  // "будет добавлена", no fault of the file
        EXPECT_EQ(ReadFile(dat()), before);
    }
    // Input left only in a later file counts as well.
    ImportOptions dry;
    dry.dryRun = true;
    // Searching for "FN:b6\n" with its newline cannot match b60 and the like. The six cards b0 to
    // b5 come before it.
    const std::string six = cards.substr(0, cards.find("BEGIN:VCARD\nFN:b6\n"));
    // Six cards is already one past the room left. The unread more.vcf still makes the count a
    // lower bound.
    EXPECT_EQ(import({{"six.vcf", six}, {"more.vcf", more}}, dry).refusal, refusal);
    // With nothing left after the card past the limit the count is known.
    EXPECT_EQ(
        import({{"six.vcf", six + "\r\n\r\n"}, {"empty.vcf", ""}}, dry).refusal,
        "Импорт остановлен: в книге 65530 записей, добавить нужно 6, а в книге может быть не больше "
        "65535.");
}

TEST_F(VCardBook, RepeatedCardsAreToldUpToALimit)
{
    // A file of nothing but one entry over and over: each is told until the
    // reports reach their limit, then only counted.
    writeBookOfA(1, 1);
    // Every card copies the book's only entry, the name "a" with no telephones.
    std::string cards;
    for (std::size_t i = 0; i < kMaxReports + 7; ++i)
        cards += "BEGIN:VCARD\nFN:a\nEND:VCARD\n";
    ImportOptions dry;
    dry.dryRun = true;
    const ImportResult result = import({{"same.vcf", cards}}, dry);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(result.skipped, kMaxReports + 7);
    // The extra report is the closing summary of the messages that were not shown.
    ASSERT_EQ(result.reports.size(), kMaxReports + 1);
    // The expected text places card 100000 at index kMaxReports - 1. That ties kMaxReports to
    // 100000 and makes the seven later cards the ones left unshown.
    EXPECT_EQ(result.reports[kMaxReports - 1],
              "«same.vcf», карточка 100000 (a): пропущена — "
              "запись с таким именем и телефонами уже есть в книге");
    EXPECT_EQ(result.reports.back(), "Не показано сообщений: 7 (показаны первые 100000).");
}

namespace {

std::string OneCard(const std::string& lines)
{
    // The card is wrapped in BEGIN and a 3.0 VERSION line. The lines given must each end with
    // CRLF.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
}

// An entry without a birthday, as the import makes it today.
Rec Undated(std::array<const char*, 10> texts)
{
    // This matches what an import stores for a card without BDAY: kToday with the birthday marked
    // unknown.
    return R(texts, kToday.Year, kToday.Month, kToday.Day, false);
}

}  // namespace

TEST_F(VCardBook, ATelephoneTooLongLosesItsFormattingBeforeAnyDigit)
{
    struct Case {
        const char* written;
        const char* stored;
        bool cut;
    };
    // Formatting is removed only when the number as written would not fit in 15 characters. For
    // example, "+7 (916) 123-45-67" is 18 characters and becomes "+79161234567". A 13-character
    // number keeps its parentheses.
    const Case cases[] = {
        {"+7 (916) 123-45-67", "+79161234567", false},
        {"8 916 123 45 67", "8 916 123 45 67", false},  // 15: fits as it is
        {"+7-916-123-45-67", "+79161234567", false},
        {"8(916)1234567", "8(916)1234567", false},
        {"+7 916 123.45.67", "+79161234567", false},
        {"+7\u00A0916\u00A0123\u201145\u201367", "+79161234567", false},  // no-break space, dashes
        {"+7 (916) 123-45-67 доб. 12", "+79161234567доб", true},
        {"+49 (0) 30 1234 5678 90", "+49030123456789", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        for (const bool strict : {false, true}) {
            TempFolder target;
            ImportOptions options;
            options.strict = strict;
            options.skipBad = true;
            // skipBad is set, so in strict mode a refused card is skipped rather than stopping the
            // whole import.
            const std::string card =
                OneCard("FN:Тест\r\nTEL;TYPE=CELL:" + std::string(c.written) + "\r\n");
            const ImportResult result =
                ImportCards(target.path(), {{"t.vcf", card}}, options, kToday);
            std::vector<std::string> reports;
            const std::string label = "«t.vcf», карточка 1 (Тест): ";
            const std::string refused = strict ? "отклонена (--strict): " : "";
            const std::string tail = strict ? " — пропущена" : "";
            // In the "доб" case, removing spaces, dots and dashes still leaves 17 characters. They
            // are cut to 15, so the digits 12 are lost, and that loss is the cut that gets
            // reported.
            if (c.cut)
                reports = {label + refused + "поле «Телефон 1» обрезано до 15 знаков" + tail};
            EXPECT_EQ(result.reports, reports);
            // A skipped card adds no records, so the check of the stored bytes does not apply.
            if (strict && c.cut) {
                EXPECT_EQ(result.added, 0u);
                continue;
            }
            EXPECT_EQ(
                ReadFile(target.file("Book.dat")),
                BookBytes(Widths{}, {Undated({"Тест", c.stored, "", "", "", "", "", "", "", ""})}));
        }
    }
}

TEST_F(VCardBook, ACardSeenEarlierInTheSameRunIsADuplicate)
{
    // The same person twice in one file (the number written another way the
    // second time, which the book stores the same), then a namesake with
    // another number, who is someone else.
    const std::string cards = OneCard("FN:Иванов Иван\r\nTEL:+7 (916) 123-45-67\r\n") +
                              OneCard("N:Иванов;Иван;;;\r\nTEL;CELL:+79161234567\r\n") +
                              OneCard("FN:Иванов Иван\r\nTEL:+7 (916) 765-43-21\r\n");
    // Card 2 has the same name as card 1 once it is built from N, and its number is stored in the
    // same form. That makes it a duplicate of card 1 within this run.
    const std::string twice =
        "«a.vcf», карточка 2 (Иванов Иван): пропущена — карточка с таким же именем и "
        "телефонами уже есть в этом импорте («a.vcf», карточка 1)";
    // Both Иванов entries are kept because their stored numbers differ.
    const std::vector<Rec> both = {
        Undated({"Иванов Иван", "+79161234567", "", "", "", "", "", "", "", ""}),
        Undated({"Иванов Иван", "+79167654321", "", "", "", "", "", "", "", ""})};

    ImportOptions dry;
    dry.dryRun = true;
    // A dry run counts the duplicates within the run the same way a real import does.
    const ImportResult plan = import({{"a.vcf", cards}}, dry);
    EXPECT_EQ(plan.added, 2u);
    EXPECT_EQ(plan.skipped, 1u);

    const ImportResult result = import({{"a.vcf", cards}});
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 2u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(result.reports, std::vector<std::string>{twice});
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, both));

    // The same file given twice: its second reading adds nothing.
    TempFolder other;
    // Each file in this run is read in full. In the second reading every card matches one from the
    // first reading, so 1 + 3 cards are skipped.
    const ImportResult again =
        ImportCards(other.path(), {{"a.vcf", cards}, {"a.vcf", cards}}, ImportOptions{}, kToday);
    EXPECT_EQ(again.added, 2u);
    EXPECT_EQ(again.skipped, 4u);
    // Because both sources are named a.vcf, the reports from the second reading point to "a.vcf"
    // cards 1 and 3 of the first reading.
    EXPECT_EQ(again.reports,
              (std::vector<std::string>{
                  twice,
                  "«a.vcf», карточка 1 (Иванов Иван): пропущена — карточка с таким же именем и "
                  "телефонами уже есть в этом импорте («a.vcf», карточка 1)",
                  twice,
                  "«a.vcf», карточка 3 (Иванов Иван): пропущена — карточка с таким же именем и "
                  "телефонами уже есть в этом импорте («a.vcf», карточка 3)",
              }));
    EXPECT_EQ(ReadFile(other.file("Book.dat")), BookBytes(Widths{}, both));
}

TEST_F(VCardBook, CardsOfTheStylesOtherReadersKeep)
{
    struct Case {
        const char* what;
        std::string card;
        Rec stored;
        std::vector<std::string> reports;  // after "«c.vcf», карточка 1 (name): "
        bool strictRefuses;
    };
    // clang-format off
    const Case cases[] = {
        {"Android's address continued after a backslash",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Петров;Пётр;;;\r\n"
         "ADR;HOME:;;ул. Ленина 5\\\r\nкв. 2;Казань;;420000;Россия\r\nTEL;CELL:111\r\nEND:VCARD\r\n",
         Undated({"Петров Пётр", "111", "", "", "ул. Ленина 5, кв. 2, Казань, 420000, Россия",
                  "", "", "", "", ""}),
         {}, false},
        {"a comment line",
         OneCard("FN:Петров Пётр\r\n# from the old phone\r\nTEL:111\r\n"),
         Undated({"Петров Пётр", "111", "", "", "", "", "", "", "", ""}),
         {"строка 4 не прочитана (комментарий) и пропущена"}, true},
        {"a line that is no property",
         OneCard("FN:Петров Пётр\r\nTEL:111\r\nзаметка без свойства\r\nEMAIL:p@example.ru\r\n"),
         Undated({"Петров Пётр", "111", "", "", "", "", "p@example.ru", "", "", ""}),
         {"строка 5 не прочитана (строка без имени свойства и двоеточия) и пропущена"}, true},
        {"a quoted-printable soft break before an empty line",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
         Qp("Петров;Пётр;;;").substr(0, 24) + "=\r\n\r\n" + Qp("Петров;Пётр;;;").substr(24) +
         "\r\nTEL;CELL:111\r\nEND:VCARD\r\n",
         Undated({"Петров Пётр", "111", "", "", "", "", "", "", "", ""}),
         {}, false},
        {"an address only as LABEL",
         OneCard("FN:Петров Пётр\r\nLABEL;TYPE=HOME:ул. Ленина 5\\nКазань\r\n"),
         Undated({"Петров Пётр", "", "", "", "ул. Ленина 5, Казань", "", "", "", "", ""}),
         {}, false},
        {"faxes after the voice numbers",
         OneCard("FN:Петров Пётр\r\nTEL;TYPE=WORK;TYPE=FAX:100\r\nTEL;TYPE=HOME,FAX:200\r\n"
                 "TEL;TYPE=CELL:111\r\nTEL;TYPE=WORK:222\r\n"),
         Undated({"Петров Пётр", "111", "222", "100", "", "", "", "", "", ""}),
         {"телефоны сверх трёх не перенесены: 200"}, false},
        {"Apple's year 1604 without its parameter",
         OneCard("FN:Петров Пётр\r\nBDAY:1604-03-08\r\n"),
         R({"Петров Пётр", "", "", "", "", "", "", "", "", ""}, 2000, 3, 8, false),
         {"день рождения без года («1604-03-08») нельзя сохранить как известный: он записан "
          "как неизвестный"}, false},
        {"a second e-mail, URL and address",
         OneCard("FN:Петров Пётр\r\nEMAIL:p@example.ru\r\nEMAIL:p@work.example.ru\r\n"
                 "URL:https://p.example.ru\r\nURL:https://work.example.ru\r\n"
                 "ADR:;;Невский 1;;;;\r\nADR;TYPE=WORK:;;Литейный 2;Санкт-Петербург;;;\r\n"),
         Undated({"Петров Пётр", "", "", "", "Невский 1", "", "p@example.ru",
                  "https://p.example.ru", "", ""}),
         {"адреса e-mail сверх первого не перенесены: p@work.example.ru",
          "URL сверх первого не перенесены: https://work.example.ru",
          "адреса сверх первого не перенесены: Литейный 2, Санкт-Петербург"}, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Every case runs twice, without and with strict, and each run uses a new folder.
        SCOPED_TRACE(c.what);
        std::vector<std::string> reports;
        // Each expected note begins with the file name, the card number and the name, as the
        // import writes them.
        for (const std::string& r : c.reports)
            reports.push_back("«c.vcf», карточка 1 (Петров Пётр): " + r);
        for (const bool strict : {false, true}) {
            TempFolder target;
            ImportOptions options;
            options.strict = strict;
            const ImportResult result =
                ImportCards(target.path(), {{"c.vcf", c.card}}, options, kToday);
            // A skipped line counts as a change, so strict refuses the whole import. Its single
            // report names the line, and the new book is left empty.
            if (strict && c.strictRefuses) {
                EXPECT_NE(result.refusal, "");
                ASSERT_EQ(result.reports.size(), 1u);
                EXPECT_NE(result.reports[0].find("отклонена (--strict): строка "),
                          std::string::npos)
                    << result.reports[0];
                EXPECT_EQ(ReadFile(target.file("Book.dat")), HeaderBytes(Widths{}, 0));
                continue;
            }
            EXPECT_EQ(result.refusal, "");
            EXPECT_EQ(result.reports, reports);
            EXPECT_EQ(ReadFile(target.file("Book.dat")), BookBytes(Widths{}, {c.stored}));
        }
    }
}

TEST_F(VCardBook, CommentsBetweenTheCardsAreToldWithTheirLines)
{
    // The comments lie outside any card: the first line of the file and its sixth line, after the
    // five lines of the card.
    const std::string file = "# contacts\r\n" + OneCard("FN:a\r\n") + "# end\r\n";
    const ImportResult result = import({{"c.vcf", file}});
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 1u);
    // A comment outside a card is reported by file and line only, with no card number. It does not
    // stop the card from being added.
    EXPECT_EQ(result.reports,
              (std::vector<std::string>{
                  "«c.vcf», строка 1 не прочитана (комментарий) и пропущена",
                  "«c.vcf», строка 6 не прочитана (комментарий) и пропущена",
              }));
}
