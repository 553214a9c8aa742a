#pragma once
// The sync account's password: in the desktop's Secret Service (a keyring
// such as GNOME Keyring or KWallet) when one answers on the session bus,
// otherwise in "Sync.password" beside the book, readable by its owner only.

#include <optional>
#include <string>

namespace kestovar {

struct SecretKey {
    std::string bookUrl;  // the address book the password opens
    std::string user;
};

// Stores the password in the Secret Service; false when none answers.
bool StoreInKeyring(const SecretKey& key, const std::string& password);
// The password that the Secret Service keeps; nothing when it keeps none or
// none answers.
std::optional<std::string> LookUpInKeyring(const SecretKey& key);
// Removes the password from the Secret Service, when one answers.
void ForgetInKeyring(const SecretKey& key);

// The owner-only file: made with mode 0600 before a byte of the password is
// in it, and put in place whole. A missing file is nothing; a file that
// others may read or that is not the user's own raises KestovarError (the
// password may be known), and so does one that is no regular file, such as a
// symbolic link. StoreInFile refuses what is no regular file too, and
// replaces a file that LookUpInFile would refuse.
void StoreInFile(const std::string& programFolder, const std::string& password);
std::optional<std::string> LookUpInFile(const std::string& programFolder);
void ForgetInFile(const std::string& programFolder);

}  // namespace kestovar
