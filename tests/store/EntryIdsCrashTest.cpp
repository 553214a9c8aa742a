// The changes of a book whose entries have ids, stopped at each of their file
// calls in turn: once by a failing call after which the program goes on,
// once by a power loss (the crash model of the page cache). Whatever the stop
// leaves, the ids that a fresh book reconciles give every surviving entry the
// id it had, and a failure in the upkeep of Book.ids fails nothing.

#include "support/BookBytes.h"
#include "BookEntry.h"
#include "IdsBytes.h"

#include "store/Book.h"
#include "store/Rebuild.h"
#include "support/CrashModel.h"
#include "support/FileFaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace kestovar;
using namespace booktest;

namespace {

// Telephones name the entries: an edit keeps its entry's, a new entry has
// none of these.
const std::vector<Contact> kFiveDated = {{"Петров", "111", 1961, 1, 2},
                                         {"Сидоров", "222", 1972, 3, 4},
                                         {"Абрамов", "333", 1983, 5, 6},
                                         {"Яковлев", "444", 1994, 7, 8},
                                         {"Борисов", "555", 2005, 9, 10}};

struct Scenario {
    const char* what;
    std::function<void(Book&, const std::string& folder)> change;
};

std::vector<Scenario> Scenarios()
{
    return {
        {"add", [](Book& b, const std::string&) { b.add(Contact{"Аарон"}.data()); }},
        {"edit, renamed",
         [](Book& b, const std::string&) {
             b.edit(0, Contact{"Ящиков", "333", 1980, 7, 9}.data());
         }},
        {"edit in place",
         [](Book& b, const std::string&) {
             b.edit(2, Contact{"Петров", "111", 1981, 8, 10}.data());
         }},
        // Абрамов, record 2: the last record moves into its slot.
        {"remove, the last record moves", [](Book& b, const std::string&) { b.remove(0); }},
        {"remove of the last record", [](Book& b, const std::string&) { b.remove(1); }},
        {"import",
         [](Book& b, const std::string&) {
             b.importBatch({Contact{"Аарон"}.data(), Contact{"Яшин"}.data()});
         }},
        {"clear", [](Book& b, const std::string&) { b.clear(); }},
        {"rebuild with new widths",
         [](Book&, const std::string& folder) {
             Widths narrow;
             narrow.w = {12, 8, 20, 20, 20, 20, 0, 20};
             RebuildBook(folder, narrow.w, false);
         }},
    };
}

void WriteFixture(const TempFolder& dir, bool withIds)
{
    for (const auto& name : dir.entries())
        std::filesystem::remove_all(dir.file(name));
    WriteFile(dir.file("Book.dat"), BookBytes(Widths{}, Recs(kFiveDated)));
    WriteFile(dir.file("Book.idx"), IdxBytes(kFiveIdx));
    if (withIds)
        WriteFile(dir.file("Book.ids"), IdsInStep(kFiveDated));
}

// The ids of a book loaded afresh: each entry whose telephone is one of the
// fixture's keeps that record's id, any other has a new one.
void ExpectSurvivorsKeepTheirIds(const TempFolder& dir)
{
    std::map<std::string, int> oldRecord;
    for (std::size_t r = 0; r < kFiveDated.size(); ++r)
        oldRecord[kFiveDated[r].phone] = static_cast<int>(r);

    Book fresh(dir.path(), CaselessCp1251Order());
    ASSERT_EQ(ErrorOf([&] { fresh.load(); }), "");
    std::vector<EntryId> ids;
    ASSERT_EQ(ErrorOf([&] { ids = fresh.entryIds(); }), "");
    std::vector<int> expected(fresh.size(), -1);
    Entry e;
    for (std::size_t p = 0; p < fresh.size(); ++p) {
        fresh.readEntry(p, e);
        const auto it = oldRecord.find(e.Phone1);
        if (it != oldRecord.end())
            expected[fresh.recordAt(p)] = it->second;
    }
    ExpectIds(ids, expected);
}

// The calls a change makes when nothing fails.
long CallsOf(const TempFolder& dir, const Scenario& s, bool withIds)
{
    WriteFixture(dir, withIds);
    Book book(dir.path(), CaselessCp1251Order());
    book.load();
    fault::FailAtWrite(0);
    s.change(book, dir.path());
    return fault::WritesSoFar();
}

}  // namespace

TEST(EntryIdsCrash, AFailingCallLosesNoIdAndOnlyTheBooksOwnFailTheChange)
{
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        TempFolder dir;
        const long bookCalls = CallsOf(dir, s, false);
        const long calls = CallsOf(dir, s, true);
        ASSERT_GT(calls, bookCalls) << "no upkeep of Book.ids";

        for (long k = 1; k <= calls; ++k) {
            for (const bool crash : {false, true}) {
                SCOPED_TRACE(testing::Message() << (crash ? "crash at call " : "failure at call ")
                                                << k << " of " << calls);
                WriteFixture(dir, true);
                Book book(dir.path(), CaselessCp1251Order());
                book.load();
                if (crash)
                    fault::FailFromWrite(k);
                else
                    fault::FailAtWrite(k);
                const std::string error = ErrorOf([&] { s.change(book, dir.path()); });
                fault::FailAtWrite(0);
                // Past the book's own calls only the upkeep fails: the
                // change stands all the same.
                EXPECT_EQ(error, k <= bookCalls ? "I/O error 5" : "");
                ExpectSurvivorsKeepTheirIds(dir);
            }
        }
    }
}

// A power loss at each call, each outcome of the writes that were not
// flushed yet: some, none, reversed, torn.
TEST(EntryIdsCrash, APowerLossLosesNoId)
{
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        TempFolder dir;
        const long calls = CallsOf(dir, s, true);
        // k = calls + 1: the change ran to its end.
        for (long k = 1; k <= calls + 1; ++k) {
            std::size_t outcomes = 1;
            for (std::size_t o = 0; o < outcomes; ++o) {
                SCOPED_TRACE(testing::Message()
                             << "crash at call " << k << " of " << calls << ", outcome " << o);
                WriteFixture(dir, true);
                {
                    Book book(dir.path(), CaselessCp1251Order());
                    book.load();
                    fault::RecordUnflushed(true);
                    fault::FailFromWrite(k);
                    ErrorOf([&] { s.change(book, dir.path()); });
                    fault::FailAtWrite(0);
                }
                if (o == 0)
                    outcomes = fault::CrashOutcomes();
                fault::ApplyCrashOutcome(o);
                ExpectSurvivorsKeepTheirIds(dir);
            }
        }
    }
}
