#pragma once
// An account as a failing check shows it.

#include "sync/Account.h"

#include <ostream>

namespace kestovar::sync {

inline void PrintTo(const Account& a, std::ostream* out)
{
    *out << "{server " << a.serverUrl << ", book " << a.bookUrl << ", user " << a.user
         << (a.passwordPlace == PasswordPlace::File ? ", password in the file}"
                                                    : ", password in the keyring}");
}

}  // namespace kestovar::sync
