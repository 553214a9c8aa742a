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

// The same orders as the book uses them: named by ICU's version and the
// locale, with the weights of the bytes on which they are the bytes' order,
// found by asking the collator (see CyrillicWeights).
Collation MakeCollation();
Collation MakeCollation(const QLocale& locale);

// The weights of the cp1251 bytes on which less is the order of their
// bytes after UpperCase1251, also where any other byte follows the first
// difference: the Russian letters in either case and the space; with them
// '-' and '.', and Ё as a variant of Е, where less agrees; none when it does
// not. Asked of every name of one and two such characters, in mixed case,
// sorted by the weights, and of a first difference followed by each byte.
ByteWeights CyrillicWeights(const NameLess& less);

}  // namespace kestovar
