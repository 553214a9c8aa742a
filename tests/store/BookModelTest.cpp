// Seeded random adds, edits, deletes and clears against a model of the two
// files kept here in memory: after every step both files are exactly the
// model's bytes, and the book in memory lists what a fresh load lists.

#include "BookModel.h"

#include "store/Book.h"
#include "base/Cp1251.h"
#include "base/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

using namespace kestovar;
using namespace booktest;

TEST(BookModel, RandomChangesLeaveExactlyTheModelsFiles)
{
    const Widths w = Narrow();
    long steps = 0;
    for (const std::size_t start : {std::size_t{0}, std::size_t{1}, std::size_t{65534}}) {
        for (const unsigned seed : {1u}) {
            SCOPED_TRACE(testing::Message() << start << " entries, seed " << seed);
            std::mt19937 random(seed * 7919 + static_cast<unsigned>(start));
            std::vector<Rec> recs;
            for (std::size_t i = 0; i < start; ++i)
                recs.push_back(RandomRec(random));
            Model model(w, recs);
            TempFolder dir;
            WriteFile(dir.file("Book.dat"), model.dat());
            WriteFile(dir.file("Book.idx"), model.idx());
            Book book(dir.path(), CaselessCp1251Order());
            ASSERT_FALSE(book.load().indexRebuilt);

            const int ops = start > 1000 ? 20 : 100;
            for (int op = 0; op < ops; ++op) {
                const unsigned kind = random() % 20;
                const Rec r = RandomRec(random);
                // A clear of the large book would leave nothing large to test.
                if (kind == 0 && start < 1000) {
                    book.clear();
                    model.clear();
                } else if (kind < 8 || model.size() == 0) {
                    // (kind 0 of the large book adds too)
                    if (model.size() == kMaxRecords) {
                        EXPECT_THROW(book.add(DataOf(r)), BookFullError);
                    } else {
                        ASSERT_EQ(book.add(DataOf(r)), model.add(r)) << "op " << op;
                    }
                } else if (kind < 14) {
                    const std::size_t pos = random() % model.size();
                    ASSERT_EQ(book.edit(pos, DataOf(r)), model.edit(pos, r)) << "op " << op;
                } else {
                    const std::size_t pos = random() % model.size();
                    book.remove(pos);
                    model.remove(pos);
                }
                ++steps;
                ASSERT_EQ(ReadFile(dir.file("Book.dat")), model.dat()) << "op " << op;
                ASSERT_EQ(ReadFile(dir.file("Book.idx")), model.idx()) << "op " << op;
                ASSERT_EQ(book.size(), model.size());
            }
            Book fresh(dir.path(), CaselessCp1251Order());
            EXPECT_FALSE(fresh.load().indexRebuilt);
            EXPECT_EQ(fresh.index(), book.index());

            if (start == 65534) {
                // Filled to the last entry, the book refuses one more.
                while (model.size() < kMaxRecords) {
                    const Rec r = RandomRec(random);
                    ASSERT_EQ(book.add(DataOf(r)), model.add(r));
                }
                const std::string before = ReadFile(dir.file("Book.dat"));
                EXPECT_THROW(book.add(DataOf(RandomRec(random))), BookFullError);
                EXPECT_EQ(ReadFile(dir.file("Book.dat")), before);
                EXPECT_EQ(ReadFile(dir.file("Book.idx")), model.idx());
            }
        }
    }
    std::printf("reference model: %ld random steps at 0, 1 and 65534 entries\n", steps);
}
