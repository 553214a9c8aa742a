#pragma once
// The sync account: the server and the address book that the book is kept
// in step with, and the user's name there. It lives in "Sync.account" beside
// the book, as "Key=Value" lines in UTF-8; the password never does (see
// platform/SecretStore.h).

#include <optional>
#include <string>

namespace kestovar::sync {

// Where the password is kept.
enum class PasswordPlace { Keyring, File };

struct Account {
    std::string serverUrl;  // as the user gave it to the set-up
    std::string bookUrl;    // the address book found there
    std::string user;
    PasswordPlace passwordPlace = PasswordPlace::Keyring;
    friend bool operator==(const Account&, const Account&) = default;
};

// The account in programFolder, or nothing when none is set up. A file
// that names no address book raises KestovarError.
std::optional<Account> LoadAccount(const std::string& programFolder);
void SaveAccount(const std::string& programFolder, const Account& account);
// Removes the account and the state of its syncs; the book stays.
void RemoveAccount(const std::string& programFolder);

}  // namespace kestovar::sync
