#include "store/NameOrder.h"

#include "store/BookFormat.h"

#include <algorithm>
#include <bit>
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
    std::function<ByteWeights()> weightsOf;
    std::once_flag nameOnce, weightsOnce;
    std::string name;
    ByteWeights weights;
};

Collation::Collation(NameLess less)
    : Collation(std::move(less), nullptr, nullptr)
{
}

Collation::Collation(NameLess less, std::function<std::string()> name,
                     std::function<ByteWeights()> weights)
    : less_(std::move(less)),
      asked_(std::make_shared<Asked>())
{
    asked_->nameOf = std::move(name);
    asked_->weightsOf = std::move(weights);
}

const std::string& Collation::name() const
{
    std::call_once(asked_->nameOnce, [this] {
        if (asked_->nameOf)
            asked_->name = asked_->nameOf();
    });
    return asked_->name;
}

const ByteWeights& Collation::weights() const
{
    std::call_once(asked_->weightsOnce, [this] {
        if (asked_->weightsOf)
            asked_->weights = asked_->weightsOf();
    });
    return asked_->weights;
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
        ByteWeights weights;
        for (unsigned b = 1; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            if (UnicodeToCp1251(Cp1251ToUnicode(byte)).has_value())
                weights[b].primary = kUpper1251[b];
        }
        return weights;
    });
}

NameComparer::NameComparer(const NameList& names, const Collation& collation)
    : names_(names),
      collation_(collation)
{
    // Fewer than two names are never compared: the collation is not asked.
    if (names.size() >= 2)
        weights_ = collation.weights();
}

int NameComparer::compare(std::size_t a, std::size_t b, bool oneWay) const
{
    // Asked of the collation: both ways, unless the caller wants one only.
    const auto collate = [&] {
        if (askCollation(a, b))
            return -1;
        return oneWay || !askCollation(b, a) ? 0 : 1;
    };
    const std::string_view x = names_[a], y = names_[b];
    // One and the same name, as a book's duplicates are: one comparison of
    // bytes rather than a walk through their weights.
    if (x == y)
        return 0;
    const std::size_t n = std::min(x.size(), y.size());
    int secondary = 0;  // the first secondary difference: < 0, x first
    for (std::size_t i = 0; i < n; ++i) {
        const ByteWeight wx = weights_[static_cast<unsigned char>(x[i])];
        const ByteWeight wy = weights_[static_cast<unsigned char>(y[i])];
        if (wx.primary == 0 || wy.primary == 0)
            return collate();
        if (wx.primary != wy.primary)
            return wx.primary < wy.primary ? -1 : 1;
        if (secondary == 0)
            secondary = int(wx.secondary) - int(wy.secondary);
    }
    if (x.size() == y.size())
        return secondary;
    // The shorter first, unless the longer goes on with what the collation
    // might ignore.
    const auto next = static_cast<unsigned char>(x.size() > n ? x[n] : y[n]);
    if (weights_[next].primary == 0)
        return collate();
    return x.size() < y.size() ? -1 : 1;
}

NameComparer::Key NameComparer::key(std::size_t i, std::size_t offset) const
{
    const std::string_view name = names_[i];
    Key key;
    const std::size_t end = std::min(name.size(), offset + 16);
    unsigned char weights[16] = {};
    std::size_t k = offset;
    for (; k < end; ++k) {
        const unsigned char w = weights_[static_cast<unsigned char>(name[k])].primary;
        if (w == 0) {
            key.dirty = true;
            break;
        }
        weights[k - offset] = w;
    }
    // Big-endian, so that the keys compare as numbers.
    for (std::size_t j = 0; j < 8; ++j) {
        key.high = key.high << 8 | weights[j];
        key.low = key.low << 8 | weights[8 + j];
    }
    key.whole = !key.dirty && k == name.size();
    return key;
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

namespace {

struct Item {
    NameComparer::Key key;
    std::uint16_t number;
};

// Byte b (0 = the most significant) of an item's 16-byte key.
inline unsigned KeyByte(const Item& item, unsigned b)
{
    const std::uint64_t half = b < 8 ? item.key.high : item.key.low;
    return static_cast<unsigned>(half >> (8 * (7 - b % 8))) & 0xFFu;
}

// Sorts n items by the bytes of their keys from byte `from` on, most
// significant first, keeping the order of items whose keys are equal: from
// the first byte in which the keys differ into 256 runs, each sorted the same
// way by the bytes after. Runs of a few items are sorted by insertion.
void SortByKeyBytes(Item* items, Item* scratch, std::size_t n, unsigned from)
{
    constexpr std::size_t kFew = 48;
    if (n <= 1)
        return;
    if (n <= kFew) {
        const auto keyLess = [](const Item& x, const Item& y) {
            return x.key.high != y.key.high ? x.key.high < y.key.high : x.key.low < y.key.low;
        };
        for (std::size_t i = 1; i < n; ++i) {
            const Item item = items[i];
            std::size_t j = i;
            for (; j > 0 && keyLess(item, items[j - 1]); --j)
                items[j] = items[j - 1];
            items[j] = item;
        }
        return;
    }
    // The bytes that every key shares need no pass of their own.
    std::uint64_t high = 0, low = 0;
    for (std::size_t i = 1; i < n; ++i) {
        high |= items[i].key.high ^ items[0].key.high;
        low |= items[i].key.low ^ items[0].key.low;
    }
    const unsigned shared = high != 0  ? static_cast<unsigned>(std::countl_zero(high)) / 8
                            : low != 0 ? 8 + static_cast<unsigned>(std::countl_zero(low)) / 8
                                       : 16;
    const unsigned b = std::max(from, shared);
    if (b >= 16)
        return;
    std::size_t start[257] = {};
    for (std::size_t i = 0; i < n; ++i)
        ++start[KeyByte(items[i], b) + 1];
    std::partial_sum(start, start + 257, start);
    std::size_t next[256];
    std::copy(start, start + 256, next);
    for (std::size_t i = 0; i < n; ++i)
        scratch[next[KeyByte(items[i], b)]++] = items[i];
    std::copy(scratch, scratch + n, items);
    for (unsigned d = 0; d < 256; ++d)
        SortByKeyBytes(items + start[d], scratch, start[d + 1] - start[d], b + 1);
}

// Sorts items[lo, hi), names alike in their first `offset` primary weights,
// by name, equal names by number: by the keys of their next 16 bytes, which
// stand side by side in memory, and again by the keys of the 16 after for
// names whose keys are alike; by the names themselves only for those that
// hold a byte the collation must weigh, and for names alike in every
// primary weight, which their secondary weights may tell apart.
void SortRun(std::vector<Item>& items, std::size_t lo, std::size_t hi, std::size_t offset,
             const NameComparer& less, Item* scratch)
{
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(hi);
    const auto byName = [&less](const Item& a, const Item& b) {
        const int order = less.compare(a.number, b.number);
        return order != 0 ? order < 0 : a.number < b.number;
    };
    bool dirty = false;
    for (auto it = first; it != last; ++it) {
        it->key = less.key(it->number, offset);
        dirty = dirty || it->key.dirty;
    }
    if (dirty) {
        std::sort(first, last, byName);
        return;
    }
    // The items come in number order within every run of names alike so
    // far, and every step below keeps that order among equals.
    SortByKeyBytes(items.data() + lo, scratch, hi - lo, 0);
    for (std::size_t from = lo; from < hi;) {
        std::size_t to = from + 1;
        while (to < hi && items[to].key.high == items[from].key.high &&
               items[to].key.low == items[from].key.low)
            ++to;
        if (to - from > 1) {
            // Keys padded with zeros: among names alike in these bytes, those
            // that end within them (and are alike in every primary weight)
            // come before the names that go on past them.
            const auto run = items.begin() + static_cast<std::ptrdiff_t>(from);
            const auto end = items.begin() + static_cast<std::ptrdiff_t>(to);
            const auto goOn =
                std::stable_partition(run, end, [](const Item& item) { return item.key.whole; });
            // Those are alike in every primary weight; most are the same
            // name, already in number order.
            if (std::any_of(run, goOn, [&](const Item& item) {
                    return less.compare(run->number, item.number) != 0;
                }))
                std::sort(run, goOn, byName);
            if (end - goOn > 1)
                SortRun(items,
                        static_cast<std::size_t>(goOn - items.begin()),
                        to,
                        offset + 16,
                        less,
                        scratch);
        }
        from = to;
    }
}

// Sorts numbers into names by name, equal names by number.
void SortByName(std::vector<std::uint16_t>& numbers, const NameComparer& less)
{
    std::vector<Item> items(numbers.size());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        items[i].number = numbers[i];
    std::vector<Item> scratch(items.size());
    SortRun(items, 0, items.size(), 0, less, scratch.data());
    for (std::size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = items[i].number;
}

}  // namespace

std::vector<std::uint16_t> SortedOrder(const NameList& records, const Collation& collation)
{
    const NameComparer less(records, collation);
    std::vector<std::uint16_t> order(records.size());
    std::iota(order.begin(), order.end(), std::uint16_t{0});
    // Equal names by record number: as when added one by one.
    SortByName(order, less);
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
    SortByName(fresh, less);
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
