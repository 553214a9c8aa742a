// The order of the names list in a Russian locale.

#include "app/ui/NameCollation.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <algorithm>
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

}  // namespace
