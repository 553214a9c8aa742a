// The orders that a load takes from Book.idx and that a batch makes.

#include "support/BookBytes.h"

#include "store/NameOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <optional>
#include <string>
#include <vector>

using namespace kestovar;
using namespace booktest;

namespace {

NameList ListOf(const std::vector<const char*>& utf8)
{
    NameList names;
    for (const char* name : utf8)
        names.push_back(Cp(name));
    return names;
}

std::vector<std::uint8_t> Raw(const std::vector<std::uint16_t>& entries)
{
    const std::string bytes = IdxBytes(entries);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(NameOrder, MergedOrderPutsEachNewNameAfterTheEqualOnes)
{
    // Listed in the order 1, 0, 2; the new names from 3 on, in the order given.
    const NameList names = ListOf({"Г", "Б", "Д", "в", "б", "А", "Б", "Е"});
    const std::vector<std::uint16_t> listed = {1, 0, 2};
    EXPECT_EQ(MergedOrder(names, listed, 3, CaselessCp1251Order()),
              (std::vector<std::uint16_t>{5, 1, 4, 6, 3, 0, 2, 7}));
    EXPECT_EQ(MergedOrder(names, listed, 8, CaselessCp1251Order()), listed);
}

TEST(NameOrder, IndexOrderTakesOnlyAPermutationInTheListsOrder)
{
    // Records 0..3 in record order; 1 and 3 are equal but for case.
    const NameList records = ListOf({"В", "а", "Б", "А"});
    const struct {
        const char* what;
        std::vector<std::uint16_t> entries;
        std::size_t count;
        std::optional<std::vector<std::uint16_t>> order;
    } cases[] = {
        {"in order", {1, 3, 2, 0}, 4, std::vector<std::uint16_t>{1, 3, 2, 0}},
        {"ties either way", {3, 1, 2, 0}, 4, std::vector<std::uint16_t>{3, 1, 2, 0}},
        {"out of order", {1, 2, 3, 0}, 4, std::nullopt},
        {"a record twice", {1, 1, 2, 0}, 4, std::nullopt},
        {"a record beyond the book", {1, 3, 2, 4}, 4, std::nullopt},
        {"the first records only", {1, 2, 0, 9}, 3, std::vector<std::uint16_t>{1, 2, 0}},
        {"an empty book", {}, 0, std::vector<std::uint16_t>{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndexOrder(Raw(c.entries), records, c.count, CaselessCp1251Order()), c.order)
            << c.what;
}

// The sort by keys and names against a plain stable sort: names that share
// their first sixteen bytes and more, differ only in case or length, or hold
// a byte that the weights leave to the collation ('b' here).
TEST(NameOrder, SortedOrderIsTheStableSortOfTheNames)
{
    std::mt19937 random(11);
    const std::vector<std::string> stems = {"", Cp("Константинопольский Б"), Cp("Иванов И"), "ab"};
    NameList names;
    std::vector<std::string> upper;
    for (int i = 0; i < 4000; ++i) {
        std::string name = stems[random() % stems.size()];
        const std::size_t extra = random() % 4;
        for (std::size_t j = 0; j < extra; ++j) {
            const unsigned r = random() % 10;
            name.push_back(r == 0 ? 'b' : r < 3 ? ' ' : static_cast<char>(0xC0 + random() % 64));
        }
        names.push_back(name);
        upper.push_back(UpperCase1251(name));
    }
    std::vector<std::uint16_t> expected(names.size());
    std::iota(expected.begin(), expected.end(), std::uint16_t{0});
    std::stable_sort(expected.begin(), expected.end(), [&](std::uint16_t a, std::uint16_t b) {
        return std::lexicographical_compare(
            upper[a].begin(), upper[a].end(), upper[b].begin(), upper[b].end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    const Collation plain = CaselessCp1251Order();
    const Collation withoutB(plain.order(), nullptr, [&plain] {
        ByteWeights weights = plain.weights();
        weights['b'] = weights['B'] = ByteWeight{};
        return weights;
    });
    EXPECT_EQ(SortedOrder(names, plain), expected);
    EXPECT_EQ(SortedOrder(names, withoutB), expected);
}
