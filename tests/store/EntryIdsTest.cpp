// The entries' ids in Book.ids: kept by the upkeep of every change, found
// again by the reconcile when an upkeep was lost, made anew where the file is
// not ours. Book.ids fixtures are written byte by byte (IdsBytes.h).

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "IdsBytes.h"

#include "store/Book.h"
#include "store/EntryIds.h"
#include "store/IndexFile.h"
#include "store/Rebuild.h"
#include "support/FileFaults.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace kestovar;
using namespace booktest;

namespace {

// Birthdays differ, so that every record's check is its own.
const std::vector<Contact> kFiveDated = {{"Петров", "111", 1961, 1, 2},
                                         {"Сидоров", "222", 1972, 3, 4},
                                         {"Абрамов", "333", 1983, 5, 6},
                                         {"Яковлев", "444", 1994, 7, 8},
                                         {"Борисов", "555", 2005, 9, 10}};

Widths Narrow()
{
    Widths w;
    w.w = {12, 8, 20, 20, 20, 20, 0, 20};
    return w;
}

std::size_t PositionOfPhone(Book& book, const std::string& phone)
{
    Entry e;
    for (std::size_t p = 0; p < book.size(); ++p) {
        book.readEntry(p, e);
        if (e.Phone1 == phone)
            return p;
    }
    throw std::logic_error("no entry with telephone " + phone);
}

std::size_t PositionOfRecord(const Book& book, std::size_t recNo)
{
    for (std::size_t p = 0; p < book.size(); ++p) {
        if (book.recordAt(p) == recNo)
            return p;
    }
    throw std::logic_error("no such record");
}

class EntryIds : public testing::Test {
protected:
    std::string dat() const { return dir.file("Book.dat"); }
    std::string idx() const { return dir.file("Book.idx"); }
    std::string ids() const { return dir.file("Book.ids"); }

    void writeBook(const std::vector<Contact>& entries, const std::vector<std::uint16_t>& order)
    {
        WriteFile(dat(), BookBytes(Widths{}, Recs(entries)));
        WriteFile(idx(), IdxBytes(order));
    }

    TempFolder dir;
};

}  // namespace

TEST(EntryIdText, ThirtyTwoHexDigitsBothWays)
{
    const EntryId id = {0x0F,
                        0x20,
                        0x31,
                        0x42,
                        0x53,
                        0x64,
                        0x75,
                        0x86,
                        0x97,
                        0x08,
                        0xA9,
                        0xBA,
                        0xCB,
                        0xDC,
                        0xED,
                        0xFE};
    EXPECT_EQ(IdText(id), "0f203142536475869708a9bacbdcedfe");
    EXPECT_EQ(ParseIdText("0f203142536475869708a9bacbdcedfe"), id);
    EXPECT_EQ(ParseIdText("0F203142536475869708A9BACBDCEDFE"), id);

    for (const char* bad : {"",
                            "0f203142536475869708a9bacbdcedf",
                            "0f203142536475869708a9bacbdcedfe0",
                            "0f203142536475869708a9bacbdcedfg",
                            " f203142536475869708a9bacbdcedfe",
                            "0f20314253647586-708a9bacbdcedfe"}) {
        EXPECT_EQ(ParseIdText(bad), std::nullopt) << bad;
    }

    const EntryId a = NewEntryId(), b = NewEntryId();
    EXPECT_NE(a, b);
    EXPECT_NE(a, EntryId{});
    EXPECT_EQ(ParseIdText(IdText(a)), a);
}

// The checks are taken eight bytes a step: every length and alignment of the
// tail, and a check continued from another, as the plain bitwise CRC-32.
TEST(Crc32, EightBytesAStepAgreesWithTheBitwiseOne)
{
    std::string bytes;
    for (int i = 0; i < 64; ++i)
        bytes += static_cast<char>(i * 37 + 11);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < 4; ++at) {
        for (std::size_t n = 0; at + n <= 40; ++n) {
            SCOPED_TRACE(testing::Message() << "at " << at << ", " << n << " bytes");
            EXPECT_EQ(Crc32(data + at, n), Crc32Of(bytes.substr(at, n)));
            EXPECT_EQ(Crc32(data + at + n, 9, Crc32(data + at, n)),
                      Crc32Of(bytes.substr(at, n + 9)));
        }
    }
}

// Runs of 64 bytes and more (an import's records) may be folded in 64 and 16
// bytes at a time: every length across the fold's steps, every alignment,
// the tail after them, and a check continued from another, as the plain
// bitwise CRC-32.
TEST(Crc32, LongRunsAgreeWithTheBitwiseOne)
{
    std::string bytes;
    std::uint32_t x = 12345;
    for (int i = 0; i < 1200; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < 17; ++at) {
        for (std::size_t n = 60; at + n + 100 <= bytes.size(); n += n < 200 ? 1 : 97) {
            SCOPED_TRACE(testing::Message() << "at " << at << ", " << n << " bytes");
            EXPECT_EQ(Crc32(data + at, n), Crc32Of(bytes.substr(at, n)));
            EXPECT_EQ(Crc32(data + at + n, 100, Crc32(data + at, n)),
                      Crc32Of(bytes.substr(at, n + 100)));
        }
    }
}

TEST_F(EntryIds, AMissingFileIsMadeOnceWithANewIdPerRecord)
{
    writeBook(kFive, kFiveIdx);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    EXPECT_FALSE(Exists(ids())) << "only the sync makes Book.ids";

    const std::vector<EntryId> made = book.entryIds();
    ExpectIds(made, {-1, -1, -1, -1, -1});
    std::vector<Slot> slots;
    for (std::size_t r = 0; r < kFive.size(); ++r)
        slots.push_back({made[r], CheckOf(kFive[r])});
    EXPECT_EQ(ReadFile(ids()), IdsBytes(Widths{}, slots));

    // Asked again, by this book or after a restart: the same ids, and the
    // file is left as it is.
    fault::FailAtWrite(0);
    EXPECT_EQ(book.entryIds(), made);
    Book again(dir.path(), CaselessCp1251Order());
    again.load();
    EXPECT_EQ(again.entryIds(), made);
    EXPECT_EQ(fault::WritesSoFar(), 0);

    // An empty book has a file with no slots.
    TempFolder empty;
    WriteFile(empty.file("Book.dat"), HeaderBytes(Widths{}, 0));
    WriteFile(empty.file("Book.idx"), "");
    Book none(empty.path(), CaselessCp1251Order());
    none.load();
    EXPECT_TRUE(none.entryIds().empty());
    EXPECT_EQ(ReadFile(empty.file("Book.ids")), IdsBytes(Widths{}, {}));
}

// A dry run of the sync looks at the ids without keeping them: nothing is
// written, where there is no Book.ids as where it lags behind the book, and
// the ids are those that keeping them gives.
TEST_F(EntryIds, ALookWithoutKeepingThemWritesNothing)
{
    writeBook(kFiveDated, kFiveIdx);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    EXPECT_EQ(book.entryIds(false).size(), kFiveDated.size());
    EXPECT_FALSE(Exists(ids()));

    const std::vector<EntryId> made = book.entryIds();
    const std::string before = ReadFile(ids());
    book.add(Contact{"Аарон"}.data());
    WriteFile(ids(), before);  // the upkeep of the add was lost
    const std::vector<EntryId> seen = book.entryIds(false);
    EXPECT_EQ(ReadFile(ids()), before);
    const std::vector<EntryId> kept = book.entryIds();
    EXPECT_NE(ReadFile(ids()), before);
    ASSERT_EQ(seen.size(), made.size() + 1);
    ASSERT_EQ(kept.size(), made.size() + 1);
    EXPECT_TRUE(std::equal(made.begin(), made.end(), seen.begin()));
    EXPECT_TRUE(std::equal(made.begin(), made.end(), kept.begin()));
}

// One book through every kind of change. After each, Book.ids is exactly in
// step without a reconcile (entryIds writes nothing), and every entry, known
// by its telephone number, has the id it had; a new entry has an id that no
// entry had before.
TEST_F(EntryIds, EveryEntryKeepsItsIdThroughEveryChange)
{
    writeBook(kFive, kFiveIdx);
    auto book = std::make_unique<Book>(dir.path(), CaselessCp1251Order());
    book->load();
    book->entryIds();

    std::map<std::string, EntryId> byPhone;
    std::set<EntryId> everGiven;
    const auto check = [&] {
        fault::FailAtWrite(0);
        const std::vector<EntryId> ids = book->entryIds();
        EXPECT_EQ(fault::WritesSoFar(), 0) << "the upkeep left Book.ids out of step";
        ASSERT_EQ(ids.size(), book->size());
        std::set<EntryId> seen;
        Entry e;
        for (std::size_t p = 0; p < book->size(); ++p) {
            book->readEntry(p, e);
            const EntryId id = ids[book->recordAt(p)];
            EXPECT_TRUE(seen.insert(id).second) << "an id given twice";
            const auto [it, isNew] = byPhone.try_emplace(e.Phone1, id);
            if (isNew)
                EXPECT_TRUE(everGiven.insert(id).second) << "an old id for a new entry";
            else
                EXPECT_EQ(IdText(it->second), IdText(id)) << e.Phone1;
        }
    };
    check();

    const std::pair<const char*, std::function<void()>> steps[] = {
        {"edit, renamed to the end of the list",
         [&] {
             book->edit(PositionOfPhone(*book, "111"), Contact{"Ящиков", "111"}.data());
         }},
        {"edit of the birthday only",
         [&] {
             book->edit(PositionOfPhone(*book, "222"), Contact{"Сидоров", "222", 1990}.data());
         }},
        {"remove, the last record moves into the freed slot",
         [&] {
             const std::size_t pos = PositionOfPhone(*book, "333");
             ASSERT_NE(book->recordAt(pos), book->size() - 1);
             book->remove(pos);
         }},
        {"remove of the last record",
         [&] { book->remove(PositionOfRecord(*book, book->size() - 1)); }},
        {"add",
         [&] {
             book->add(Contact{"Аарон", "666"}.data());
         }},
        {"import",
         [&] {
             book->importBatch({Contact{"Жуков", "777"}.data(),
                                Contact{"Зайцев", "888"}.data(),
                                Contact{"Ершов", "999"}.data()});
         }},
        {"rebuild with new widths",
         [&] {
             RebuildBook(dir.path(), Narrow().w, false);
             book->load();
         }},
        {"edit in the new widths",
         [&] {
             book->edit(PositionOfPhone(*book, "999"), Contact{"Ершова", "999"}.data());
         }},
        {"remove in the new widths", [&] { book->remove(PositionOfPhone(*book, "666")); }},
        {"restart",
         [&] {
             book = std::make_unique<Book>(dir.path(), CaselessCp1251Order());
             book->load();
         }},
        {"clear", [&] { book->clear(); }},
        {"add to the emptied book",
         [&] {
             book->add(Contact{"Петров", "1010"}.data());
         }},
    };
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        check();
    }
    EXPECT_EQ(book->size(), 1u);
}

// Each change with its upkeep lost (Book.ids put back as it was before it),
// alone or followed by a change whose upkeep ran: the reconcile gives every
// entry the id it had.
TEST_F(EntryIds, ALostUpkeepIsFoundByTheChecks)
{
    using Change = std::function<void(Book&)>;
    struct Step {
        Change change;
        bool lost;
    };
    const Change addFirst = [](Book& b) { b.add(Contact{"Аарон"}.data()); };
    const Change addLast = [](Book& b) { b.add(Contact{"Яшин"}.data()); };
    // Абрамов, in record 2: the last record (Борисов, 4) moves there.
    const Change removeFirst = [](Book& b) { b.remove(0); };
    const Change rebuild = [this](Book& b) {
        RebuildBook(dir.path(), Narrow().w, false);
        b.load();
    };
    const Contact x{"Иванов", "123"}, d{"Иванова", "456"};
    struct Case {
        const char* what;
        std::vector<Contact> before;
        std::vector<std::uint16_t> order;
        std::vector<Step> steps;
        std::vector<int> expected;  // by record number: the old record whose id it has
    } cases[] = {
        {"add", kFiveDated, kFiveIdx, {{addFirst, true}}, {0, 1, 2, 3, 4, -1}},
        {"import",
         kFiveDated,
         kFiveIdx,
         {{[](Book& b) {
               b.importBatch({Contact{"Аарон"}.data(), Contact{"Яшин"}.data()});
           },
           true}},
         {0, 1, 2, 3, 4, -1, -1}},
        {"edit, renamed",
         kFiveDated,
         kFiveIdx,
         {{[](Book& b) {
               b.edit(0, Contact{"Ящиков", "333", 1980, 7, 9}.data());
           },
           true}},
         {0, 1, 2, 3, 4}},
        {"edit in place",
         kFiveDated,
         kFiveIdx,
         {{[](Book& b) {
               b.edit(2, Contact{"Петров", "999", 1981, 8, 10}.data());
           },
           true}},
         {0, 1, 2, 3, 4}},
        {"remove, the last record moves",
         kFiveDated,
         kFiveIdx,
         {{removeFirst, true}},
         {0, 1, 4, 3}},
        {"remove of the last record",
         kFiveDated,
         kFiveIdx,
         {{[](Book& b) { b.remove(1); }, true}},
         {0, 1, 2, 3}},
        {"remove, the moved record has a twin that stays",
         {x, d, x},
         {0, 2, 1},
         {{[](Book& b) { b.remove(2); }, true}},
         {0, 2}},
        {"clear", kFiveDated, kFiveIdx, {{[](Book& b) { b.clear(); }, true}}, {}},
        {"rebuild with new widths", kFiveDated, kFiveIdx, {{rebuild, true}}, {0, 1, 2, 3, 4}},
        {"a lost removal, then an add",
         kFiveDated,
         kFiveIdx,
         {{removeFirst, true}, {addFirst, false}},
         {0, 1, 4, 3, -1}},
        {"a lost removal, then another removal",
         kFiveDated,
         kFiveIdx,
         {{removeFirst, true}, {removeFirst, false}},
         {0, 1, 3}},
        {"a lost add, then a removal that moves the new entry",
         kFiveDated,
         kFiveIdx,
         {{addLast, true}, {removeFirst, false}},
         {0, 1, -1, 3, 4}},
        {"a lost edit, then a removal that moves the edited entry",
         kFiveDated,
         kFiveIdx,
         {{[](Book& b) {
               b.edit(1, Contact{"Борисова", "555"}.data());
           },
           true},
          {removeFirst, false}},
         {0, 1, 4, 3}},
        {"a lost removal, then a rebuild",
         kFiveDated,
         kFiveIdx,
         {{removeFirst, true}, {rebuild, false}},
         {0, 1, 4, 3}},
        {"a lost rebuild, then a removal",
         kFiveDated,
         kFiveIdx,
         {{rebuild, true}, {removeFirst, false}},
         {0, 1, 4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeBook(c.before, c.order);
        WriteFile(ids(), IdsInStep(c.before));
        {
            Book book(dir.path(), CaselessCp1251Order());
            ASSERT_FALSE(book.load().indexRebuilt);
            for (const Step& s : c.steps) {
                const std::string kept = ReadFile(ids());
                s.change(book);
                if (s.lost)
                    WriteFile(ids(), kept);
            }
        }
        Book fresh(dir.path(), CaselessCp1251Order());
        fresh.load();
        const std::vector<EntryId> got = fresh.entryIds();
        ExpectIds(got, c.expected);

        // Repaired for good: asked again, nothing changes.
        fault::FailAtWrite(0);
        EXPECT_EQ(fresh.entryIds(), got);
        EXPECT_EQ(fault::WritesSoFar(), 0);
    }
}

// Whatever Book.ids holds, every entry gets an id, the book is not touched,
// and Book.ids is written anew; what can be read of its slots is kept.
TEST_F(EntryIds, AForeignOrDamagedFileIsMadeAnewAndTheBookStaysWhole)
{
    const std::string good = IdsInStep(kFiveDated);
    std::string otherVersion = good.substr(0, 20);
    otherVersion[8] = 2;
    otherVersion += LongBytes(Crc32Of(otherVersion)) + good.substr(24);
    std::string badCheck = good;
    badCheck[10] = 98;  // a width, not covered by the header's check any more
    std::string emptySlot = good;
    std::fill_n(emptySlot.begin() + 24 + 2 * 20, 16, '\0');
    std::string twice = good;  // record 3's slot holds record 1's id
    twice.replace(24 + 3 * 20, 16, good.substr(24 + 1 * 20, 16));

    const struct {
        const char* what;
        std::string bytes;
        std::vector<int> expected;
    } cases[] = {
        {"empty", "", {-1, -1, -1, -1, -1}},
        {"shorter than its header", good.substr(0, 10), {-1, -1, -1, -1, -1}},
        {"another magic", "X" + good.substr(1), {-1, -1, -1, -1, -1}},
        {"another version", otherVersion, {-1, -1, -1, -1, -1}},
        {"a header that fails its check", badCheck, {-1, -1, -1, -1, -1}},
        {"text", "id,name\n1,Петров\n", {-1, -1, -1, -1, -1}},
        {"longer than any book's", good + std::string(65536 * 20, '\x5A'), {-1, -1, -1, -1, -1}},
        {"the last slot cut short", good.substr(0, good.size() - 7), {0, 1, 2, 3, -1}},
        {"an empty slot", emptySlot, {0, 1, -1, 3, 4}},
        {"one id in two slots", twice, {0, 1, 2, -1, 4}},
    };
    const std::string datBytes = BookBytes(Widths{}, Recs(kFiveDated));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBook(kFiveDated, kFiveIdx);
        WriteFile(ids(), c.bytes);

        Book book(dir.path(), CaselessCp1251Order());
        ASSERT_FALSE(book.load().indexRebuilt);
        EXPECT_EQ(ReadFile(ids()), c.bytes) << "the load touched Book.ids";
        std::vector<EntryId> got;
        ASSERT_EQ(ErrorOf([&] { got = book.entryIds(); }), "");
        ExpectIds(got, c.expected);

        EXPECT_EQ(ReadFile(dat()), datBytes);
        EXPECT_EQ(ReadFile(idx()), IdxBytes(kFiveIdx));
        EXPECT_EQ(book.size(), kFiveDated.size());
        std::vector<Slot> slots;
        for (std::size_t r = 0; r < got.size(); ++r)
            slots.push_back({got[r], CheckOf(kFiveDated[r])});
        EXPECT_EQ(ReadFile(ids()), IdsBytes(Widths{}, slots));
    }
}

// After a rebuild whose upkeep was lost, the checks in Book.ids are those of
// records in the old widths: the new records' checks are never compared with
// them, where a coincidence would swap ids, and record numbers decide.
TEST_F(EntryIds, ChecksTakenInOtherWidthsAreNotCompared)
{
    const Widths narrow = Narrow();
    WriteFile(dat(), BookBytes(narrow, Recs(kFiveDated)));
    WriteFile(idx(), IdxBytes(kFiveIdx));
    std::vector<Slot> slots;
    for (std::size_t r = 0; r < kFiveDated.size(); ++r)
        slots.push_back({TestId(static_cast<int>(r)), CheckOf(kFiveDated[r])});
    // Two old checks that happen to equal new records' checks, crosswise.
    slots[3].crc = CheckOf(kFiveDated[1], narrow);
    slots[1].crc = CheckOf(kFiveDated[3], narrow);
    WriteFile(ids(), IdsBytes(Widths{}, slots));

    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    const std::vector<EntryId> got = book.entryIds();
    ExpectIds(got, {0, 1, 2, 3, 4});
    // Now in the book's widths.
    for (std::size_t r = 0; r < kFiveDated.size(); ++r)
        slots[r].crc = CheckOf(kFiveDated[r], narrow);
    EXPECT_EQ(ReadFile(ids()), IdsBytes(narrow, slots));
}

// A file that is not ours is the sync's to find: no change writes into it.
TEST_F(EntryIds, ChangesLeaveAFileThatIsNotOursAlone)
{
    const std::string foreign = "not ids, but long enough to look like a header or two";
    writeBook(kFiveDated, kFiveIdx);
    WriteFile(ids(), foreign);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    book.add(Contact{"Аарон"}.data());
    book.edit(0, Contact{"Ааронов"}.data());
    book.remove(1);
    book.importBatch({Contact{"Яшин"}.data()});
    RebuildBook(dir.path(), Narrow().w, false);
    book.load();
    book.clear();
    EXPECT_EQ(ReadFile(ids()), foreign);
}

TEST_F(EntryIds, RefusedLikeAChangeWhenTheBookOrItsIdsCannotBeTrusted)
{
    writeBook(kFiveDated, kFiveIdx);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();

    // Another program added a record: the list is reloaded first.
    WriteFile(dat(), BookBytes(Widths{}, Recs(kFiveDated)) + RecordBytes(Widths{}, Named("Яшин")));
    EXPECT_THROW(book.entryIds(), BookChangedError);
    EXPECT_EQ(book.size(), 6u);
    EXPECT_FALSE(Exists(ids()));
    EXPECT_EQ(book.entryIds().size(), 6u);

    // Book.ids that is no file: the sync hears of it, the changes go on
    // without their upkeep.
    std::filesystem::remove(ids());
    std::filesystem::create_directory(ids());
    EXPECT_EQ(ErrorOf([&] { book.entryIds(); }), ids() + " is not a regular file");
    EXPECT_EQ(ErrorOf([&] { book.add(Contact{"Аарон"}.data()); }), "");
    EXPECT_EQ(ErrorOf([&] { book.remove(0); }), "");
}
