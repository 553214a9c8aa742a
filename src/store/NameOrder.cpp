#include "store/NameOrder.h"

#include "store/BookFormat.h"

#include <algorithm>
#include <mutex>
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

struct Collation::Asked {
    std::function<std::string()> nameOf;
    std::function<ByteSet()> plainOf;
    std::once_flag nameOnce, plainOnce;
    std::string name;
    ByteSet plain;
};

Collation::Collation(NameLess less)
    : Collation(std::move(less), nullptr, nullptr)
{
}

Collation::Collation(NameLess less, std::function<std::string()> name,
                     std::function<ByteSet()> plainBytes)
    : less_(std::move(less)),
      asked_(std::make_shared<Asked>())
{
    asked_->nameOf = std::move(name);
    asked_->plainOf = std::move(plainBytes);
}

const std::string& Collation::name() const
{
    std::call_once(asked_->nameOnce, [this] {
        if (asked_->nameOf)
            asked_->name = asked_->nameOf();
    });
    return asked_->name;
}

const ByteSet& Collation::plainBytes() const
{
    std::call_once(asked_->plainOnce, [this] {
        if (asked_->plainOf)
            asked_->plain = asked_->plainOf();
    });
    return asked_->plain;
}

Collation CaselessCp1251Order()
{
    const NameLess less = [](std::u16string_view a, std::u16string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned ka = OrderKey(a[i]), kb = OrderKey(b[i]);
            if (ka != kb)
                return ka < kb;
        }
        return a.size() < b.size();
    };
    // Its keys are the upper-cased bytes themselves; only the byte that
    // cp1251 leaves undefined maps elsewhere. Nameless: comparing by bytes,
    // a check of the whole index costs less than a stamp would save.
    return Collation(less, nullptr, [] {
        ByteSet all;
        for (unsigned b = 0; b < 256; ++b)
            all[b] = UnicodeToCp1251(Cp1251ToUnicode(static_cast<unsigned char>(b))).has_value();
        return all;
    });
}

NameComparer::NameComparer(const NameList& names, const Collation& collation)
    : names_(names),
      collation_(collation)
{
    // Fewer than two names are never compared: the collation is not asked.
    if (names.size() < 2)
        return;
    const ByteSet& plain = collation.plainBytes();
    for (std::size_t b = 0; b < plain_.size(); ++b)
        plain_[b] = plain[b];
}

bool NameComparer::operator()(std::size_t a, std::size_t b) const
{
    const std::string_view x = names_[a], y = names_[b];
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto bx = static_cast<unsigned char>(x[i]), by = static_cast<unsigned char>(y[i]);
        if (!plain_[bx] || !plain_[by])
            return askCollation(a, b);
        if (kUpper1251[bx] != kUpper1251[by])
            return kUpper1251[bx] < kUpper1251[by];
    }
    if (x.size() == y.size())
        return false;
    // The shorter first, unless the longer goes on with what the collation
    // might ignore.
    const auto next = static_cast<unsigned char>(x.size() > n ? x[n] : y[n]);
    if (!plain_[next])
        return askCollation(a, b);
    return x.size() < y.size();
}

bool NameComparer::askCollation(std::size_t a, std::size_t b) const
{
    if (!texts_)
        texts_ = std::make_unique<NameTexts>(names_);
    return collation_.less((*texts_)[a], (*texts_)[b]);
}

std::optional<std::vector<std::uint16_t>> IndexOrder(const std::vector<std::uint8_t>& raw,
                                                     const NameList& records, std::size_t count,
                                                     const Collation& collation)
{
    auto permutation = IndexPermutation(raw.data(), count);
    if (!permutation)
        return std::nullopt;
    const std::vector<std::uint16_t>& order = *permutation;
    // Ties may stand in any order: the list keeps the order it was given.
    const NameComparer less(records, collation);
    for (std::size_t p = 1; p < count; ++p) {
        if (less(order[p], order[p - 1]))
            return std::nullopt;
    }
    return permutation;
}

std::vector<std::uint16_t> SortedOrder(const NameList& records, const Collation& collation)
{
    const NameComparer less(records, collation);
    std::vector<std::uint16_t> order(records.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Stable: a name goes after the names equal to it, as when added one by one.
    std::stable_sort(order.begin(), order.end(), std::cref(less));
    return order;
}

std::vector<std::uint16_t> MergedOrder(const NameList& names,
                                       const std::vector<std::uint16_t>& listed,
                                       std::size_t firstAdded, const Collation& collation)
{
    // The new names sorted among themselves, keeping the given order of
    // equal ones, then merged after the listed names equal to each.
    const NameComparer less(names, collation);
    std::vector<std::uint16_t> fresh(names.size() - firstAdded);
    std::iota(fresh.begin(), fresh.end(), static_cast<std::uint16_t>(firstAdded));
    std::stable_sort(fresh.begin(), fresh.end(), std::cref(less));
    std::vector<std::uint16_t> merged;
    merged.reserve(listed.size() + fresh.size());
    std::size_t p = 0;
    for (const std::uint16_t j : fresh) {
        while (p < listed.size() && !less(j, listed[p]))
            merged.push_back(listed[p++]);
        merged.push_back(j);
    }
    merged.insert(merged.end(), listed.begin() + static_cast<std::ptrdiff_t>(p), listed.end());
    return merged;
}

}  // namespace kestovar
