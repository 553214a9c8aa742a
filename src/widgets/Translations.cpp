#include "widgets/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kestovar {

QLocale InterfaceLocale()
{
    return QLocale(QLocale::Russian, QLocale::Russia);
}

bool UseInterfaceLanguage()
{
    // The system's locale stays what it is: the names sort and the date label
    // separates by the desktop's rules.
    QLocale::setDefault(InterfaceLocale());
    return InstallQtTranslations(InterfaceLocale());
}

bool InstallQtTranslations(const QLocale& locale)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale,
                          QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace kestovar
