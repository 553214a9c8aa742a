// The batch add: the same files as adding the records one by one, in one
// write per file; a batch that would pass 65535 entries writes nothing; and
// the mark it leaves in the index is not mistaken in a full book's index.

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "ListedNames.h"

#include "store/Book.h"
#include "support/FileFaults.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestovar;
using namespace booktest;

namespace {

// A narrow book (a name one byte wide, no other text) of records entries
// named "a", and an index listing the first listed of them in record order;
// returns Book.dat's bytes.
std::string WriteNarrowBook(const TempFolder& dir, std::size_t records, std::size_t listed)
{
    Widths w;
    w.w = {1, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::uint16_t> idx(listed);
    for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<std::uint16_t>(i);
    const std::string datBytes = BookBytes(w, std::vector<Rec>(records, Named("a")));
    WriteFile(dir.file("Book.dat"), datBytes);
    WriteFile(dir.file("Book.idx"), IdxBytes(idx));
    return datBytes;
}

}  // namespace

TEST(BookImport, SameFilesAsAddingOneByOne)
{
    struct Case {
        const char* what;
        std::vector<Contact> before;
        std::vector<std::uint16_t> idx;
        std::vector<Contact> batch;
    };
    const Case cases[] = {
        {"into an empty book", {}, {}, {{"Яшин"}, {"Аарон"}, {"Петров", "1"}}},
        {"names equal to existing ones, twins in the batch",
         kFive,
         kFiveIdx,
         {{"петров", "9"}, {"Петров", "111"}, {"Аарон"}, {"Яшин"}, {"Аарон", "2"}, {"ПЕТРОВ"}}},
        {"all after the last", kFive, kFiveIdx, {{"Ячменев"}, {"Ячменёв"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder one, batch;
        std::vector<Entry> recs;
        for (const Contact& e : c.batch)
            recs.push_back(e.data());
        for (const TempFolder* dir : {&one, &batch}) {
            WriteFile(dir->file("Book.dat"), BookBytes(Widths{}, Recs(c.before)));
            WriteFile(dir->file("Book.idx"), IdxBytes(c.idx));
        }
        Book byOne(one.path(), CaselessCp1251Order());
        byOne.load();
        for (const Entry& r : recs)
            byOne.add(r);
        Book book(batch.path(), CaselessCp1251Order());
        book.load();
        fault::FailAtWrite(0);
        book.importBatch(recs);
        // The marked index and its flush; the records and the header, one
        // flush for both; the index, unflushed, and cut when it is shorter
        // than the mark (eight words longer than the old index).
        EXPECT_EQ(fault::WritesSoFar(), recs.size() < 8 ? 7 : 6);

        EXPECT_EQ(ReadFile(batch.file("Book.dat")), ReadFile(one.file("Book.dat")));
        EXPECT_EQ(ReadFile(batch.file("Book.idx")), ReadFile(one.file("Book.idx")));
        EXPECT_EQ(book.index(), byOne.index());
        EXPECT_EQ(ListedNames(book), ListedNames(byOne));
        EXPECT_EQ(book.header(), byOne.header());
        EXPECT_EQ(book.findPrefix(UpperCase1251(book.nameBytes(book.size() - 1))),
                  byOne.findPrefix(UpperCase1251(byOne.nameBytes(byOne.size() - 1))));
    }
}

TEST(BookImport, BatchPastTheLimitWritesNothing)
{
    TempFolder dir;
    const std::string datBytes = WriteNarrowBook(dir, 65534, 65534);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();

    std::vector<Entry> two(2, Contact{"b"}.data());
    EXPECT_THROW(book.importBatch(two), BookFullError);
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), datBytes);
    EXPECT_EQ(book.size(), 65534u);

    two.pop_back();
    book.importBatch(two);
    EXPECT_EQ(book.size(), 65535u);
    const std::size_t recLen = (datBytes.size() - 28) / 65534;
    EXPECT_EQ(ReadFile(dir.file("Book.dat")).size(), datBytes.size() + recLen);
    EXPECT_THROW(book.importBatch(two), BookFullError);
}

TEST(BookImport, AStaleIndexEndingInTheMarkWordIsRebuiltNotCut)
{
    // 65535 records and the index of the first 65534, whose last two words
    // (65532, 65533 = the mark) read like an import of 65532 records onto
    // the first 65532: no such import fits in a book.
    TempFolder dir;
    const std::string datBytes = WriteNarrowBook(dir, 65535, 65534);
    Book book(dir.path(), CaselessCp1251Order());
    const auto report = book.load();
    EXPECT_TRUE(report.indexRebuilt);
    EXPECT_FALSE(report.importUndone);
    EXPECT_EQ(book.size(), 65535u);
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), datBytes);
}

TEST(BookImport, ATextTheRecordCannotHoldWritesNothing)
{
    TempFolder dir;
    const std::string datBytes = BookBytes(Widths{}, Recs(kFive));
    WriteFile(dir.file("Book.dat"), datBytes);
    WriteFile(dir.file("Book.idx"), IdxBytes(kFiveIdx));
    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    std::vector<Entry> recs{Contact{"Аарон"}.data(), Contact{"Яшин", "1234567890123456"}.data()};
    EXPECT_THROW(book.importBatch(recs), KestovarError);
    EXPECT_EQ(ReadFile(dir.file("Book.dat")), datBytes);
    EXPECT_EQ(ReadFile(dir.file("Book.idx")), IdxBytes(kFiveIdx));
}

// An import that stopped before all of its records passed the mark's check
// is undone at the next load, what it wrote is kept aside, and the user is
// told so. One whose records all passed is kept.
TEST(BookImport, AnInterruptedImportIsUndoneOrKeptByItsMark)
{
    TempFolder dir;
    const std::string five = BookBytes(Widths{}, Recs(kFive));
    const std::string added = BookBytes(Widths{}, Recs({{"Аарон"}, {"Яшин"}})).substr(28);
    const std::size_t recLen = added.size() / 2;
    const auto sizeWithBoth = static_cast<std::uint32_t>(five.size() + added.size());
    const std::string marked = MarkBytes(MarkKind::Import, kFiveIdx, 2, sizeWithBoth, added);
    std::string tornSecond = added;
    tornSecond[recLen + 1] ^= 1;
    const std::vector<std::uint16_t> kept{5, 2, 4, 0, 1, 3, 6};
    struct Case {
        const char* what;
        std::string datBytes;
        std::string idxBytes;
        std::string datAfter;
        std::vector<std::uint16_t> idxAfter;
        std::string tailKept;
    } cases[] = {
        {"nothing written yet", five, marked, five, kFiveIdx, ""},
        {"one of two records whole",
         five + added.substr(0, recLen),
         marked,
         five,
         kFiveIdx,
         added.substr(0, recLen)},
        {"the second torn",
         five + added.substr(0, recLen + 100),
         marked,
         five,
         kFiveIdx,
         added.substr(0, recLen + 100)},
        {"the second whole but not as written",
         five + tornSecond,
         marked,
         five,
         kFiveIdx,
         tornSecond},
        {"both whole", five + added, marked, five + added, kept, ""},
        // A mark that names another Book.dat is not obeyed: nothing is cut.
        {"a mark for a shorter book",
         five + added,
         MarkBytes(MarkKind::Import,
                   kFiveIdx,
                   1,
                   sizeWithBoth - static_cast<std::uint32_t>(recLen),
                   added.substr(0, recLen)),
         five + added,
         kept,
         ""},
        {"a mark without its checks",
         five + added.substr(0, recLen),
         IdxBytes({2, 4, 0, 1, 3, 2, 0xFFFD}),
         five + added.substr(0, recLen),
         {5, 2, 4, 0, 1, 3},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.file("Book.dat.tail"));
        WriteFile(dir.file("Book.dat"), c.datBytes);
        WriteFile(dir.file("Book.idx"), c.idxBytes);
        Book book(dir.path(), CaselessCp1251Order());
        const auto report = book.load();
        EXPECT_EQ(ReadFile(dir.file("Book.dat")).substr(28), c.datAfter.substr(28));
        EXPECT_EQ(book.index(), c.idxAfter);
        EXPECT_EQ(ReadFile(dir.file("Book.idx")), IdxBytes(c.idxAfter));
        const bool undone = c.idxAfter == kFiveIdx;
        EXPECT_EQ(report.importUndone, undone);
        const std::string told =
            "Импорт карточек был прерван: книга осталась такой, какой была до него.";
        if (c.tailKept.empty()) {
            EXPECT_FALSE(Exists(dir.file("Book.dat.tail")));
            EXPECT_EQ(Book::Notice(report),
                      undone ? std::optional<std::string>(told) : std::nullopt);
        } else {
            EXPECT_EQ(ReadFile(dir.file("Book.dat.tail")), c.tailKept);
            EXPECT_EQ(Book::Notice(report),
                      told + " Записанные им байты перенесены в файл Book.dat.tail.");
        }
        EXPECT_EQ(Book::Notice(book.load()), std::nullopt);
    }
}
