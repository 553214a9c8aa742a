#include "store/NameOrder.h"

#include "store/BookFormat.h"

#include <algorithm>
#include <numeric>
#include <string>

namespace kestovar {

namespace {

// The sort key of one character: its upper-cased cp1251 byte; a character
// cp1251 lacks sorts after all of them, by its code unit.
inline unsigned OrderKey(char16_t c)
{
    if (c < 0x80)
        return kUpper1251[c];
    if (c >= 0x0410 && c <= 0x044F)
        return kUpper1251[0xC0 + (c - 0x0410)];
    if (const auto byte = UnicodeToCp1251(c))
        return kUpper1251[*byte];
    return 0x100u + c;
}

}  // namespace

NameLess CaselessCp1251Order()
{
    return [](std::u16string_view a, std::u16string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned ka = OrderKey(a[i]), kb = OrderKey(b[i]);
            if (ka != kb)
                return ka < kb;
        }
        return a.size() < b.size();
    };
}

std::optional<std::vector<std::uint16_t>> IndexOrder(const std::vector<std::uint8_t>& raw,
                                                     const NameList& records, std::size_t count,
                                                     const NameLess& less)
{
    auto permutation = IndexPermutation(raw.data(), count);
    if (!permutation)
        return std::nullopt;
    const std::vector<std::uint16_t>& order = *permutation;
    // Ties may stand in any order: the list keeps the order it was given.
    // Each name is made into text once, in one of two buffers that take turns.
    std::u16string previous, current;
    if (count > 0)
        records.text(order[0], previous);
    for (std::size_t p = 1; p < count; ++p) {
        records.text(order[p], current);
        if (less(current, previous))
            return std::nullopt;
        previous.swap(current);
    }
    return permutation;
}

std::vector<std::uint16_t> SortedOrder(const NameList& records, const NameLess& less)
{
    const NameTexts texts(records);
    std::vector<std::uint16_t> order(records.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Stable: a name goes after the names equal to it, as when added one by one.
    std::stable_sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) {
        return less(texts[a], texts[b]);
    });
    return order;
}

std::vector<std::uint16_t> MergedOrder(const NameList& names,
                                       const std::vector<std::uint16_t>& listed,
                                       std::size_t firstAdded, const NameLess& less)
{
    // The new names sorted among themselves, keeping the given order of
    // equal ones, then merged after the listed names equal to each.
    const NameTexts texts(names);
    std::vector<std::uint16_t> fresh(names.size() - firstAdded);
    std::iota(fresh.begin(), fresh.end(), static_cast<std::uint16_t>(firstAdded));
    std::stable_sort(fresh.begin(), fresh.end(), [&](std::uint16_t a, std::uint16_t b) {
        return less(texts[a], texts[b]);
    });
    std::vector<std::uint16_t> merged;
    merged.reserve(listed.size() + fresh.size());
    std::size_t p = 0;
    for (const std::uint16_t j : fresh) {
        while (p < listed.size() && !less(texts[j], texts[listed[p]]))
            merged.push_back(listed[p++]);
        merged.push_back(j);
    }
    merged.insert(merged.end(), listed.begin() + static_cast<std::ptrdiff_t>(p), listed.end());
    return merged;
}

}  // namespace kestovar
