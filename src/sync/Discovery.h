#pragma once
// What the set-up of a sync account learns from a server's answers: the
// user's principal, the home of their address books, the address books in
// it, and which of them the user means.

#include "sync/Multistatus.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestovar::sync {

// An address book on the server: its path (as the server gave it) and the
// name it shows, "" when it has none.
struct AddressBook {
    std::string href;
    std::string name;
    friend bool operator==(const AddressBook&, const AddressBook&) = default;
};

// The first href of a property of any response (DAV:current-user-principal,
// CardDAV's addressbook-home-set); nothing when no response has it.
std::optional<std::string> FirstHref(const Multistatus& answer, std::string_view ns,
                                     std::string_view name);

// The resources of a PROPFIND answer whose type is a CardDAV address book,
// in the server's order.
std::vector<AddressBook> AddressBooksIn(const Multistatus& answer);

// The address book the user means: the one whose name or path (without its
// slashes) is `wanted`, or, with nothing wanted, the only one there is.
// Raises KestovarError, listing the books, when none is named so or there
// are several and none is wanted, and when there is none at all.
AddressBook ChooseAddressBook(const std::vector<AddressBook>& books, std::string_view wanted);

}  // namespace kestovar::sync
