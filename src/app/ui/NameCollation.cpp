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

// The small letter of a capital А..Я; any other byte as it is.
char Small(char c)
{
    const auto b = static_cast<unsigned char>(c);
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
        less,
        [locale] { return CollationName(locale); },
        [less] { return CyrillicPlainBytes(less); });
}

Collation MakeCollation()
{
    return MakeCollation(QLocale::system());
}

ByteSet CyrillicPlainBytes(const NameLess& less)
{
    // The capitals А..Я but Ё stand at 0xC0..0xDF, their small letters 32
    // bytes on.
    std::string capitals;
    for (unsigned b = 0xC0; b <= 0xDF; ++b)
        capitals.push_back(static_cast<char>(b));
    const auto agrees = [&less](const std::string& chars) {
        // Every name of one and two of chars, in the bytes' order; the
        // collator must find each before the next. The letters' case
        // alternates, which the order must not see.
        std::vector<std::string> names;
        for (const char c : chars) {
            names.emplace_back(1, c);
            for (const char d : chars)
                names.push_back({c, d});
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                });
        });
        std::vector<std::u16string> texts;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string mixed = names[i];
            if (i % 2 == 1)
                std::transform(mixed.begin(), mixed.end(), mixed.begin(), Small);
            texts.push_back(Cp1251ToUtf16(mixed));
        }
        for (std::size_t i = 1; i < texts.size(); ++i) {
            if (!less(texts[i - 1], texts[i]) || less(texts[i], texts[i - 1]))
                return false;
        }
        // The first difference decides whatever follows it, any byte.
        for (unsigned z = 1; z < 256; ++z) {
            const char follow = static_cast<char>(z);
            for (const auto& [before, after] : {std::pair<char, char>{chars[0], chars[1]},
                                                {chars[1], chars[2]},
                                                {chars[chars.size() - 2], chars.back()}}) {
                if (!less(Cp1251ToUtf16(std::string{before, follow}),
                          Cp1251ToUtf16(std::string(1, after))) ||
                    !less(Cp1251ToUtf16(std::string(1, before)),
                          Cp1251ToUtf16(std::string{after, follow})))
                    return false;
            }
        }
        for (const char c : chars) {
            const std::u16string big = Cp1251ToUtf16(std::string(1, c));
            const std::u16string small = Cp1251ToUtf16(std::string(1, Small(c)));
            if (less(big, small) || less(small, big))
                return false;
        }
        return true;
    };
    for (const std::string& chars : {" -." + capitals, " " + capitals}) {
        if (agrees(chars)) {
            ByteSet plain;
            for (const char c : chars) {
                plain[static_cast<unsigned char>(c)] = true;
                plain[static_cast<unsigned char>(Small(c))] = true;
            }
            return plain;
        }
    }
    return {};
}

}  // namespace kestovar
