#pragma once
// What the window's sync needs of the network and the keyring, behind two
// calls: libKestovarSync.so gives them, and the window library loads it
// only when it syncs, so that no start of the window loads libcurl,
// libxml2 or libsecret with all that they bring.

#include "sync/Account.h"
#include "sync/SyncEngine.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace kestovar::sync {

struct NetworkSide {
    // The account's password, from the keyring or the owner-only file;
    // nothing when neither keeps one.
    std::optional<std::string> (*password)(const std::string& programFolder,
                                           const Account& account);
    // The account's address book on its server (see ConnectRemote).
    std::unique_ptr<Remote> (*connect)(const std::string& bookUrl, const std::string& user,
                                       const std::string& password,
                                       const std::atomic<bool>* cancel);
};

// The library's file name, and the C function in it that gives its calls.
inline constexpr char kNetworkSideLibrary[] = "libKestovarSync.so";
inline constexpr char kNetworkSideSymbol[] = "KestovarSyncNetworkSide";
using NetworkSideFunction = const NetworkSide* (*)();

}  // namespace kestovar::sync
