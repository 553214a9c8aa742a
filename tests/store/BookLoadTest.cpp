/*
 * Tests what Book::load leaves on disk and in memory for books of known bytes. A missing book is
 * created; an index that does not fit the records is rebuilt in caseless cp1251 order; an index
 * that fits is kept as it is. Short, unreadable, unwritable and oversized books lose no bytes. The
 * BookLoad fixture owns one TempFolder and one Book on it, so a test with several cases rewrites
 * the files and loads the same Book object again, and reads the results back through the files,
 * index() and ListedNames. The last tests check the name order alone and findPrefix on a loaded
 * list.
 */
#include "support/BookBytes.h"
#include "ListedNames.h"
#include "support/Unprivileged.h"

#include "store/Book.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestovar;
using namespace booktest;

namespace {

// The whole Book.dat of a newly created book: a 28-byte header and no records. The explicit length
// keeps the trailing zero bytes, which a plain C string would cut off.
const std::string kNewBook("BaseFileKestovar \x63\x0F\x63\x63\x63\x63\x63\x63\0\0\0", 28);

class BookLoad : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }

    // count is written as the header's stored Count. Tests pass 0 or 5 to show that the load
    // counts the records it reads instead of trusting that field.
    void writeBook(const std::vector<Rec>& recs, const Widths& w = {}, int count = -1)
    {
        WriteFile(dat(), BookBytes(w, recs, count));
    }

    // The list's names as cp1251 bytes, in list order.
    TempFolder dir;
    // dir is declared before book, so it is built first and dir.path() names an existing folder
    // when the Book is constructed.
    Book book{dir.path(), CaselessCp1251Order()};
};

// Records that have only a name, built by Named, in the order given, so record number i holds
// names[i].
std::vector<Rec> NamedRecords(std::initializer_list<const char*> names)
{
    std::vector<Rec> recs;
    for (const char* n : names)
        recs.push_back(Named(n));
    return recs;
}

// Records 0..4 and their alphabetical order: Абрамов 2, Борисов 4, Петров 0, Сидоров 1, Яковлев 3.
const std::vector<Rec> kFive = NamedRecords({"Петров", "Сидоров", "Абрамов", "Яковлев", "Борисов"});
// The index a rebuild must give for kFive: word p is the record number listed at position p, 2
// bytes per word in Book.idx.
const std::vector<std::uint16_t> kFiveOrder = {2, 4, 0, 1, 3};

}  // namespace

TEST_F(BookLoad, MissingBookIsCreatedWithAnEmptyIndex)
{
    struct Case {
        const char* what;
        bool idxExists;
        std::string idxBytes;
    } cases[] = {
        {"no index", false, ""},
        {"empty index", true, ""},
        {"index left from another book", true, IdxBytes({1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files go before each case. std::filesystem::remove on a missing path returns false
        // rather than throwing, so the first case needs no care.
        std::filesystem::remove(dat());
        std::filesystem::remove(idx());
        if (c.idxExists)
            WriteFile(idx(), c.idxBytes);

        const auto report = book.load();
        EXPECT_TRUE(report.created);
        EXPECT_EQ(ReadFile(dat()), kNewBook);
        EXPECT_EQ(ReadFile(idx()), "");
        EXPECT_EQ(book.size(), 0u);
        EXPECT_EQ(book.header(), BookHeader::NewBook());
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));

        // Loading the new book again changes nothing.
        EXPECT_FALSE(book.load().created);
        EXPECT_EQ(ReadFile(dat()), kNewBook);
        EXPECT_EQ(ReadFile(idx()), "");
    }
}

// Each case keeps the same five records and changes only Book.idx or the stored Count. A count of
// 0 shows that the header does not decide, and "every record, wrong order" shows that a full
// permutation is still checked against the names.
TEST_F(BookLoad, IndexIsRebuiltWhenItDoesNotMatchTheBook)
{
    struct Case {
        const char* what;
        bool idxExists;
        std::string idxBytes;
        int storedCount;
    } cases[] = {
        {"missing", false, "", 5},
        {"empty, Count 5", true, "", 5},
        {"empty, Count 0", true, "", 0},
        {"short", true, IdxBytes({2, 4, 0, 1}), 5},
        {"long", true, IdxBytes({2, 4, 0, 1, 3, 5}), 5},
        {"duplicate numbers", true, IdxBytes({2, 4, 0, 1, 1}), 5},
        {"number out of range", true, IdxBytes({2, 4, 0, 1, 5}), 5},
        {"every record, wrong order", true, IdxBytes({0, 1, 2, 3, 4}), 5},
        {"odd length", true, IdxBytes({2, 4, 0, 1, 3}) + "x", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBook(kFive, {}, c.storedCount);
        std::filesystem::remove(idx());
        if (c.idxExists)
            WriteFile(idx(), c.idxBytes);

        const auto report = book.load();
        EXPECT_FALSE(report.created);
        EXPECT_TRUE(report.indexRebuilt);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(kFiveOrder));
        EXPECT_EQ(book.index(), kFiveOrder);
        EXPECT_EQ(ListedNames(book),
                  (std::vector<std::string>{
                      Cp("Абрамов"), Cp("Борисов"), Cp("Петров"), Cp("Сидоров"), Cp("Яковлев")}));
        EXPECT_EQ(book.nameText(0), u"Абрамов");
        EXPECT_EQ(book.header().Count, 5);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
    }
}

// Caseless ties stay in record order. Ёлкин 6 and ёлкин 7 come first, then Абрамов 2, then иванов
// 1, ИВАНОВ 3 and Иванов 4 as one group, then Петров 0 and 5.
TEST_F(BookLoad, EqualNamesKeepRecordOrderAndCaseVariantsStandTogether)
{
    writeBook(NamedRecords(
        {"Петров", "иванов", "Абрамов", "ИВАНОВ", "Иванов", "Петров", "Ёлкин", "ёлкин"}));
    EXPECT_TRUE(book.load().indexRebuilt);
    // Ё (0xA8) comes before А-Я in the plain order.
    EXPECT_EQ(book.index(), (std::vector<std::uint16_t>{6, 7, 2, 1, 3, 4, 0, 5}));
    EXPECT_EQ(ReadFile(idx()), IdxBytes({6, 7, 2, 1, 3, 4, 0, 5}));
}

// Any permutation whose names are in order is valid, even one that breaks ties against record
// order.
TEST_F(BookLoad, ValidIndexIsKeptByteForByte)
{
    // Ties in the opposite order to the one a rebuild would give.
    writeBook(NamedRecords({"Петров", "иванов", "ИВАНОВ", "Абрамов", "Петров"}), {}, 0);
    // Ties reversed: a rebuild would give ИВАНОВ after иванов (1 before 2) and Петров 0 before 4.
    // Reading back 3, 2, 1, 4, 0 therefore proves that no rebuild ran.
    const std::string kept = IdxBytes({3, 2, 1, 4, 0});
    WriteFile(idx(), kept);
    struct stat before {};
    ASSERT_EQ(::stat(idx().c_str(), &before), 0);

    const auto report = book.load();
    EXPECT_FALSE(report.indexRebuilt);
    EXPECT_EQ(book.index(), (std::vector<std::uint16_t>{3, 2, 1, 4, 0}));
    EXPECT_EQ(ListedNames(book),
              (std::vector<std::string>{
                  Cp("Абрамов"), Cp("ИВАНОВ"), Cp("иванов"), Cp("Петров"), Cp("Петров")}));
    EXPECT_EQ(book.header().Count, 5);  // what was read, not the stored 0
    EXPECT_EQ(ReadFile(idx()), kept);
    struct stat after {};
    ASSERT_EQ(::stat(idx().c_str(), &after), 0);
    // The same inode as before the load shows that Book.idx was not replaced by a new file, beyond
    // its bytes being equal.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(BookLoad, ReadEntryReadsTheRecordOfTheListPosition)
{
    std::vector<Rec> recs = kFive;
    recs[3].text[1] = "555-12-34";
    recs[3].year = 1990;
    recs[3].month = 7;
    recs[3].day = 14;
    recs[3].known = 0;
    writeBook(recs);
    book.load();

    Entry rec;
    // readEntry takes a list position, not a record number: position 4 is Яковлев, which is record
    // 3, the one given the phone and date.
    book.readEntry(4, rec);  // Яковлев, record 3
    EXPECT_EQ(rec.FIO, "Яковлев");
    EXPECT_EQ(rec.Phone1, "555-12-34");
    EXPECT_EQ(rec.Birthday, (Date{1990, 7, 14}));
    EXPECT_FALSE(rec.BirthdayKnown);
    book.readEntry(0, rec);
    EXPECT_EQ(rec.FIO, "Абрамов");

    std::filesystem::remove(dat());
    // With Book.dat gone, readEntry fails, so it reads the file each time rather than a copy kept
    // by load.
    EXPECT_EQ(ErrorOf([&] { book.readEntry(0, rec); }), "File not found");
}

// Record 3 cannot be decoded, so only records 0 to 2 are loaded: Петров 0, Сидоров 1, Абрамов 2,
// listed as 2, 0, 1 with Count 3. Neither file is written, and a stale index stays byte for byte.
TEST_F(BookLoad, UnreadableRecordStopsTheLoadAndKeepsWhatWasRead)
{
    Rec badDate = Named("Плохая Дата");
    badDate.year = badDate.month = badDate.day = 0;
    const Widths w;
    struct Case {
        const char* what;
        std::string datBytes;
        std::string error;
    } cases[] = {
        {"birthday words all zero",
         BookBytes(w, {kFive[0], kFive[1], kFive[2], badDate, kFive[4]}),
         "Invalid argument to date encode"},
    };
    for (const auto& c : cases) {
        for (const bool idxExists : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.what << (idxExists ? ", stale index" : ", no index"));
            WriteFile(dat(), c.datBytes);
            std::filesystem::remove(idx());
            if (idxExists)
                WriteFile(idx(), IdxBytes({9, 9}));

            EXPECT_EQ(ErrorOf([&] { book.load(); }), c.error);
            EXPECT_EQ(ListedNames(book),
                      (std::vector<std::string>{Cp("Абрамов"), Cp("Петров"), Cp("Сидоров")}));
            EXPECT_EQ(book.index(), (std::vector<std::uint16_t>{2, 0, 1}));
            EXPECT_EQ(book.header().Count, 3);
            EXPECT_EQ(Exists(idx()), idxExists);
            if (idxExists) {
                EXPECT_EQ(ReadFile(idx()), IdxBytes({9, 9}));
            }
            EXPECT_EQ(ReadFile(dat()), c.datBytes);
        }
    }
}

// Files of 0, 8 and 27 bytes, all short of the 28-byte header: the load fails, writes no index and
// does not put a new book in their place.
TEST_F(BookLoad, BookShorterThanItsHeaderIsLeftAlone)
{
    for (const std::string& bytes :
         {std::string(), std::string("BaseFile"), kNewBook.substr(0, 27)}) {
        SCOPED_TRACE(bytes.size());
        WriteFile(dat(), bytes);
        EXPECT_EQ(ErrorOf([&] { book.load(); }), "Read beyond end of file");
        EXPECT_EQ(ReadFile(dat()), bytes);
        EXPECT_EQ(book.size(), 0u);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
    }
}

TEST_F(BookLoad, BookThatCannotBeOpenedForWritingIsLeftAlone)
{
    const std::string bytes = BookBytes(Widths{}, kFive);
    WriteFile(dat(), bytes);
    // The folder is writable, so nothing but the load's own care keeps a
    // new book from replacing this one.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dat().c_str(), 0444), 0);
    // The load runs under RunUnprivileged and reports back as one "error|size" string. A failed
    // open must leave the list empty, and the book and folder unchanged.
    const std::string outcome = testuser::RunUnprivileged([&] {
        Book readOnly(dir.path(), CaselessCp1251Order());
        const std::string error = ErrorOf([&] { readOnly.load(); });
        return error + "|" + std::to_string(readOnly.size());
    });
    EXPECT_EQ(outcome, "File access denied|0");
    EXPECT_EQ(ReadFile(dat()), bytes);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Book.dat"});
}

// Field widths up to 255 bytes give a record length of 220 + 600 + 255 + 201 + 99 + 0 + 230 + 255
// + 7 = 1867. The 3-byte tail after the last whole record goes to Book.dat.tail, and Book.dat is
// cut back to the whole records.
TEST_F(BookLoad, ForeignHeaderWithWideFields)
{
    Widths wide;
    wide.w = {220, 200, 255, 201, 99, 0, 230, 255};
    std::vector<Rec> recs(2);
    recs[0].text[0] = std::string(220, '\xDF');  // Я x 220, no terminator
    recs[0].text[9] = std::string(255, 'n');
    recs[1].text[0] = Cp("Аверин");
    recs[1].text[3] = std::string(200, '9');
    WriteFile(dat(), BookBytes(wide, recs) + std::string(3, '\xFF') /* a stray tail */);

    EXPECT_EQ(book.load().tailKeptIn, dat() + ".tail");
    EXPECT_EQ(ReadFile(dat() + ".tail"), std::string(3, '\xFF'));
    EXPECT_EQ(ReadFile(dat()), BookBytes(wide, recs));
    ASSERT_EQ(book.size(), 2u);
    EXPECT_EQ(book.offsets().recordLength(), 220u + 3 * 200 + 255 + 201 + 99 + 0 + 230 + 255 + 7);
    // Аверин (record 1) sorts before the Я name, so the 220-byte name of record 0 is at position
    // 1, and readEntry(0) reads record 1's Phone3.
    EXPECT_EQ(book.nameBytes(1), std::string(220, '\xDF'));

    Entry rec;
    book.readEntry(1, rec);
    EXPECT_EQ(rec.Nik, std::string(255, 'n'));
    book.readEntry(0, rec);
    EXPECT_EQ(rec.Phone3, std::string(200, '9'));
}

// Record numbers are 16-bit: what lies past 65535 records cannot be listed,
// and goes aside so that the book can be changed again.
TEST_F(BookLoad, RecordsPast65535AreKeptAsideAndCutOff)
{
    Widths tiny;
    tiny.w = {2, 0, 0, 0, 0, 0, 0, 0};
    const std::string rec = RecordBytes(tiny, Named("zz"));
    // The header claims 0xFFFF records. The two extra records and a stray byte after them must all
    // end up in Book.dat.tail.
    std::string bytes = HeaderBytes(tiny, 0xFFFF);
    for (int i = 0; i < 65535; ++i)
        bytes += rec;
    const std::string past = RecordBytes(tiny, Named("ab")) + RecordBytes(tiny, Named("cd")) + "x";
    WriteFile(dat(), bytes + past);

    const auto report = book.load();
    EXPECT_TRUE(report.indexRebuilt);
    EXPECT_EQ(
        Book::Notice(report),
        "В Book.dat больше 65535 записей: записи сверх 65535 перенесены в файл Book.dat.tail.");
    EXPECT_EQ(ReadFile(dat()), bytes);
    EXPECT_EQ(ReadFile(dat() + ".tail"), past);
    EXPECT_EQ(book.size(), 65535u);
    EXPECT_EQ(book.header().Count, 65535);
    // All 65535 names are equal, so the stable order keeps record order and the last position
    // holds the last record.
    EXPECT_EQ(book.recordAt(65534), 65534);
    EXPECT_EQ(ReadFile(idx()).size(), 2u * 65535);
    // The rebuilt index now fits the cut book, so a second load keeps it.
    EXPECT_FALSE(book.load().indexRebuilt);
}

TEST_F(BookLoad, IndexThatCannotBeWrittenIsReportedAfterTheList)
{
    writeBook(kFive);
    // A directory named Book.idx makes writing the index fail. The list is still built in memory,
    // the error is raised afterwards, and no other file is left in the folder.
    ASSERT_EQ(::mkdir(idx().c_str(), 0755), 0);  // nothing can take its name
    EXPECT_FALSE(ErrorOf([&] { book.load(); }).empty());
    EXPECT_EQ(book.size(), 5u);
    EXPECT_EQ(book.index(), kFiveOrder);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"Book.dat", "Book.idx"}));
}

TEST(CaselessCp1251Order, ComparesUpperCasedBytes)
{
    const NameLess less = CaselessCp1251Order();
    struct Case {
        std::u16string a, b;
        int expected;  // -1: a first, 0: equal, 1: b first
    } cases[] = {
        {u"иванов", u"ИВАНОВ", 0},
        {u"ёлкин", u"ЁЛКИН", 0},
        {u"Ivanov", u"IVANOV", 0},
        {u"Ёлкин", u"Абрамов", -1},  // Ё is 0xA8, before all of А-Я
        {u"Zorro", u"Абрамов", -1},  // Latin before Cyrillic
        {u"Иван", u"Иванов", -1},    // a prefix first
        {u"Иванов Пётр", u"Иванова Анна", -1},
        {u"яблоко", u"ü", -1},  // ü has no byte: after every cp1251 character
        {u"ї", u"Ї", 1},        // no case mapping for ї (0xBF) and Ї (0xAF)
        {u"", u"а", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Both directions are checked, so an expected 0 means neither name is less than the other.
        EXPECT_EQ(less(c.a, c.b), c.expected < 0);
        EXPECT_EQ(less(c.b, c.a), c.expected > 0);
    }
}

// findPrefix returns the first list position whose upper-cased name starts with the key, or -1
// when no name does or the key is empty.
TEST_F(BookLoad, FindPrefixFindsTheFirstListedMatch)
{
    std::vector<Rec> recs = NamedRecords(
        {"иванова Анна", "Иванов Пётр", "Семёнов", "Елисеев", " Пробел", "Абрамов", "Яковлев"});
    Rec latin;
    latin.text[0] = "Elena";
    recs.push_back(latin);
    recs.push_back(Rec{});  // an entry without a name
    writeBook(recs);
    book.load();
    // List: "", " Пробел", "Elena", "Абрамов", "Елисеев", "Иванов Пётр", "иванова Анна",
    // "Семёнов", "Яковлев".
    ASSERT_EQ(book.nameText(5), u"Иванов Пётр");

    struct Case {
        const char* key;  // UTF-8, upper-cased already
        long expected;
    } cases[] = {
        {"ИВАНОВ", 5},
        {"ИВАНОВА", 6},
        {"И", 5},
        {"СЕМЁ", 7},
        {"СЕМЕ", -1},  // Ё is no Е
        {"Е", 4},      // Cyrillic Е finds Елисеев ...
        {"E", 2},      // ... and Latin E finds Elena
        {" П", 1},
        {"П", -1},  // the leading space is part of the name
        {"ЯКОВЛЕВ", 8},
        {"ЯКОВЛЕВЫ", -1},
        {"АБРАМОВ АБРАМОВИЧ АБРАМОВСКИЙ", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The keys are written in UTF-8 here and converted to the cp1251 bytes that findPrefix
        // compares. A key with no cp1251 form stops the case.
        const auto key = Utf8ToCp1251(c.key);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(book.findPrefix(*key), c.expected);
    }
}
