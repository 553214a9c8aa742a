#pragma once
// The order of the names list: the collation of the user's language, without
// regard to letter case.

#include "store/Book.h"

class QLocale;

namespace kestovar {

// The collation of the system's locale.
NameLess MakeNameLess();
// The collation of a given locale.
NameLess MakeNameLess(const QLocale& locale);

}  // namespace kestovar
