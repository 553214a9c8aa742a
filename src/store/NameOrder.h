#pragma once
// The order of the list's names: the caller's collation (NameLess) and the
// orders that a load and a batch import make with it.

#include "base/Cp1251.h"
#include "store/NameList.h"

#include <array>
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

// How a collation weighs the cp1251 bytes on which comparing by bytes gives
// its order: primary, the upper-cased byte (or that of the letter it is a
// variant of, as Ё of Е), which decides at the first difference; secondary,
// which decides, at the first difference, only between names whose primary
// weights are all equal. A primary weight of 0: a byte that the collation
// itself must weigh.
struct ByteWeight {
    unsigned char primary = 0;
    unsigned char secondary = 0;
    friend bool operator==(const ByteWeight&, const ByteWeight&) = default;
};
using ByteWeights = std::array<ByteWeight, 256>;

// The order of names as the book uses it: the comparison itself, a name
// that changes whenever the order may (Book.stamp records it), and the
// weights of the bytes on which the order is that of the bytes. Names are
// compared byte by byte as far as both are made of such bytes, which is many
// times cheaper than a collator and gives the same answer (NameComparer).
class Collation {
public:
    // An order known only by its comparison: no stamp is kept for it, and
    // every comparison asks it. Implicit: any NameLess is such an order.
    Collation(NameLess less);
    // name is asked once, when a stamp is first read or written, and
    // weights once, when a comparison of many names first needs them; what
    // they say must be exact for every pair of names.
    Collation(NameLess less, std::function<std::string()> name,
              std::function<ByteWeights()> weights);
    // As a plain comparison.
    operator NameLess() const { return less_; }

    bool less(std::u16string_view a, std::u16string_view b) const { return less_(a, b); }
    const NameLess& order() const { return less_; }
    // Empty for an order that keeps no stamp.
    const std::string& name() const;
    const ByteWeights& weights() const;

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

// Names compared as a collation orders them: by the weights of their bytes
// as far as both are made of weighed bytes (see ByteWeight; where one name
// ends, the other going on with a weighed byte, the shorter comes first); by
// the collation itself from a byte on that is not weighed. The list must
// outlive this and stay unchanged.
class NameComparer {
public:
    NameComparer(const NameList& names, const Collation& collation);
    // Whether name a sorts before name b (numbers into the list).
    bool operator()(std::size_t a, std::size_t b) const { return compare(a, b, true) < 0; }
    // Below 0 when name a sorts before name b, above when after, 0 when they
    // are equal. With oneWay, what sorts after may be told as equal (the
    // collation is asked once).
    int compare(std::size_t a, std::size_t b, bool oneWay = false) const;
    // The primary weights of name i's 16 bytes from offset on, big-endian,
    // padded with zeros where the name ends; for a sort that compares these
    // before it compares names.
    struct Key {
        std::uint64_t high = 0, low = 0;
        bool whole = false;  // the name ends within these bytes
        bool dirty = false;  // they hold a byte that the collation must weigh
    };
    Key key(std::size_t i, std::size_t offset = 0) const;

private:
    bool askCollation(std::size_t a, std::size_t b) const;

    const NameList& names_;
    const Collation& collation_;
    ByteWeights weights_{};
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
