#pragma once
// A model of the two book files kept in memory, written independently of
// the code under test, and random entries for it.

#include "support/BookBytes.h"

#include "store/BookFormat.h"
#include "base/Cp1251.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace booktest {

// Narrow records keep a book of 65535 entries small: an 8-byte name and a
// 3-byte phone.
inline Widths Narrow()
{
    Widths w;
    w.w = {8, 3, 0, 0, 0, 0, 0, 0};
    return w;
}

class Model {
public:
    Model(const Widths& w, std::vector<Rec> recs)
        : w_(w),
          recs_(std::move(recs)),
          count_(recs_.size())
    {
        index_.resize(recs_.size());
        std::iota(index_.begin(), index_.end(), std::uint16_t{0});
        std::stable_sort(index_.begin(), index_.end(), [&](std::uint16_t a, std::uint16_t b) {
            return less(name(a), name(b));
        });
    }

    std::string dat() const { return BookBytes(w_, recs_, static_cast<int>(count_)); }
    std::string idx() const { return IdxBytes(index_); }
    const std::vector<std::uint16_t>& indexWords() const { return index_; }
    std::size_t size() const { return recs_.size(); }
    // Book.dat without its header: the records in slot order.
    std::string records() const { return dat().substr(28); }

    std::size_t add(const Rec& r)
    {
        const std::size_t pos = upper(kestovar::Cp1251ToUtf16(r.text[0]));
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
        const std::size_t q = upper(kestovar::Cp1251ToUtf16(r.text[0]));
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
    std::u16string name(std::uint16_t r) const { return kestovar::Cp1251ToUtf16(recs_[r].text[0]); }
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
                out += static_cast<char>(kestovar::UpperCase1251(*kestovar::UnicodeToCp1251(c)));
            return out;
        };
        const std::string ka = key(a), kb = key(b);
        return std::lexicographical_compare(
            ka.begin(), ka.end(), kb.begin(), kb.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    }

    Widths w_;
    std::vector<Rec> recs_;
    std::vector<std::uint16_t> index_;
    std::size_t count_;
};

// A short name from a few letters, so that equal names are common.
inline Rec RandomRec(std::mt19937& random)
{
    static const std::string letters[] = {
        Cp("А"), Cp("а"), Cp("Б"), Cp("Ё"), Cp("ё"), Cp("Я"), "Z"};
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

inline kestovar::Entry DataOf(const Rec& r)
{
    kestovar::Entry d;
    d.FIO = kestovar::Cp1251ToUtf8(r.text[0]);
    d.Phone1 = r.text[1];
    d.Birthday = kestovar::Date{r.year, r.month, r.day};
    d.BirthdayKnown = r.known != 0;
    return d;
}

}  // namespace booktest
