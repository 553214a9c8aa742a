#include "app/ui/NameCollation.h"

#include <QCollator>
#include <QLocale>
#include <QStringView>

#include <memory>

namespace kestovar {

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

}  // namespace kestovar
