#pragma once
// The language of the interface: Russian, whatever the desktop's language.
// The program's own texts are Russian only; Qt's own texts (the edit boxes'
// context menus, the colour dialog, the calendar's month and day names) and
// the date field's format follow it.

#include <QLocale>

namespace kestovar {

// Russian as spoken in Russia.
QLocale InterfaceLocale();

// Makes the interface's language the application's: the default locale of
// every control, and Qt's translation of its own texts. False when Qt's
// translation for it is missing (its texts then stay English).
bool UseInterfaceLanguage();

// Installs Qt's translation for the locale from the folder of Qt's
// translations into the application. False, and nothing changes, when there is
// none for that language (English needs none).
bool InstallQtTranslations(const QLocale& locale);

}  // namespace kestovar
