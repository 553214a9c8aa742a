#include "app/ui/NameCollation.h"

#include "base/Cp1251.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <unicode/uversion.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kestovar {

namespace {

// What names the collator's order: the version of ICU, whose data holds the
// collation of every locale, the locale, Qt's version (which sets the
// collator up) and the options below. Asking ICU's own collator for its
// version would load the collation's data, which a start that trusts its
// stamp never needs.
std::string CollationName(const QLocale& locale)
{
    UVersionInfo version;
    u_getVersion(version);
    char text[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, text);
    return "icu " + std::string(text) + " " +
           locale.bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toStdString() + " qt " +
           qVersion() + " caseless punctuation";
}

// The small letter of a capital А..Я or Ё; any other byte as it is.
char Small(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b == 0xA8)
        return '\xB8';
    return b >= 0xC0 && b <= 0xDF ? static_cast<char>(b + 0x20) : c;
}

}  // namespace

NameLess MakeNameLess(const QLocale& locale)
{
    // Shared so that copies of the order use one collator (building one is
    // not cheap with ICU).
    auto collator = std::make_shared<QCollator>(locale);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    collator->setNumericMode(false);
    collator->setIgnorePunctuation(false);
    return [collator](std::u16string_view a, std::u16string_view b) {
        return collator->compare(QStringView(a.data(), qsizetype(a.size())),
                                 QStringView(b.data(), qsizetype(b.size()))) < 0;
    };
}

NameLess MakeNameLess()
{
    return MakeNameLess(QLocale::system());
}

Collation MakeCollation(const QLocale& locale)
{
    NameLess less = MakeNameLess(locale);
    return Collation(
        less, [locale] { return CollationName(locale); }, [less] { return CyrillicWeights(less); });
}

Collation MakeCollation()
{
    return MakeCollation(QLocale::system());
}

ByteWeights CyrillicWeights(const NameLess& less)
{
    // The capitals А..Я but Ё stand at 0xC0..0xDF, their small letters 32
    // bytes on; Ё at 0xA8, ё at 0xB8.
    std::string capitals;
    for (unsigned b = 0xC0; b <= 0xDF; ++b)
        capitals.push_back(static_cast<char>(b));
    const std::string yo = "\xA8";
    const auto weighs = [&yo](const std::string& chars) {
        ByteWeights weights;
        for (const char c : chars) {
            for (const char variant : {c, Small(c)}) {
                const auto b = static_cast<unsigned char>(variant);
                weights[b].primary = kUpper1251[b];
            }
        }
        if (chars.find(yo) != std::string::npos) {
            // A variant of Е that tells only between names alike but for it.
            for (const unsigned char b : {0xA8, 0xB8})
                weights[b] = {0xC5, 1};
        }
        return weights;
    };
    const auto agrees = [&less](const std::string& chars, const ByteWeights& weights) {
        // Every name of one and two of chars, the letters' case alternating,
        // which the order must not see. Sorted by the weights, each must
        // stand before the next for the collator as well, or equal to it
        // where the weights find them equal.
        NameList names;
        std::size_t made = 0;
        const auto add = [&](std::string name) {
            if (made++ % 2 == 1)
                std::transform(name.begin(), name.end(), name.begin(), Small);
            names.push_back(name);
        };
        for (const char c : chars) {
            add(std::string(1, c));
            for (const char d : chars)
                add(std::string{c, d});
        }
        const Collation weighed(less, nullptr, [&weights] { return weights; });
        const NameComparer fast(names, weighed);
        const std::vector<std::uint16_t> order = SortedOrder(names, weighed);
        std::u16string a, b;
        for (std::size_t i = 1; i < order.size(); ++i) {
            const std::u16string_view x = names.text(order[i - 1], a);
            const std::u16string_view y = names.text(order[i], b);
            const bool before = fast(order[i - 1], order[i]);
            if (less(y, x) || before != less(x, y))
                return false;
        }
        // The first difference decides whatever follows it, any byte.
        for (unsigned z = 1; z < 256; ++z) {
            const char follow = static_cast<char>(z);
            for (const auto& [first, second] :
                 {std::pair<char, char>{' ', '\xC0'}, {'\xC0', '\xC1'}, {'\xDE', '\xDF'}}) {
                if (!less(Cp1251ToUtf16(std::string{first, follow}),
                          Cp1251ToUtf16(std::string(1, second))) ||
                    !less(Cp1251ToUtf16(std::string(1, first)),
                          Cp1251ToUtf16(std::string{second, follow})))
                    return false;
            }
        }
        return true;
    };
    for (const std::string& chars : {" -." + capitals + yo, " -." + capitals, " " + capitals}) {
        const ByteWeights weights = weighs(chars);
        if (agrees(chars, weights))
            return weights;
    }
    return {};
}

}  // namespace kestovar
