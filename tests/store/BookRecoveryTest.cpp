// What a change that failed or was killed leaves behind never makes the next
// load or change lose a whole record: marks that do not fit the book are not
// obeyed, a failed batch puts its index back, a change waits until a repair
// that could not be made has been made, and a damaged last record goes aside.

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "BookModel.h"
#include "ListedNames.h"

#include "store/Book.h"
#include "base/Cp1251.h"
#include "base/Errors.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <cstdio>
#include <random>

using namespace kestovar;
using namespace booktest;

namespace {

class BookRecovery : public testing::Test {
protected:
    void TearDown() override { fault::FailAtWrite(0); }

    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }

    void writeFive()
    {
        WriteFile(dat(), BookBytes(w, Recs(kFive)));
        WriteFile(idx(), IdxBytes(kFiveIdx));
    }
    std::vector<std::string> freshList() const
    {
        Book fresh(dir.path(), CaselessCp1251Order());
        fresh.load();
        return ListedNames(fresh);
    }

    Widths w;
    TempFolder dir;
};

// Names as the book lists them, in cp1251.
std::vector<std::string> Names(const std::vector<const char*>& utf8)
{
    std::vector<std::string> out;
    for (const char* name : utf8)
        out.push_back(Cp(name));
    return out;
}

const std::vector<std::string> kFiveList =
    Names({"Абрамов", "Борисов", "Петров", "Сидоров", "Яковлев"});

// The list with a name that sorts after all of its names.
std::vector<std::string> WithLast(std::vector<std::string> list, const std::string& name)
{
    list.push_back(Cp(name));
    return list;
}

}  // namespace

// An import that fails on a full disk puts the old index back before it
// reports the failure; and while a repair cannot reach the disk no change is
// made, so an entry added afterwards is never cut off as part of the import.
TEST_F(BookRecovery, AFailedImportLeavesNoMarkAndALaterAddStays)
{
    const std::vector<Entry> cards{Contact{"Аарон"}.data(), Contact{"Борис"}.data()};
    for (const bool diskStaysFull : {false, true}) {
        SCOPED_TRACE(diskStaysFull ? "the disk stays full" : "space is freed");
        writeFive();
        Book book(dir.path(), CaselessCp1251Order());
        book.load();
        // Every write from the records on fails, the reload's included.
        fault::FailFromWrite(3);
        EXPECT_FALSE(ErrorOf([&] { book.importBatch(cards); }).empty());
        if (diskStaysFull) {
            // The mark could not be taken back: changes wait, and say why.
            const std::string refused = ErrorOf([&] { book.add(Contact{"Яшин Яков"}.data()); });
            EXPECT_TRUE(refused.starts_with("Книга не изменена: после сбоя")) << refused;
            EXPECT_EQ(ReadFile(dat()), BookBytes(w, Recs(kFive)));
        }
        fault::FailAtWrite(0);
        EXPECT_EQ(book.add(Contact{"Яшин Яков"}.data()), 5u);
        EXPECT_EQ(ReadFile(idx()).size(), 2u * 6);
        EXPECT_EQ(freshList(), WithLast(kFiveList, "Яшин Яков"));
    }
}

// An edit killed after its journal, then a start on a full disk: the load
// cannot finish the edit, says so, and refuses changes until it can; then
// nothing is lost and the edit is finished.
TEST_F(BookRecovery, AnEditThatTheLoadCannotFinishBlocksChangesUntilItCan)
{
    const std::string journal = RecordBytes(w, Contact{"Аксёнов", "777"}.rec());
    const auto size = static_cast<std::uint32_t>(BookBytes(w, Recs(kFive)).size() + journal.size());
    // Петров (record 0) edited into Аксёнов: the list Абрамов 2, Аксёнов 0,
    // Борисов 4, Сидоров 1, Яковлев 3.
    WriteFile(dat(), BookBytes(w, Recs(kFive)) + journal);
    WriteFile(idx(), MarkBytes(MarkKind::Edit, {2, 0, 4, 1, 3}, 0, size, journal));

    Book book(dir.path(), CaselessCp1251Order());
    fault::FailFromWrite(1);
    EXPECT_FALSE(ErrorOf([&] { book.load(); }).empty());
    EXPECT_EQ(ListedNames(book), Names({"Абрамов", "Аксёнов", "Борисов", "Сидоров", "Яковлев"}));
    EXPECT_TRUE(
        ErrorOf([&] { book.add(Contact{"Бобров"}.data()); }).starts_with("Книга не изменена"));
    EXPECT_TRUE(ErrorOf([&] { book.remove(0); }).starts_with("Книга не изменена"));

    fault::FailAtWrite(0);
    EXPECT_EQ(book.add(Contact{"Бобров"}.data()), 2u);
    EXPECT_EQ(freshList(),
              Names({"Абрамов", "Аксёнов", "Бобров", "Борисов", "Сидоров", "Яковлев"}));
}

// Book.idx contents that look like marks, or are an index of another state
// of the book, never cut or overwrite a record: the index is rebuilt.
TEST_F(BookRecovery, IndexesThatDoNotFitTheBookCutNothing)
{
    Widths narrow;
    narrow.w = {4, 0, 0, 0, 0, 0, 0, 0};
    const auto book = [&](std::size_t n, auto nameOf) {
        std::vector<Rec> recs;
        for (std::size_t i = 0; i < n; ++i)
            recs.push_back(Named(nameOf(i)));
        return BookBytes(narrow, recs);
    };
    const auto numbered = [](std::size_t i) { return std::to_string(1000 + i % 9000); };
    // Record 0 sorts just before the last record, which the backup lacks:
    // the index of the 65535-entry book ends in 0, 0xFFFE.
    const auto backupOrder = [](std::size_t i) { return std::string(i == 0 ? "y" : "a"); };
    std::vector<std::uint16_t> fullIdx(65533);
    std::iota(fullIdx.begin(), fullIdx.end(), std::uint16_t{1});
    fullIdx.push_back(0);
    fullIdx.push_back(65534);

    struct Case {
        const char* what;
        std::string datBytes;
        std::string idxBytes;
    } cases[] = {
        {"an edit's old mark word over a ten-entry book",
         book(10, numbered),
         IdxBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0xFFFE})},
        {"an import's old mark word over a 1000-entry book",
         book(1000, numbered),
         IdxBytes({0, 1000, 0xFFFD})},
        {"a deletion's old mark word", book(3, numbered), IdxBytes({0, 1, 1, 0xFFFF})},
        {"Book.dat from a backup one add older", book(65534, backupOrder), IdxBytes(fullIdx)},
        {"an import's mark for records of another length",
         book(3, numbered),
         MarkBytes(MarkKind::Import, {0, 1}, 3, 28 + 5 * (narrow.length() + 1), "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dat(), c.datBytes);
        WriteFile(idx(), c.idxBytes);
        Book b(dir.path(), CaselessCp1251Order());
        const auto report = b.load();
        EXPECT_TRUE(report.indexRebuilt);
        EXPECT_EQ(Book::Notice(report), std::nullopt);
        EXPECT_EQ(ReadFile(dat()), c.datBytes);
        EXPECT_EQ(b.size(), (c.datBytes.size() - 28) / narrow.length());
        EXPECT_FALSE(Exists(dir.file("Book.dat.tail")));
    }
}

// A full book whose edit was killed after its journal (record 65536): the
// load finishes the edit, and the book can be changed again.
TEST_F(BookRecovery, AnEditOfAFullBookIsFinished)
{
    Widths narrow;
    narrow.w = {2, 0, 0, 0, 0, 0, 0, 0};
    std::string bytes = HeaderBytes(narrow, 65535);
    const std::string aa = RecordBytes(narrow, Named("aa"));
    for (std::size_t i = 0; i < 65535; ++i)
        bytes += aa;
    const std::string journal = RecordBytes(narrow, Named("zz"));
    // Record 0 edited into zz goes to the end of the list.
    std::vector<std::uint16_t> edited(65535);
    std::iota(edited.begin(), edited.end() - 1, std::uint16_t{1});
    edited.back() = 0;
    WriteFile(dat(), bytes + journal);
    WriteFile(idx(),
              MarkBytes(MarkKind::Edit,
                        edited,
                        0,
                        static_cast<std::uint32_t>(bytes.size() + journal.size()),
                        journal));

    Book book(dir.path(), CaselessCp1251Order());
    EXPECT_TRUE(book.load().editFinished);
    EXPECT_EQ(book.size(), 65535u);
    EXPECT_EQ(book.nameBytes(65534), "zz");
    EXPECT_EQ(ReadFile(dat()), HeaderBytes(narrow, 65535) + journal + bytes.substr(28 + aa.size()));
    EXPECT_EQ(ReadFile(idx()), IdxBytes(edited));
    // Changes go on: an edit, a deletion.
    Entry rec;
    rec.FIO = "ab";
    rec.Birthday = Date{1970, 3, 5};
    EXPECT_EQ(book.edit(65534, rec), 65534u);
    book.remove(0);
    EXPECT_EQ(book.size(), 65534u);
}

// A whole last record that cannot be read (zero-filled by a power loss)
// goes aside like a torn one, and the book can be changed again.
TEST_F(BookRecovery, ADamagedLastRecordIsKeptAsideAndTold)
{
    for (const std::string& damaged :
         {std::string(w.length(), '\0'),
          RecordBytes(w, Contact{"Обрывков", "1", 2001, 2, 30}.rec())}) {
        std::filesystem::remove(dir.file("Book.dat.tail"));
        WriteFile(dat(), BookBytes(w, Recs(kFive)) + damaged);
        WriteFile(idx(), IdxBytes(kFiveIdx));
        Book book(dir.path(), CaselessCp1251Order());
        const auto report = book.load();
        EXPECT_EQ(Book::Notice(report),
                  "Последняя запись Book.dat повреждена: её байты перенесены в "
                  "файл Book.dat.tail, все остальные записи открыты.");
        EXPECT_EQ(ReadFile(dir.file("Book.dat.tail")), damaged);
        EXPECT_EQ(ListedNames(book), kFiveList);
        EXPECT_EQ(book.add(Contact{"Яшин"}.data()), 5u);
        EXPECT_EQ(freshList(), WithLast(kFiveList, "Яшин"));
    }
}

namespace {

// The whole records of Book.dat bytes (after the header), or of a kept file
// (which starts at a record's start), counted by their bytes.
std::map<std::string, int> WholeRecords(std::string_view bytes, std::size_t recLen)
{
    std::map<std::string, int> out;
    for (std::size_t at = 0; at + recLen <= bytes.size(); at += recLen)
        ++out[std::string(bytes.substr(at, recLen))];
    return out;
}

// Book.idx for a random book: missing, its index, random words, or a mark of
// any kind, fitting the book or not in one of the ways a mark can miss.
std::optional<std::string> RandomIndex(std::mt19937& random, const Widths& w,
                                       const std::vector<Rec>& recs)
{
    const std::size_t n = recs.size();
    const std::size_t recLen = w.length();
    const auto recordsFrom = [&](std::size_t first) {
        std::string out;
        for (std::size_t r = first; r < n; ++r)
            out += RecordBytes(w, recs[r]);
        return out;
    };
    const auto permutation = [&](std::size_t count) {
        std::vector<std::uint16_t> p(count);
        std::iota(p.begin(), p.end(), std::uint16_t{0});
        std::shuffle(p.begin(), p.end(), random);
        return p;
    };
    switch (random() % 6) {
    case 0: return std::nullopt;
    case 1: return Model(w, recs).idx();
    case 2: {
        std::vector<std::uint16_t> words(random() % (n + 10));
        for (auto& word : words)
            word = static_cast<std::uint16_t>(random() % 4 == 0 ? 0xFFFD + random() % 3
                                                                : random() % (n + 2));
        return IdxBytes(words);
    }
    default: break;
    }
    // A mark: an edit or deletion whose last record is the journal or the
    // moved record, or an import of the last records.
    std::string mark;
    const unsigned kind = random() % 3;
    if (kind < 2 && n >= 2) {
        mark = MarkBytes(kind == 0 ? MarkKind::Edit : MarkKind::Deletion,
                         Model(w, std::vector<Rec>(recs.begin(), recs.end() - 1)).indexWords(),
                         static_cast<std::uint16_t>(random() % (n - 1)),
                         static_cast<std::uint32_t>(28 + n * recLen),
                         recordsFrom(n - 1));
    } else {
        const std::size_t before = random() % (n + 1);
        const std::size_t k = std::max<std::size_t>(1, n - before + random() % 3);
        mark = MarkBytes(MarkKind::Import,
                         Model(w,
                               std::vector<Rec>(recs.begin(),
                                                recs.begin() + static_cast<std::ptrdiff_t>(before)))
                             .indexWords(),
                         static_cast<std::uint16_t>(k),
                         static_cast<std::uint32_t>(28 + (before + k) * recLen),
                         recordsFrom(before));
    }
    // Wrong ways: a byte of its fields or of its own check changed, or a
    // permutation that does not fit the names.
    switch (random() % 4) {
    case 0: {
        const std::size_t at = mark.size() - 1 - random() % 16;
        mark[at] = static_cast<char>(mark[at] ^ (1 + random() % 255));
        break;
    }
    case 1:
        if (mark.size() > 16) {
            const auto shuffled = permutation((mark.size() - 16) / 2);
            mark.replace(0, mark.size() - 16, IdxBytes(shuffled));
            // The mark's own check, made again over the new words.
            const std::string body = mark.substr(0, mark.size() - 4);
            mark = body + LongBytes(Crc32Of(body));
        }
        break;
    default: break;  // as written
    }
    return mark;
}

}  // namespace

// Random books, some ending in a torn or damaged record, under random
// Book.idx contents, marks right and wrong among them, then random changes:
// no load makes a whole record disappear that is not found in a kept file,
// and what a load makes of the files a second load takes as it is.
TEST(BookRecoveryModel, EveryRecordStaysOrIsKeptAside)
{
    const Widths w = Narrow();
    const std::size_t recLen = w.length();
    std::mt19937 random(20261213);
    int obeyed = 0, kept = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        TempFolder dir;
        std::vector<Rec> recs;
        const std::size_t n = random() % 12;
        for (std::size_t i = 0; i < n; ++i)
            recs.push_back(RandomRec(random));
        std::string datBytes = BookBytes(w, recs);
        switch (random() % 5) {
        case 0:
            datBytes += RecordBytes(w, RandomRec(random)).substr(0, 1 + random() % (recLen - 1));
            break;
        case 1: datBytes += std::string(recLen, '\0'); break;
        default: break;
        }
        WriteFile(dir.file("Book.dat"), datBytes);
        const auto idxBytes = RandomIndex(random, w, recs);
        if (idxBytes)
            WriteFile(dir.file("Book.idx"), *idxBytes);

        Book book(dir.path(), CaselessCp1251Order());
        const auto report = book.load();
        if (report.editFinished || report.deletionFinished || report.importFinished ||
            report.importUndone)
            ++obeyed;

        // Every whole record of before: in Book.dat, or in a kept file.
        auto found =
            WholeRecords(std::string_view(ReadFile(dir.file("Book.dat"))).substr(28), recLen);
        for (const std::string& name : dir.entries()) {
            if (name.starts_with("Book.dat.tail")) {
                ++kept;
                for (const auto& [rec, count] : WholeRecords(ReadFile(dir.file(name)), recLen))
                    found[rec] += count;
            }
        }
        // Finishing an edit or a deletion replaces the record in the mark's
        // slot, as the user asked.
        if (report.editFinished || report.deletionFinished) {
            const std::string idxBefore = *idxBytes;
            const auto slot = static_cast<std::size_t>(
                static_cast<unsigned char>(idxBefore[idxBefore.size() - 16]) |
                (static_cast<unsigned char>(idxBefore[idxBefore.size() - 15]) << 8));
            ++found[datBytes.substr(28 + slot * recLen, recLen)];
        }
        for (const auto& [rec, count] : WholeRecords(std::string_view(datBytes).substr(28), recLen))
            EXPECT_LE(count, found[rec]) << "a record is gone";
        ASSERT_EQ(ReadFile(dir.file("Book.dat")).size(), 28 + book.size() * recLen);

        // Random changes, and the files agree with the list after each.
        for (int op = 0; op < 3; ++op) {
            const unsigned what = random() % 3;
            if (what == 0 || book.size() == 0)
                book.add(DataOf(RandomRec(random)));
            else if (what == 1)
                book.edit(random() % book.size(), DataOf(RandomRec(random)));
            else
                book.remove(random() % book.size());
        }
        const auto entries = dir.entries();
        Book fresh(dir.path(), CaselessCp1251Order());
        EXPECT_FALSE(fresh.load().indexRebuilt);
        EXPECT_EQ(fresh.index(), book.index());
        EXPECT_EQ(ListedNames(fresh), ListedNames(book));
        EXPECT_EQ(dir.entries(), entries);
    }
    // The sweep reached the recoveries, not only the rebuilds.
    std::printf("recovery model: %d loads obeyed a mark, %d kept bytes aside\n", obeyed, kept);
    EXPECT_GT(obeyed, 10);
    EXPECT_GT(kept, 10);
}
