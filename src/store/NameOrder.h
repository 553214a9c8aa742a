#pragma once
// The order of the list's names: the caller's collation (NameLess) and the
// orders that a load and a batch import make with it.

#include "base/Cp1251.h"
#include "store/NameList.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar {

// Strict weak order of names, without regard to letter case.
using NameLess = std::function<bool(std::u16string_view, std::u16string_view)>;

// A set of cp1251 bytes.
using ByteSet = std::bitset<256>;

// The order of names as the book uses it: the comparison itself, a name
// that changes whenever the order may (Book.stamp records it), and the bytes
// on which the order is that of the bytes after UpperCase1251. Names are
// compared byte by byte as far as both are made of such bytes, which is many
// times cheaper than a collator and gives the same answer (NameComparer).
class Collation {
public:
    // An order known only by its comparison: no stamp is kept for it, and
    // every comparison asks it. Implicit: any NameLess is such an order.
    Collation(NameLess less);
    // name is asked once, when a stamp is first read or written, and
    // plainBytes once, when a comparison of many names first needs it; what
    // it returns must be exact for every pair of names.
    Collation(NameLess less, std::function<std::string()> name,
              std::function<ByteSet()> plainBytes);
    // As a plain comparison.
    operator NameLess() const { return less_; }

    bool less(std::u16string_view a, std::u16string_view b) const { return less_(a, b); }
    const NameLess& order() const { return less_; }
    // Empty for an order that keeps no stamp.
    const std::string& name() const;
    const ByteSet& plainBytes() const;

private:
    struct Asked;
    NameLess less_;
    std::shared_ptr<Asked> asked_;  // shared by copies: each asked once
};

// A plain order for callers without a collator: cp1251 bytes compared after
// UpperCase1251, which is the bytes' own order. It has no name: no stamp is
// kept for it.
Collation CaselessCp1251Order();

// UpperCase1251 as a table, for the comparisons of a sort and the search.
inline constexpr std::array<unsigned char, 256> kUpper1251 = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = UpperCase1251(static_cast<unsigned char>(b));
    return t;
}();

// Names compared as a collation orders them: by their upper-cased bytes as
// far as both are made of the collation's plain bytes, which decide at the
// first difference between two of them (or where one name ends and the
// other goes on with one); by the collation itself from a byte on that is
// not plain. The list must outlive this and stay unchanged.
class NameComparer {
public:
    NameComparer(const NameList& names, const Collation& collation);
    // Whether name a sorts before name b (numbers into the list).
    bool operator()(std::size_t a, std::size_t b) const;

private:
    bool askCollation(std::size_t a, std::size_t b) const;

    const NameList& names_;
    const Collation& collation_;
    std::array<bool, 256> plain_{};
    // Every name as text, made when the collation is first asked.
    mutable std::unique_ptr<NameTexts> texts_;
};

// The order that the first count entries of raw (Book.idx) give, when they
// list each of the first count records once and their names (records, in
// record order) stand in the list's order. Ties may stand in any order.
std::optional<std::vector<std::uint16_t>> IndexOrder(const std::vector<std::uint8_t>& raw,
                                                     const NameList& records, std::size_t count,
                                                     const Collation& collation);

// The records sorted by name, each after the names equal to it that come
// before it, as when added one by one.
std::vector<std::uint16_t> SortedOrder(const NameList& records, const Collation& collation);

// The list after a batch: the names at listed (numbers into names, in list
// order) with the names from firstAdded on (in the given order) merged in,
// each new name after the names equal to it. Each place holds its name's
// number in names.
std::vector<std::uint16_t> MergedOrder(const NameList& names,
                                       const std::vector<std::uint16_t>& listed,
                                       std::size_t firstAdded, const Collation& collation);

}  // namespace kestovar
