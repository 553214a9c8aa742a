/*
 * Tests for the book file format: the 28-byte header and the field offsets it implies, and the
 * reading, decoding, encoding, writing and clearing of fixed-length records, plus the birthday
 * text and block reading of a book cut short. Expected bytes come from the booktest helpers and
 * are compared with what BookHeader, CalcOffsets, ReadRecord, DecodeRecord, EncodeRecord and
 * WriteRecord produce. Each test keeps its files in its own TempFolder. Failures are matched by
 * their message through ErrorOf, which yields "" when nothing is thrown.
 */
#include "support/BookBytes.h"
#include "support/TempFolder.h"

#include "base/File.h"
#include "base/Errors.h"
#include "store/BookFormat.h"
#include "birthday/Greetings.h"

#include <gtest/gtest.h>

using namespace kestovar;
using namespace booktest;

namespace {

// The expected 28 bytes that BookHeader::NewBook() encodes to; the test compares them against
// Encode with an explicit length of 28.
const char kNewBook[] = "BaseFileKestovar \x63\x0F\x63\x63\x63\x63\x63\x63\0\0\0";

// Builds the header bytes with the helper (record count 0), then decodes them with the code under
// test, so offsets can be computed for any widths.
BookHeader HeaderOf(const Widths& w)
{
    const std::string h = HeaderBytes(w, 0);
    return BookHeader::Decode(reinterpret_cast<const std::uint8_t*>(h.data()));
}

// A record with a different text in each of the ten slots.
Rec FullRecord(std::string_view name)
{
    // Slot 0 holds the name and slots 1 to 9 take the nine texts below in order, giving every slot
    // a distinct value; the birthday flag keeps the helper default of 1.
    Rec r = Named(name);
    const char* rest[] = {
        "111", "222", "333", "Москва", "Инженер", "a@b.ru", "http://x.ru", "444", "Ник"};
    for (int i = 0; i < 9; ++i)
        r.text[static_cast<std::size_t>(i) + 1] = Cp(rest[i]);
    r.year = 1980;
    r.month = 12;
    r.day = 31;
    return r;
}

// Entry fields are listed in record order so index i lines up with Rec::text[i]. Cp throws for any
// character outside ASCII and the Cyrillic alphabet.
void ExpectTexts(const Entry& rec, const Rec& expected)
{
    const std::string fields[] = {rec.FIO,
                                  rec.Phone1,
                                  rec.Phone2,
                                  rec.Phone3,
                                  rec.Adress,
                                  rec.Job,
                                  rec.Email,
                                  rec.URL,
                                  rec.Pager,
                                  rec.Nik};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Texts in memory are UTF-8: compare through the test's own cp1251.
        EXPECT_EQ(Cp(fields[i]), expected.text[static_cast<std::size_t>(i)]);
    }
}

}  // namespace

TEST(BookHeader, NewBookBytesAndOffsets)
{
    const BookHeader h = BookHeader::NewBook();
    const auto bytes = h.Encode();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(kNewBook, 28));
    EXPECT_EQ(BookHeader::Decode(bytes.data()), h);

    // With the new-book widths, Phone1 starts after the 99-byte FIO. Adress starts at 99 + 3 × 15
    // = 144, after the three phone slots. The birthday sits at 144 + 6 × 99 = 738, and its 7 bytes
    // give 745.
    const Offsets o = CalcOffsets(h);
    EXPECT_EQ(o.start(Field::FIO), 0u);
    EXPECT_EQ(o.start(Field::Phone1), 99u);
    EXPECT_EQ(o.start(Field::Adress), 144u);
    EXPECT_EQ(o.birthday(), 738u);
    EXPECT_EQ(o.recordLength(), 745u);
    // Record n starts at 28 + n × 745, so record 1 is at 773.
    EXPECT_EQ(RecordOffset(0, o), 28u);
    EXPECT_EQ(RecordOffset(1, o), 773u);
    EXPECT_EQ(RecordOffset(65534, o), 28u + 65534u * 745u);

    Widths all99;
    all99.w.fill(99);
    // All eight widths at 99 give ten slots of 99 bytes, so 990 + 7 = 997.
    EXPECT_EQ(CalcOffsets(HeaderOf(all99)).recordLength(), 997u);
    Widths widest;
    widest.w.fill(255);  // a foreign header; the sums must not wrap
    // The sum is 10 × 255 + 7 = 2557, well above what a byte holds.
    EXPECT_EQ(CalcOffsets(HeaderOf(widest)).recordLength(), 2557u);
}

TEST(ReadRecord, ReadsTheRecordAtThePosition)
{
    TempFolder dir;
    const Widths w;
    const Rec first = FullRecord("Первый"), second = FullRecord("Второй Второевич");
    WriteFile(dir.file("Book.dat"), BookBytes(w, {first, second}));

    ByteFile f(dir.file("Book.dat"), ByteFile::Mode::ReadOnly);
    const BookHeader h = BookHeader::NewBook();
    const Offsets o = CalcOffsets(h);
    Entry rec;
    // 773 is the start of the second record. A read consumes exactly one record length, as the
    // next check shows.
    f.seek(773);
    ReadRecord(f, h, o, rec);
    EXPECT_EQ(f.position(), 773u + 745u);
    ExpectTexts(rec, second);
    EXPECT_EQ(rec.Birthday, (Date{1980, 12, 31}));
    EXPECT_TRUE(rec.BirthdayKnown);

    f.seek(28);
    ReadRecord(f, h, o, rec);
    ExpectTexts(rec, first);

    // The file is 28 + 2 × 745 = 1518 bytes. A 745-byte read from 774 would need 1519, one byte
    // past the end.
    f.seek(773 + 1);  // one byte short of a whole record
    EXPECT_EQ(ErrorOf([&] { ReadRecord(f, h, o, rec); }), "Read beyond end of file");
}

TEST(RecordReader, ReadsRecordsByNumberInTheBooksOwnWidths)
{
    TempFolder dir;
    Widths w;
    // The reader must use the widths stored in the header. Here a record is 20 + 3 × 5 + 0 + 0 + 0
    // + 0 + 0 + 3 + 7 = 45 bytes, not 745.
    w.w = {20, 5, 0, 0, 0, 0, 0, 3};
    const Rec first = Named("Первый"), second = Named("Второй");
    WriteFile(dir.file("Book.dat"), BookBytes(w, {first, second}));

    RecordReader reader(dir.path());
    Entry rec;
    reader.read(1, rec);
    EXPECT_EQ(rec.FIO, "Второй");
    reader.read(0, rec);
    EXPECT_EQ(rec.FIO, "Первый");
    EXPECT_EQ(ErrorOf([&] { reader.read(2, rec); }), "Read beyond end of file");

    // A header one byte short of 28 cannot be read.
    WriteFile(dir.file("Book.dat"), HeaderBytes(w, 0).substr(0, 27));
    EXPECT_EQ(ErrorOf([&] { RecordReader{dir.path()}; }), "Read beyond end of file");
    std::filesystem::remove(dir.file("Book.dat"));
    EXPECT_EQ(ErrorOf([&] { RecordReader{dir.path()}; }), "File not found");
}

TEST(DecodeRecord, SlotsAreCutAtTheirWidthOrFirstZero)
{
    struct Case {
        const char* what;
        Widths widths;
        Rec stored;
        Rec expected;
    };
    Widths noPhones;
    noPhones.w[1] = 0;
    Widths wide;
    // Widths above 99, up to 255, must still lay the slots out by their plain sums.
    wide.w = {250, 15, 200, 99, 255, 99, 99, 240};

    // The name fills its whole slot, so decoding must stop at the width and not run on into the
    // "123" of the next slot.
    Rec fullName = Named(std::string(99, 'x'));  // fills its slot: no terminator
    fullName.text[1] = "123";                    // right behind it
    Rec shortName = Named("Ёлкин");
    shortName.text[1] = "123";
    Rec phoneless = Named("Без телефона");
    // With phones of width 0, the Adress slot begins right where the phones would have been, so
    // reading a phone past its width would pick up this text.
    phoneless.text[4] = Cp("Адрес");  // what a 0-width phone would run into
    Rec phonelessRead = phoneless;
    Rec wideRec = Named(std::string(250, 'W'));
    wideRec.text[4] = std::string(200, 'A');
    wideRec.text[9] = std::string(240, 'N');

    const Case cases[] = {
        {"99 bytes, no terminator", Widths{}, fullName, fullName},
        {"shorter name", Widths{}, shortName, shortName},
        {"width 0", noPhones, phoneless, phonelessRead},
        {"widths above 99", wide, wideRec, wideRec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = RecordBytes(c.widths, c.stored);
        const BookHeader h = HeaderOf(c.widths);
        Entry rec;
        // A stale value checks that an empty slot overwrites what the Entry held before.
        rec.Phone1 = "old";
        DecodeRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()), h, CalcOffsets(h), rec);
        ExpectTexts(rec, c.expected);
    }
}

TEST(DecodeRecord, BirthdayWordsAndFlag)
{
    struct Case {
        std::uint16_t y, m, d;
        std::uint8_t flag;
        bool valid;
        bool known;
    } cases[] = {
        {1970, 3, 5, 1, true, true},
        {1970, 3, 5, 0, true, false},  // unknown: the date is kept all the same
        {2000, 2, 29, 0x80, true, true},
        {1, 1, 1, 1, true, true},
        {9999, 12, 31, 1, true, true},
        {0, 0, 0, 1, false, false},
        {0, 0, 0, 0, false, false},
        {1900, 2, 29, 1, false, false},
        {2023, 4, 31, 1, false, false},
        {2023, 13, 1, 1, false, false},
        {2023, 1, 0, 1, false, false},
        {10000, 1, 1, 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.y << "-" << c.m << "-" << c.d << " flag " << int(c.flag));
        Rec stored = Named("Имя");
        stored.year = c.y;
        stored.month = c.m;
        stored.day = c.d;
        stored.known = c.flag;
        const std::string bytes = RecordBytes(Widths{}, stored);
        const BookHeader h = BookHeader::NewBook();

        Entry rec;
        // The stale values show which parts DecodeRecord has already replaced when the date is
        // refused.
        rec.FIO = "old";
        rec.Birthday = {2001, 7, 8};
        rec.BirthdayKnown = true;
        const std::string error = ErrorOf([&] {
            DecodeRecord(
                reinterpret_cast<const std::uint8_t*>(bytes.data()), h, CalcOffsets(h), rec);
        });
        EXPECT_EQ(rec.FIO, "Имя");  // texts are taken before the date fails
        if (c.valid) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(rec.Birthday, (Date{c.y, c.m, c.d}));
            EXPECT_EQ(rec.BirthdayKnown, c.known);
        } else {
            EXPECT_EQ(error, "Invalid argument to date encode");
            // On a refused date, the previous birthday and flag stay as they were.
            EXPECT_EQ(rec.Birthday, (Date{2001, 7, 8}));
            EXPECT_TRUE(rec.BirthdayKnown);
        }
    }
}

TEST(WriteRecord, LaysOutTheRecordAndReadsBack)
{
    TempFolder dir;
    const Widths w;
    // A header with count 0 and no records, so the writes below lay out the records after it.
    WriteFile(dir.file("Book.dat"), HeaderBytes(w, 0));
    const BookHeader h = BookHeader::NewBook();
    const Offsets o = CalcOffsets(h);

    Entry rec;
    const Rec expected = FullRecord("Пётр Ёлкин");
    rec.FIO = "Пётр Ёлкин";
    rec.Phone1 = "111";
    rec.Phone2 = "222";
    rec.Phone3 = "333";
    rec.Adress = "Москва";
    rec.Job = "Инженер";
    rec.Email = "a@b.ru";
    rec.URL = "http://x.ru";
    rec.Pager = "444";
    rec.Nik = "Ник";
    rec.Birthday = {1980, 12, 31};
    rec.BirthdayKnown = true;
    {
        ByteFile f(dir.file("Book.dat"), ByteFile::Mode::ReadWrite);
        f.seek(28);
        WriteRecord(f, h, o, rec);
        // One record after the header ends at 28 + 745 = 773.
        EXPECT_EQ(f.position(), 773u);
        rec.BirthdayKnown = false;
        WriteRecord(f, h, o, rec);  // at the end: the file grows
    }
    Rec unknown = expected;
    unknown.known = 0;
    // The file must match the independently built bytes exactly, with the second record's flag
    // byte at 0.
    EXPECT_EQ(ReadFile(dir.file("Book.dat")),
              HeaderBytes(w, 0) + RecordBytes(w, expected) + RecordBytes(w, unknown));

    ByteFile f(dir.file("Book.dat"), ByteFile::Mode::ReadOnly);
    f.seek(28);
    Entry back;
    ReadRecord(f, h, o, back);
    // Restored so the comparisons below check the first record, which was written as known.
    rec.BirthdayKnown = true;
    EXPECT_EQ(back.FIO, rec.FIO);
    EXPECT_EQ(back.Nik, rec.Nik);
    EXPECT_EQ(back.Birthday, rec.Birthday);
    EXPECT_TRUE(back.BirthdayKnown);
}

TEST(EncodeRecord, RefusesTextsThatDoNotFitTheirField)
{
    const BookHeader h = BookHeader::NewBook();
    const Offsets o = CalcOffsets(h);
    std::string cyr99;
    for (int i = 0; i < 99; ++i)
        cyr99 += "ж";  // 99 characters, 198 UTF-8 bytes, 99 cp1251 bytes

    struct Case {
        const char* what;
        Field field;
        std::string text;
        bool fits;
    } cases[] = {
        {"99 Cyrillic letters", Field::FIO, cyr99, true},
        {"100 letters", Field::FIO, cyr99 + "ж", false},
        {"15-digit phone", Field::Phone2, std::string(15, '7'), true},
        {"16-digit phone", Field::Phone2, std::string(16, '7'), false},
        {"not in cp1251", Field::Job, "Müller", false},
        {"not UTF-8", Field::Nik, "\xFF", false},
        {"zero byte", Field::Email, std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Entry rec;
        // A preset neighbour checks that encoding one field leaves the others intact in the
        // output.
        rec.Phone3 = "neighbour";
        rec.text(c.field) = c.text;
        if (c.fits) {
            const auto bytes = EncodeRecord(rec, h, o);
            // Every encoding of the new-book layout is one full record of 745 bytes.
            ASSERT_EQ(bytes.size(), 745u);
            Entry back;
            DecodeRecord(bytes.data(), h, o, back);
            EXPECT_EQ(back.text(c.field), c.text);
            EXPECT_EQ(back.Phone3, c.field == Field::Phone3 ? c.text : "neighbour");
        } else {
            EXPECT_THROW(EncodeRecord(rec, h, o), KestovarError);
        }
    }
    Entry badDate;
    // 2023 is not a leap year, so the date is refused even though the texts are empty.
    badDate.Birthday = {2023, 2, 29};
    EXPECT_EQ(ErrorOf([&] { EncodeRecord(badDate, h, o); }), "Invalid argument to date encode");
}

TEST(ClearRecord, EmptiesTextsAndKeepsTheBirthday)
{
    Entry rec;
    // Every field is set, so the check below sees each one emptied.
    for (int i = 0; i < kFieldCount; ++i)
        rec.text(static_cast<Field>(i)) = "x";
    rec.Birthday = {1999, 9, 9};
    rec.BirthdayKnown = true;
    ClearRecord(rec);
    for (int i = 0; i < kFieldCount; ++i)
        EXPECT_EQ(rec.text(static_cast<Field>(i)), "");
    EXPECT_EQ(rec.Birthday, (Date{1999, 9, 9}));
    EXPECT_TRUE(rec.BirthdayKnown);
}

TEST(BirthdayText, DayMonthNameYear)
{
    // The format is the day, three spaces, the month name in the genitive, three spaces, then the
    // year and "г.". The day is not padded and the year is not zero-filled.
    EXPECT_EQ(BirthdayText({1970, 3, 5}), "5   марта   1970 г.");
    EXPECT_EQ(BirthdayText({2000, 1, 1}), "1   января   2000 г.");
    EXPECT_EQ(BirthdayText({9999, 12, 31}), "31   декабря   9999 г.");
    EXPECT_EQ(BirthdayText({1, 5, 10}), "10   мая   1 г.");
}

// Records read while another program cuts Book.dat short: the reader is told
// that the file ended, whatever it made of the zeros it saw meanwhile.
TEST(ForEachRecordBlock, ABookCutShortWhileReadIsReadBeyondItsEnd)
{
    TempFolder dir;
    const Widths w;
    std::vector<Rec> recs;
    // 3000 records make the book far longer than the 4096 bytes it is cut to, so later records
    // disappear mid-read.
    for (int i = 0; i < 3000; ++i)
        recs.push_back(Named("Запись " + std::to_string(i)));
    WriteFile(dir.file("Book.dat"), BookBytes(w, recs));
    ByteFile dat(dir.file("Book.dat"), ByteFile::Mode::ReadOnly);
    const Offsets offsets = CalcOffsets(HeaderOf(w));
    // Two passes differ only in what the callback does with the zeros. Either way the error must
    // report the end of file.
    for (const bool dateChecked : {false, true}) {
        SCOPED_TRACE(dateChecked ? "the zeros make no date" : "the zeros pass");
        std::size_t blocks = 0;
        EXPECT_EQ(ErrorOf([&] {
                      ForEachRecordBlock(
                          dat,
                          offsets,
                          0,
                          recs.size(),
                          [&](std::size_t, const std::uint8_t* block, std::size_t k) {
                              ++blocks;
                              ::truncate(dir.file("Book.dat").c_str(), 4096);
                              // The block holds k consecutive records, so the last one starts at
                              // (k − 1) record lengths into it.
                              const std::uint8_t* last = block + (k - 1) * offsets.recordLength();
                              // Parsing the zeroed birthday would fail as a date; the test expects
                              // the end-of-file error to be reported instead.
                              if (dateChecked)
                                  BirthdayWords(last + offsets.birthday());
                              else
                                  EXPECT_EQ(last[0], 0);
                          });
                  }),
                  "Read beyond end of file");
        // The cut happens during the first callback, so no second block may be delivered.
        EXPECT_EQ(blocks, 1u);
        // The full book is written back for the next pass, since this pass truncated it.
        WriteFile(dir.file("Book.dat"), BookBytes(w, recs));
    }
}
