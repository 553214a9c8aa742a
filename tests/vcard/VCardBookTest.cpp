// Cards in the styles of the common exporters imported into a book whose
// bytes are checked field by field; a book exported and imported again; the
// duplicates, the limit, the dry run and the handling of bad cards.

#include "support/BookBytes.h"

#include "vcard/VCardBook.h"
#include "support/FileFaults.h"
#include "store/Book.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kestovar;
using namespace kestovar::vcard;
using namespace booktest;

namespace {

const Date kToday{2026, 12, 13};

// Quoted-printable as Android writes it: every byte outside printable ASCII
// (and '=') as =XX, soft line breaks that continue on an unindented line.
std::string Qp(std::string_view bytes)
{
    std::string out;
    std::size_t lineLength = 0;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        char piece[4];
        if (b >= 0x20 && b < 0x7F && b != '=')
            std::snprintf(piece, sizeof piece, "%c", ch);
        else
            std::snprintf(piece, sizeof piece, "=%02X", b);
        if (lineLength > 60) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += std::string_view(piece).size();
    }
    return out;
}

const std::string kPhoto3 =  // a picture folded the 3.0 way
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/4gHYSUNDX1BST0ZJTEUAAQEAAAHIAAAAAAQwAA\r\n"
    " BtbnRyUkdCIFhZWiAH4AABAAEAAAAAAABhY3NwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAQAA9tYAAQ\r\n"
    " AAAADTLQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAlkZXNj==\r\n";

// The cards as exporters write them, one line of the file per line here.
// clang-format off
std::string Android()
{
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
    Rec r;
    for (std::size_t i = 0; i < texts.size(); ++i)
        r.text[i] = Cp(texts[i]);
    r.year = y, r.month = m, r.day = d;
    r.known = known ? 1 : 0;
    return r;
}

class VCardBook : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }
    // A book of count entries named "a", in a name field width bytes wide
    // and no other text, listed in record order; returns Book.dat's bytes.
    std::string writeBookOfA(std::uint8_t width, std::size_t count) const
    {
        Widths w;
        w.w = {width, 0, 0, 0, 0, 0, 0, 0};
        std::vector<std::uint16_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint16_t>(i);
        WriteFile(dat(), BookBytes(w, std::vector<Rec>(count, Named("a"))));
        WriteFile(idx(), IdxBytes(order));
        return ReadFile(dat());
    }

    ImportResult import(const std::vector<Source>& sources, ImportOptions options = {})
    {
        return ImportCards(dir.path(), sources, options, kToday);
    }

    TempFolder dir;
};

const std::vector<Source> kCorpus = {
    {"android.vcf", Android()},
    {"google.vcf", Google()},
    {"apple.vcf", Apple()},
    {"v4.vcf", Version4()},
};

}  // namespace

TEST_F(VCardBook, CorpusOfExportersLandsFieldByField)
{
    const ImportResult result = import(kCorpus);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.added, 7u);
    EXPECT_EQ(result.skipped, 0u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«google.vcf», карточка 1 (Сидорова Анна): поле «Телефон 1» обрезано до 15 знаков",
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
           "+7 903 555-12-3",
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
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, expected));
    // Li, Кузнецов, Орлова, Петров, Сидоров, Сидорова, Смирнова.
    EXPECT_EQ(ReadFile(idx()), IdxBytes({3, 4, 5, 0, 1, 2, 6}));

    // The same files again add nothing: every card is a duplicate.
    const std::string before = ReadFile(dat());
    const ImportResult again = import(kCorpus);
    EXPECT_EQ(again.added, 0u);
    EXPECT_EQ(again.skipped, 7u);
    EXPECT_EQ(again.reports.size(), 7u);
    EXPECT_EQ(again.reports[0],
              "«android.vcf», карточка 1 (Петров Пётр Иванович): пропущена — "
              "запись с таким именем и телефонами уже есть в книге");
    EXPECT_EQ(ReadFile(dat()), before);
}

TEST_F(VCardBook, ExportThenImportReproducesEveryEntry)
{
    // In list order (the cp1251 order: Ё before А), so that the new book's
    // records and index come out the same as the old one's.
    const std::string longName(99, '\xC1');  // Б x 99, the full width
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
    recs[2].text[0] = longName;
    // An empty name with other data, an entry with nothing but the date of
    // its unknown birthday, and every control character in some field: the
    // names "" and "\x01..." come first in the list.
    Rec controls;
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
    recs.insert(recs.begin(),
                {R({"", "5", "", "", "", "", "a@example.ru", "", "", ""}, 1980, 2, 29, true),
                 R({"", "", "", "", "", "", "", "", "", ""}, 2001, 9, 11, false),
                 controls});
    recs.push_back(R({"Табуляция", "", "", "", "", "", "", "", "", ""}, 1999, 12, 31, false));
    recs.back().text[0].insert(3, "\t");
    std::vector<std::uint16_t> order(recs.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint16_t>(i);

    for (const Version version : {Version::V30, Version::V40}) {
        SCOPED_TRACE(version == Version::V30 ? "3.0" : "4.0");
        TempFolder source, target;
        WriteFile(source.file("Book.dat"), BookBytes(Widths{}, recs));
        WriteFile(source.file("Book.idx"), IdxBytes(order));

        const std::string text = ExportBook(source.path(), version, false).text;
        const ImportResult result =
            ImportCards(target.path(), {{"book.vcf", text}}, ImportOptions{}, kToday);
        const std::string noName =
            ": имени нет (N и FN пусты или их нет): у записи будет пустое имя";
        EXPECT_EQ(result.reports,
                  (std::vector<std::string>{"«book.vcf», карточка 1" + noName,
                                            "«book.vcf», карточка 2" + noName}));
        EXPECT_EQ(result.added, recs.size());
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
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    WriteFile(dat(), HeaderBytes(Widths{}, 0));
    WriteFile(idx(), "");
    EXPECT_EQ(ExportBook(dir.path(), Version::V40, false).text, "");

    // List order from Book.idx; without a usable one, the names sorted.
    WriteFile(dat(), BookBytes(Widths{}, {Named("Яшин"), Named("Аарон"), Named("Петров")}));
    auto names = [&] {
        std::vector<std::string> fn;
        std::string text = ExportBook(dir.path(), Version::V30, false).text;
        for (std::size_t at = text.find("\r\nFN:"); at != std::string::npos;
             at = text.find("\r\nFN:", at + 1))
            fn.push_back(text.substr(at + 5, text.find("\r\n", at + 5) - at - 5));
        return fn;
    };
    WriteFile(idx(), IdxBytes({2, 1, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Петров", "Аарон", "Яшин"}));
    WriteFile(idx(), IdxBytes({2, 1, 1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"Аарон", "Петров", "Яшин"}));
    EXPECT_EQ(ReadFile(idx()), IdxBytes({2, 1, 1}));  // read, never repaired
}

TEST_F(VCardBook, BadFilesAndCardsAddNothingUnlessSkipped)
{
    const std::string mixed =
        "BEGIN:VCARD\nVERSION:3.0\nFN:Хороший\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nNOTE:только заметка\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Сломанный\nэто не свойство\nEND:VCARD\n";
    const std::vector<Source> sources = {{"mixed.vcf", mixed},
                                         {"list.csv", "Имя,Телефон\nИванов,1\n"}};
    WriteFile(dat(), BookBytes(Widths{}, {Named("Петров")}));
    WriteFile(idx(), IdxBytes({0}));
    const std::string before = ReadFile(dat());

    for (const bool dryRun : {false, true}) {
        ImportOptions options;
        options.dryRun = dryRun;
        const ImportResult refused = import(sources, options);
        EXPECT_NE(refused.refusal, "");
        EXPECT_EQ(refused.added, 0u);
        EXPECT_EQ(ReadFile(dat()), before);
    }

    ImportOptions skip;
    skip.skipBad = true;
    const ImportResult result = import(sources, skip);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.skipped, 2u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«mixed.vcf», карточка 2, строка 5: пустая карточка: нет ни имени, ни телефонов, ни "
            "других данных — пропущена",
            "«mixed.vcf», карточка 3, строка 12: строка без имени свойства и двоеточия — пропущена",
            "«list.csv», строка 1: ожидалась строка BEGIN:VCARD — это не файл vCard",
        }));
    Rec good = Named("Хороший");
    good.year = 2026, good.month = 12, good.day = 13, good.known = 0;
    EXPECT_EQ(ReadFile(dat()), BookBytes(Widths{}, {Named("Петров"), good}));
}

TEST_F(VCardBook, StrictRefusesWhatWouldBeChanged)
{
    ImportOptions strict;
    strict.strict = true;
    const std::vector<Source> sources = {{"android.vcf", Android()}, {"google.vcf", Google()}};
    const ImportResult refused = import(sources, strict);
    EXPECT_NE(refused.refusal, "");
    EXPECT_EQ(ReadFile(dat()), HeaderBytes(Widths{}, 0));  // the new, empty book

    strict.skipBad = true;
    const ImportResult result = import(sources, strict);
    EXPECT_EQ(result.added, 2u);  // the two Android cards
    EXPECT_EQ(result.skipped, 2u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«google.vcf», карточка 1 (Сидорова Анна): отклонена (--strict): поле «Телефон 1» "
            "обрезано до 15 знаков — пропущена",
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
    EXPECT_EQ(result.added, 3u);
    EXPECT_EQ(
        result.reports,
        (std::vector<std::string>{
            "«v4.vcf», карточка 1 (Смирнова Ольга Петровна): будет добавлена",
            "«google.vcf», карточка 1 (Сидорова Анна): поле «Телефон 1» обрезано до 15 знаков",
            "«google.vcf», карточка 1 (Сидорова Анна): будет добавлена",
            "«google.vcf», карточка 2 (Li Zoë 😀): в поле «Ф.И.О» знаки, которых нет в "
            "кодировке 1251, заменены на «?»",
            "«google.vcf», карточка 2 (Li Zoë 😀): будет добавлена",
        }));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});  // not even a new book
}

TEST_F(VCardBook, ABookThatWouldPassTheLimitStopsBeforeTheFirstAdd)
{
    const std::string before = writeBookOfA(1, 65534);

    const std::string two = "BEGIN:VCARD\nFN:b\nEND:VCARD\nBEGIN:VCARD\nFN:c\nEND:VCARD\n";
    const ImportResult refused = import({{"two.vcf", two}});
    EXPECT_EQ(refused.refusal,
              "Импорт остановлен: в книге 65534 записей, добавить нужно 2, а в "
              "книге может быть не больше 65535.");
    EXPECT_EQ(ReadFile(dat()), before);

    const ImportResult one = import({{"one.vcf", "BEGIN:VCARD\nFN:b\nEND:VCARD\n"}});
    EXPECT_EQ(one.refusal, "");
    EXPECT_EQ(one.countAfter, 65535u);
}

TEST_F(VCardBook, AFailedWriteIsReportedWithWhatTheBookHolds)
{
    // Each of the batch's nine file calls (the marked index, the record, the
    // header, the index cut to size) failing in turn (a full disk, say): the
    // batch is undone before the failure comes back, and the book is the one
    // it was, which a fresh load confirms.
    const std::string datBytes = BookBytes(Widths{}, {Named("Петров")});
    for (long k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        WriteFile(dat(), datBytes);
        WriteFile(idx(), IdxBytes({0}));
        fault::FailAtWrite(k);
        const ImportResult result = import({{"v4.vcf", Version4()}});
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
    const std::string stray = BookBytes(Widths{}, {Named("Аарон")}).substr(28);
    WriteFile(dat(), one + stray);
    // Two new records were coming.
    const std::string second = BookBytes(Widths{}, {Named("Яшин")}).substr(28);
    WriteFile(idx(),
              MarkBytes(MarkKind::Import,
                        {0},
                        2,
                        static_cast<std::uint32_t>(one.size() + 2 * stray.size()),
                        stray + second));
    const ImportResult result = import({{"v4.vcf", Version4()}});
    ASSERT_FALSE(result.reports.empty());
    EXPECT_EQ(
        result.reports.front(),
        "Импорт карточек был прерван: книга осталась такой, какой была до него. Записанные им "
        "байты перенесены в файл Book.dat.tail.");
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
    damaged.year = 2026, damaged.month = 2, damaged.day = 30;
    Rec zeros;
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
    ExportResult result = ExportBook(dir.path(), Version::V30, false);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    EXPECT_EQ(result.reports, told);
    EXPECT_EQ(result.exported, 3u);

    // Without a usable index, the names sorted.
    WriteFile(idx(), "");
    result = ExportBook(dir.path(), Version::V40, false);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    EXPECT_EQ(result.reports, told);

    // An incomplete last record, which the next start would cut off.
    WriteFile(dat(), book + std::string(100, 'x'));
    WriteFile(idx(), IdxBytes({4, 2, 3, 1, 0}));
    result = ExportBook(dir.path(), Version::V30, true);
    EXPECT_EQ(names(result.text), (std::vector<std::string>{"Аарон", "Борисов", "Яшин"}));
    std::vector<std::string> withTail = told;
    withTail.push_back("Book.dat кончается неполной записью (100 байт из 745): она не выгружена.");
    EXPECT_EQ(result.reports, withTail);
    EXPECT_EQ(ReadFile(dat()), book + std::string(100, 'x'));  // read, never repaired

    // An import refuses such a book, a dry run included.
    ImportOptions dry;
    dry.dryRun = true;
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
    std::string cards;
    for (int i = 0; i < 30000; ++i)
        cards += "BEGIN:VCARD\nFN:b" + std::to_string(i) + "\nEND:VCARD\n";
    cards += "это уже не vCard\n";
    const std::string more = "BEGIN:VCARD\nFN:c\nEND:VCARD\n";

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
        EXPECT_EQ(result.reports.size(),
                  dryRun ? 6u : 0u);  // "будет добавлена", no fault of the file
        EXPECT_EQ(ReadFile(dat()), before);
    }
    // Input left only in a later file counts as well.
    ImportOptions dry;
    dry.dryRun = true;
    const std::string six = cards.substr(0, cards.find("BEGIN:VCARD\nFN:b6\n"));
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
    std::string cards;
    for (std::size_t i = 0; i < kMaxReports + 7; ++i)
        cards += "BEGIN:VCARD\nFN:a\nEND:VCARD\n";
    ImportOptions dry;
    dry.dryRun = true;
    const ImportResult result = import({{"same.vcf", cards}}, dry);
    EXPECT_EQ(result.refusal, "");
    EXPECT_EQ(result.added, 0u);
    EXPECT_EQ(result.skipped, kMaxReports + 7);
    ASSERT_EQ(result.reports.size(), kMaxReports + 1);
    EXPECT_EQ(result.reports[kMaxReports - 1],
              "«same.vcf», карточка 100000 (a): пропущена — "
              "запись с таким именем и телефонами уже есть в книге");
    EXPECT_EQ(result.reports.back(), "Не показано сообщений: 7 (показаны первые 100000).");
}
