#pragma once
// The names a book lists, in list order, as the cp1251 bytes it stores.

#include "store/Book.h"

#include <string>
#include <vector>

namespace booktest {

inline std::vector<std::string> ListedNames(const kestovar::Book& book)
{
    std::vector<std::string> out;
    for (std::size_t p = 0; p < book.size(); ++p)
        out.emplace_back(book.nameBytes(p));
    return out;
}

}  // namespace booktest
