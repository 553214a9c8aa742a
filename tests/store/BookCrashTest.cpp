// Each change of the book stopped at each of its file calls in turn: once
// as a failing call after which the program goes on, once as a crash after
// which nothing more reaches the files. A book loaded afresh from what is
// left must be whole and hold every entry, the changed one either as it
// was or as it became; the book that saw the failure must agree with it.

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "ListedNames.h"

#include "store/Book.h"
#include "store/Rebuild.h"
#include "support/CrashModel.h"
#include "support/FileFaults.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <cstring>
#include <functional>
#include <numeric>

using namespace kestovar;
using namespace booktest;

namespace {

// Birthdays differ too, so that a record torn in half is neither entry.
const std::vector<Contact> kFiveDated = {{"Петров", "111", 1961, 1, 2},
                                         {"Сидоров", "222", 1972, 3, 4},
                                         {"Абрамов", "333", 1983, 5, 6},
                                         {"Яковлев", "444", 1994, 7, 8},
                                         {"Борисов", "555", 2005, 9, 10}};

std::vector<Contact> Without(std::vector<Contact> entries, std::size_t recNo)
{
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(recNo));
    return entries;
}

std::vector<Contact> With(std::vector<Contact> entries, const Contact& e)
{
    entries.push_back(e);
    return entries;
}

std::vector<Contact> Replaced(std::vector<Contact> entries, std::size_t recNo, const Contact& e)
{
    entries[recNo] = e;
    return entries;
}

// The records of a book's bytes, sorted: the entries regardless of slots.
std::vector<std::string> RecordSet(const std::string& datBytes, std::size_t recLen)
{
    std::vector<std::string> out;
    for (std::size_t at = 28; at + recLen <= datBytes.size(); at += recLen)
        out.push_back(datBytes.substr(at, recLen));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> RecordSet(const std::vector<Contact>& entries)
{
    return RecordSet(BookBytes(Widths{}, Recs(entries)), Widths{}.length());
}

struct Scenario {
    const char* what;
    std::vector<Contact> before;  // record order
    std::vector<std::uint16_t> idxBefore;
    std::function<void(Book&)> change;
    std::vector<Contact> after;  // any order
};

// Whole: Book.dat is the header and whole records, Book.idx lists each once
// in the order of their names.
void ExpectWhole(const Book& fresh, const std::string& datBytes, const std::string& idxBytes,
                 const NameLess& less)
{
    const std::size_t recLen = Widths{}.length();
    ASSERT_EQ(datBytes.size(), 28 + fresh.size() * recLen);
    EXPECT_EQ(idxBytes, IdxBytes(fresh.index()));
    for (std::size_t p = 0; p < fresh.size(); ++p) {
        const char* rec = datBytes.data() + 28 + fresh.recordAt(p) * recLen;
        EXPECT_EQ(std::string(rec, ::strnlen(rec, 99)), fresh.nameBytes(p));
        if (p > 0) {
            EXPECT_FALSE(less(fresh.nameText(p), fresh.nameText(p - 1)));
        }
    }
}

// Beside the two files only what a load kept aside of a change it finished
// or undid: whole records of the book before or after the change.
void ExpectOnlyKeptRecords(const TempFolder& dir, const Scenario& s)
{
    const auto before = RecordSet(s.before), after = RecordSet(s.after);
    const std::size_t recLen = Widths{}.length();
    for (const std::string& name : dir.entries()) {
        if (name == "Book.dat" || name == "Book.idx")
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(name.starts_with("Book.dat.tail"));
        const std::string kept = ReadFile(dir.file(name));
        ASSERT_EQ(kept.size() % recLen, 0u);
        for (std::size_t at = 0; at < kept.size(); at += recLen) {
            const std::string rec = kept.substr(at, recLen);
            EXPECT_TRUE(std::binary_search(before.begin(), before.end(), rec) ||
                        std::binary_search(after.begin(), after.end(), rec));
        }
    }
}

std::vector<Scenario> Scenarios()
{
    const Contact x{"Иванов", "123"}, d{"Иванова", "456"};
    return {
        {"add, sorts first",
         kFiveDated,
         kFiveIdx,
         [](Book& b) { b.add(Contact{"Аарон"}.data()); },
         With(kFiveDated, {"Аарон"})},
        {"add, sorts last",
         kFiveDated,
         kFiveIdx,
         [](Book& b) { b.add(Contact{"Яшин"}.data()); },
         With(kFiveDated, {"Яшин"})},
        {"add to an empty book",
         {},
         {},
         [](Book& b) { b.add(Contact{"Яшин"}.data()); },
         {{"Яшин"}}},
        {"edit, first to last",
         kFiveDated,
         kFiveIdx,
         [](Book& b) {
             b.edit(0, Contact{"Ящиков", "333", 1980, 7, 9}.data());
         },
         Replaced(kFiveDated, 2, {"Ящиков", "333", 1980, 7, 9})},
        {"edit, same place",
         kFiveDated,
         kFiveIdx,
         [](Book& b) {
             b.edit(2, Contact{"Петров", "999", 1981, 8, 10}.data());
         },
         Replaced(kFiveDated, 0, {"Петров", "999", 1981, 8, 10})},
        {"delete, last record moves",
         kFiveDated,
         kFiveIdx,
         [](Book& b) { b.remove(0); },
         Without(kFiveDated, 2)},
        {"delete, last record itself",
         kFiveDated,
         kFiveIdx,
         [](Book& b) { b.remove(1); },
         Without(kFiveDated, 4)},
        {"delete, the moved record has a twin",
         {x, d, x},
         {0, 2, 1},
         [](Book& b) { b.remove(2); },
         {x, x}},
        {"delete, one of twins", {x, d, x}, {0, 2, 1}, [](Book& b) { b.remove(0); }, {d, x}},
        {"delete the only entry", {{"Петров"}}, {0}, [](Book& b) { b.remove(0); }, {}},
        {"clear", kFiveDated, kFiveIdx, [](Book& b) { b.clear(); }, {}},
        {"import a batch",
         kFiveDated,
         kFiveIdx,
         [](Book& b) {
             b.importBatch({Contact{"Аарон"}.data(),
                            Contact{"Петров", "111"}.data(),
                            Contact{"Яшин"}.data()});
         },
         With(With(With(kFiveDated, {"Аарон"}), {"Петров", "111"}), {"Яшин"})},
        {"import into an empty book",
         {},
         {},
         [](Book& b) {
             b.importBatch({Contact{"Яшин"}.data(), Contact{"Аарон"}.data()});
         },
         {{"Яшин"}, {"Аарон"}}},
    };
}

}  // namespace

TEST(BookCrash, EveryStopLeavesAWholeBookWithEveryEntry)
{
    const std::vector<Scenario> scenarios = Scenarios();
    const NameLess less = CaselessCp1251Order();
    const std::size_t recLen = Widths{}.length();

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        TempFolder dir;
        const std::string dat = dir.file("Book.dat"), idx = dir.file("Book.idx");
        auto setUp = [&] {
            WriteFile(dat, BookBytes(Widths{}, Recs(s.before)));
            WriteFile(idx, IdxBytes(s.idxBefore));
        };

        // The calls the change makes when nothing fails.
        setUp();
        {
            Book book(dir.path(), less);
            ASSERT_FALSE(book.load().indexRebuilt);
            fault::FailAtWrite(0);
            s.change(book);
            ASSERT_EQ(RecordSet(ReadFile(dat), recLen), RecordSet(s.after));
        }
        const long calls = fault::WritesSoFar();
        ASSERT_GT(calls, 0);

        for (long k = 1; k <= calls; ++k) {
            for (const bool crash : {false, true}) {
                SCOPED_TRACE(testing::Message() << (crash ? "crash at call " : "failure at call ")
                                                << k << " of " << calls);
                setUp();
                Book book(dir.path(), less);
                ASSERT_FALSE(book.load().indexRebuilt);
                if (crash)
                    fault::FailFromWrite(k);
                else
                    fault::FailAtWrite(k);
                const std::string error = ErrorOf([&] { s.change(book); });
                fault::FailAtWrite(0);
                EXPECT_EQ(error, "I/O error 5");

                Book fresh(dir.path(), less);
                ASSERT_EQ(ErrorOf([&] { fresh.load(); }), "");

                const std::string datBytes = ReadFile(dat);
                ASSERT_NO_FATAL_FAILURE(ExpectWhole(fresh, datBytes, ReadFile(idx), less));
                ExpectOnlyKeptRecords(dir, s);

                // Every entry, none twice: the book before or after the change.
                const auto records = RecordSet(datBytes, recLen);
                EXPECT_TRUE(records == RecordSet(s.before) || records == RecordSet(s.after));

                // The book that saw the failure agrees with the files.
                EXPECT_EQ(book.index(), fresh.index());
                EXPECT_EQ(ListedNames(book), ListedNames(fresh));
                EXPECT_EQ(book.header().Count, fresh.header().Count);
            }
        }
    }
}

TEST(BookCrash, RebuildStoppedAnywhereLeavesTheOldBookOrTheNewOneWhole)
{
    // Enough records for several blocks of reads and writes.
    std::vector<Rec> recs, cut;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Entry %03d", i);
        Rec r = Named(name);
        r.text[1] = std::to_string(1000 + i);
        r.text[8] = "pager";
        r.day = static_cast<std::uint16_t>(1 + i % 28);
        recs.push_back(r);
        r.text[8].clear();
        cut.push_back(r);
    }
    Widths narrow;
    narrow.w = {12, 8, 20, 20, 20, 20, 0, 20};
    const std::string oldDat = BookBytes(Widths{}, recs), newDat = BookBytes(narrow, cut);
    std::vector<std::uint16_t> order(recs.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    const std::string idxBytes = IdxBytes(order);
    const std::string olderBak = "an older backup";

    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "with backup" : "without backup");
        TempFolder dir;
        const std::string dat = dir.file("Book.dat"), idx = dir.file("Book.idx"),
                          bak = dir.file("Book.bak");
        auto setUp = [&] {
            WriteFile(dat, oldDat);
            WriteFile(idx, idxBytes);
            WriteFile(bak, olderBak);
        };

        setUp();
        fault::FailAtWrite(0);
        RebuildBook(dir.path(), narrow.w, backup);
        ASSERT_EQ(ReadFile(dat), newDat);
        const long calls = fault::WritesSoFar();
        ASSERT_GT(calls, backup ? 10 : 5);

        for (long k = 1; k <= calls; ++k) {
            for (const bool crash : {false, true}) {
                SCOPED_TRACE(testing::Message() << (crash ? "crash at call " : "failure at call ")
                                                << k << " of " << calls);
                setUp();
                if (crash)
                    fault::FailFromWrite(k);
                else
                    fault::FailAtWrite(k);
                const std::string error =
                    ErrorOf([&] { RebuildBook(dir.path(), narrow.w, backup); });
                fault::FailAtWrite(0);
                EXPECT_EQ(error, "I/O error 5");

                const std::string datBytes = ReadFile(dat);
                EXPECT_TRUE(datBytes == oldDat || datBytes == newDat);
                const std::string bakBytes = ReadFile(bak);
                EXPECT_TRUE(bakBytes == olderBak || (backup && bakBytes == oldDat));
                EXPECT_EQ(ReadFile(idx), idxBytes);
                EXPECT_EQ(dir.entries(),
                          (std::vector<std::string>{"Book.bak", "Book.dat", "Book.idx"}));

                Book fresh(dir.path(), CaselessCp1251Order());
                ASSERT_EQ(ErrorOf([&] { fresh.load(); }), "");
                EXPECT_EQ(fresh.size(), recs.size());
                EXPECT_EQ(fresh.header().LenFIO, datBytes == oldDat ? 99 : 12);
            }
        }
    }
}

// The same changes stopped by a power loss at each file call in turn: the
// calls before it reached the page cache, and of the writes not yet flushed
// any subset may reach the disk, in order or reversed, or one may tear. The
// next load makes the book as it was before or after the change, every other
// record byte for byte (a deletion whose copy tore is finished by the load);
// its index is valid and a second load writes nothing.
TEST(BookCrash, APowerLossKeepsTheBookBeforeOrAfter)
{
    const NameLess less = CaselessCp1251Order();
    const std::size_t recLen = Widths{}.length();
    long steps = 0, crashes = 0, torn = 0;

    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        TempFolder dir;
        const std::string dat = dir.file("Book.dat"), idx = dir.file("Book.idx");
        const auto before = RecordSet(s.before), after = RecordSet(s.after);

        long calls = 0;
        {
            WriteFile(dat, BookBytes(Widths{}, Recs(s.before)));
            WriteFile(idx, IdxBytes(s.idxBefore));
            Book book(dir.path(), less);
            book.load();
            fault::FailAtWrite(0);
            s.change(book);
            calls = fault::WritesSoFar();
        }
        // Stopped at call k, or after the last call before its own flushes
        // (k = calls + 1 is the change run to its end).
        for (long k = 1; k <= calls + 1; ++k) {
            ++steps;
            // The outcomes are counted on a first run and then made one by one.
            std::size_t outcomes = 1;
            for (std::size_t o = 0; o < outcomes; ++o) {
                SCOPED_TRACE(testing::Message()
                             << "crash at call " << k << " of " << calls << ", outcome " << o);
                for (const auto& name : dir.entries())
                    std::filesystem::remove_all(dir.file(name));
                WriteFile(dat, BookBytes(Widths{}, Recs(s.before)));
                WriteFile(idx, IdxBytes(s.idxBefore));
                {
                    Book book(dir.path(), less);
                    book.load();
                    fault::RecordUnflushed(true);
                    fault::FailFromWrite(k);
                    ErrorOf([&] { s.change(book); });
                    fault::FailAtWrite(0);
                }
                if (o == 0)
                    outcomes = fault::CrashOutcomes();
                fault::ApplyCrashOutcome(o);
                ++crashes;

                Book fresh(dir.path(), less);
                ASSERT_EQ(ErrorOf([&] { fresh.load(); }), "");
                const std::string datBytes = ReadFile(dat);
                ASSERT_NO_FATAL_FAILURE(ExpectWhole(fresh, datBytes, ReadFile(idx), less));
                for (const auto& name : dir.entries()) {
                    EXPECT_TRUE(name == "Book.dat" || name == "Book.idx" ||
                                name.starts_with("Book.dat.tail"))
                        << name;
                }
                if (Exists(dir.file("Book.dat.tail")))
                    ++torn;

                const auto records = RecordSet(datBytes, recLen);
                EXPECT_TRUE(records == before || records == after) << "neither before nor after";

                // The load repaired what there was to repair.
                fault::FailAtWrite(0);
                Book again(dir.path(), less);
                const auto report = again.load();
                EXPECT_EQ(fault::WritesSoFar(), 0);
                EXPECT_FALSE(report.indexRebuilt);
                EXPECT_EQ(again.index(), fresh.index());
            }
        }
    }
    std::printf("power loss: %ld steps swept, %ld crashes simulated, %ld left a kept tail\n",
                steps,
                crashes,
                torn);
}
