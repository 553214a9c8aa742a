// The order of the names list in a Russian locale.

#include "app/ui/NameCollation.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "base/Cp1251.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace kestovar;

namespace {

TEST(NameCollation, RussianOrderWithoutRegardToCase)
{
    const NameLess less = MakeNameLess(QLocale(QLocale::Russian, QLocale::Russia));
    std::vector<std::u16string> names = {u"Жуков",
                                         u"ёлкин",
                                         u"ЯКОВЛЕВ",
                                         u"Ежов",
                                         u"Иванова Анна",
                                         u"Елагин",
                                         u"Иванов Пётр",
                                         u"абрамов"};
    std::sort(names.begin(), names.end(), less);
    const std::vector<std::u16string> expected = {u"абрамов",
                                                  u"Ежов",
                                                  u"Елагин",
                                                  u"ёлкин",
                                                  u"Жуков",
                                                  u"Иванов Пётр",
                                                  u"Иванова Анна",
                                                  u"ЯКОВЛЕВ"};
    EXPECT_EQ(names, expected);
}

TEST(NameCollation, NamesDifferingInCaseOnlyAreEquivalent)
{
    const NameLess less = MakeNameLess(QLocale(QLocale::Russian, QLocale::Russia));
    for (auto [a, b] : {std::pair<std::u16string_view, std::u16string_view>{u"иванов", u"ИВАНОВ"},
                        {u"Ёж", u"ёЖ"},
                        {u"smith", u"SMITH"}}) {
        EXPECT_FALSE(less(a, b));
        EXPECT_FALSE(less(b, a));
    }
    // An equal start: the shorter name first.
    EXPECT_TRUE(less(u"Иван", u"иванов"));
    EXPECT_FALSE(less(u"иванов", u"Иван"));
}

// The bytes that compare as bytes in the Russian collation: the space, '-',
// '.', and А..я in either case, with Ё as a variant of Е; nothing else. The
// collator agrees with them on every pair of random names made mostly of
// them, and the same names sort alike by the weights and by the collator
// alone.
TEST(NameCollation, RussianNamesCompareByTheirBytesExactly)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const NameLess less = MakeNameLess(russian);
    const ByteWeights weights = CyrillicWeights(less);
    std::string expected = " -.";
    for (unsigned b = 0xC0; b <= 0xFF; ++b)
        expected.push_back(static_cast<char>(b));
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        if (b == 0xA8 || b == 0xB8) {
            EXPECT_EQ(weights[b], (ByteWeight{0xC5, 1}));
            continue;
        }
        const bool weighed = expected.find(static_cast<char>(b)) != std::string::npos;
        const ByteWeight want =
            weighed ? ByteWeight{UpperCase1251(static_cast<unsigned char>(b)), 0} : ByteWeight{};
        EXPECT_EQ(weights[b], want);
    }

    std::mt19937 random(7);
    // Many names share their first sixteen bytes or more, as people of one
    // family do, so that the sort must look past its keys.
    const std::vector<std::string> families = {
        "",
        "\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED \xC8\xE2\xE0\xED\xEE\xE2\xE8\xF7",
        "\xD4\xB8\xE4\xEE\xF0\xEE\xE2",
        "\xC0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE"};
    NameList names;
    for (int i = 0; i < 3000; ++i) {
        std::string name = families[random() % families.size()];
        // Mostly weighed bytes; some Ё, Latin letters and others, which the
        // collator must order.
        const std::size_t length = random() % 12;
        for (std::size_t j = 0; j < length; ++j) {
            const unsigned r = random() % 100;
            name.push_back(r < 2    ? static_cast<char>(random() % 256 | 1)
                           : r < 4  ? 'a' + static_cast<char>(random() % 26)
                           : r < 8  ? expected[random() % 3]
                           : r < 14 ? (random() % 2 ? '\xA8' : '\xB8')
                                    : expected[3 + random() % 64]);
        }
        names.push_back(name);
    }
    const Collation collation = MakeCollation(russian);
    EXPECT_FALSE(collation.name().empty());
    EXPECT_NE(collation.name(), MakeCollation(QLocale(QLocale::German, QLocale::Germany)).name());
    const NameComparer byBytes(names, collation);
    std::u16string a, b;
    for (int i = 0; i < 20000; ++i) {
        const std::size_t x = random() % names.size(), y = random() % names.size();
        ASSERT_EQ(byBytes(x, y), less(names.text(x, a), names.text(y, b)))
            << names[x] << " / " << names[y];
    }
    EXPECT_EQ(SortedOrder(names, collation), SortedOrder(names, Collation(less)));

    // Names alike but for Е and Ё, which only their secondary weights tell
    // apart, with equal ones between them.
    NameList alike;
    for (const char* name : {"\xD4\xB8\xE4\xEE\xF0\xEE\xE2",      // Фёдоров
                             "\xD4\xE5\xE4\xEE\xF0\xEE\xE2",      // Федоров
                             "\xD4\xA8\xC4\xCE\xD0\xCE\xC2",      // ФЁДОРОВ
                             "\xF4\xE5\xE4\xEE\xF0\xEE\xE2",      // федоров
                             "\xD4\xB8\xE4\xEE\xF0\xEE\xE2\xE0",  // Фёдорова
                             "\xD4\xE5\xE4\xEE\xF0\xEE\xE2"})     // Федоров
        alike.push_back(name);
    EXPECT_EQ(SortedOrder(alike, collation), SortedOrder(alike, Collation(less)));
    EXPECT_EQ(SortedOrder(alike, collation), (std::vector<std::uint16_t>{1, 3, 5, 0, 2, 4}));
}

}  // namespace
