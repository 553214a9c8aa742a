// Seeded random adds, edits, deletes and clears against a model of the two
// files kept here in memory: after every step both files are exactly the
// model's bytes, and the book in memory lists what a fresh load lists.

#include "BookBytes.h"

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

namespace {

// Narrow records keep a book of 65535 entries small: an 8-byte name and a
// 3-byte phone.
Widths Narrow()
{
    Widths w;
    w.w = {8, 3, 0, 0, 0, 0, 0, 0};
    return w;
}

class Model {
public:
    Model(const Widths& w, std::vector<Rec> recs) : w_(w), recs_(std::move(recs)), count_(recs_.size())
    {
        index_.resize(recs_.size());
        std::iota(index_.begin(), index_.end(), std::uint16_t{0});
        std::stable_sort(index_.begin(), index_.end(),
                         [&](std::uint16_t a, std::uint16_t b) { return less(name(a), name(b)); });
    }

    std::string dat() const { return BookBytes(w_, recs_, static_cast<int>(count_)); }
    std::string idx() const { return IdxBytes(index_); }
    std::size_t size() const { return recs_.size(); }

    std::size_t add(const Rec& r)
    {
        const std::size_t pos = upper(Cp1251ToUtf16(r.text[0]));
        recs_.push_back(r);
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(pos),
                      static_cast<std::uint16_t>(recs_.size() - 1));
        count_ = recs_.size();
        return pos;
    }
    std::size_t edit(std::size_t pos, const Rec& r)
    {
        const std::uint16_t slot = index_[pos];
        index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(pos));
        recs_[slot] = r;
        const std::size_t q = upper(Cp1251ToUtf16(r.text[0]));
        index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(q), slot);
        return q;
    }
    void remove(std::size_t pos)
    {
        const std::uint16_t freed = index_[pos];
        const auto last = static_cast<std::uint16_t>(recs_.size() - 1);
        index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(pos));
        if (freed != last) {
            recs_[freed] = recs_[last];
            *std::find(index_.begin(), index_.end(), last) = freed;
        }
        recs_.pop_back();
        count_ = recs_.size();
    }
    void clear()
    {
        recs_.clear();
        index_.clear();
        count_ = 0;
    }

private:
    std::u16string name(std::uint16_t r) const { return Cp1251ToUtf16(recs_[r].text[0]); }
    // After the names equal to it, as the list places a name.
    std::size_t upper(const std::u16string& text) const
    {
        std::size_t pos = 0;
        while (pos < index_.size() && !less(text, name(index_[pos])))
            ++pos;
        return pos;
    }
    // Upper-cased cp1251 bytes, compared as unsigned; the names here are
    // cp1251 letters only.
    static bool less(const std::u16string& a, const std::u16string& b)
    {
        const auto key = [](const std::u16string& s) {
            std::string out;
            for (const char16_t c : s)
                out += static_cast<char>(UpperCase1251(*UnicodeToCp1251(c)));
            return out;
        };
        const std::string ka = key(a), kb = key(b);
        return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end(),
                                            [](char x, char y) {
                                                return static_cast<unsigned char>(x) <
                                                       static_cast<unsigned char>(y);
                                            });
    }

    Widths w_;
    std::vector<Rec> recs_;
    std::vector<std::uint16_t> index_;
    std::size_t count_;
};

// A short name from a few letters, so that equal names are common.
Rec RandomRec(std::mt19937& random)
{
    static const std::string letters[] = {Cp("А"), Cp("а"), Cp("Б"), Cp("Ё"), Cp("ё"), Cp("Я"), "Z"};
    Rec r;
    const std::size_t len = 1 + random() % 4;
    for (std::size_t i = 0; i < len; ++i)
        r.text[0] += letters[random() % std::size(letters)];
    r.text[1] = std::to_string(random() % 1000);
    r.year = static_cast<std::uint16_t>(1950 + random() % 60);
    r.month = static_cast<std::uint16_t>(1 + random() % 12);
    r.day = static_cast<std::uint16_t>(1 + random() % 28);
    r.known = random() % 2;
    return r;
}

TRecData DataOf(const Rec& r)
{
    TRecData d;
    d.FIO = Cp1251ToUtf8(r.text[0]);
    d.Phone1 = r.text[1];
    d.Birthday = Date{r.year, r.month, r.day};
    d.BirthdayKnown = r.known != 0;
    return d;
}

} // namespace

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

            const int ops = start > 1000 ? 30 : 120;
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
