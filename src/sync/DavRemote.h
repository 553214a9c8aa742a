#pragma once
// The sync's server side on a real CardDAV server: a DavClient over libcurl.

#include "sync/Discovery.h"
#include "sync/SyncEngine.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kestovar::sync {

// The address books that user may use at url (a server or a book).
std::vector<AddressBook> FindBooks(const std::string& url, const std::string& user,
                                   const std::string& password);

// The address book at bookUrl, for one sync; cancel (when given) ends it
// from another thread (see HttpOptions).
std::unique_ptr<Remote> ConnectRemote(const std::string& bookUrl, const std::string& user,
                                      const std::string& password,
                                      const std::atomic<bool>* cancel = nullptr);

}  // namespace kestovar::sync
