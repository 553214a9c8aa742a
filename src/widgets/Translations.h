#pragma once
// Qt's own texts (the edit boxes' context menus, the colour dialog) in the
// user's language.

#include <QLocale>

namespace kestovar {

// Installs Qt's translation for the locale from the folder of Qt's
// translations into the application. False, and nothing changes, when there is
// none for that language (English needs none).
bool InstallQtTranslations(const QLocale& locale);

}  // namespace kestovar
