#pragma once
// The order of the list's names: the caller's collation (NameLess) and the
// orders that a load and a batch import make with it.

#include "base/Cp1251.h"
#include "store/NameList.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace kestovar {

// Strict weak order of names, without regard to letter case.
using NameLess = std::function<bool(std::u16string_view, std::u16string_view)>;

// A plain order for callers without a collator: cp1251 bytes compared after
// UpperCase1251.
NameLess CaselessCp1251Order();

// UpperCase1251 as a table, for the comparisons of a sort and the search.
inline constexpr std::array<unsigned char, 256> kUpper1251 = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        t[b] = UpperCase1251(static_cast<unsigned char>(b));
    return t;
}();

// The order that the first count entries of raw (Book.idx) give, when they
// list each of the first count records once and their names (records, in
// record order) stand in the list's order. Ties may stand in any order.
std::optional<std::vector<std::uint16_t>> IndexOrder(const std::vector<std::uint8_t>& raw,
                                                     const NameList& records, std::size_t count,
                                                     const NameLess& less);

// The records sorted by name, each after the names equal to it that come
// before it, as when added one by one.
std::vector<std::uint16_t> SortedOrder(const NameList& records, const NameLess& less);

// The list after a batch: the names at listed (numbers into names, in list
// order) with the names from firstAdded on (in the given order) merged in,
// each new name after the names equal to it. Each place holds its name's
// number in names.
std::vector<std::uint16_t> MergedOrder(const NameList& names,
                                       const std::vector<std::uint16_t>& listed,
                                       std::size_t firstAdded, const NameLess& less);

}  // namespace kestovar
