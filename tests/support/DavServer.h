#pragma once
// A real CardDAV server for a test: Radicale (with a user and password) or
// Xandikos (without authentication), on 127.0.0.1 at a free port, keeping
// its books in a temporary folder. It runs from the constructor until the
// destructor; stop() and start() take it away and bring it back with its
// books, as a server that goes down for a while.

#include "support/TempFolder.h"

#include <string>

#include <sys/types.h>

namespace kestovar::test {

enum class DavServerKind { Radicale, Xandikos };

class DavServer {
public:
    // tls: Radicale only, with a certificate of its own that no one trusts.
    explicit DavServer(DavServerKind kind, bool tls = false);
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    DavServerKind kind() const { return kind_; }
    // "http://127.0.0.1:PORT/" ("https://" with tls).
    std::string baseUrl() const;
    int port() const { return port_; }
    // The account the server knows; both "" for a server that asks for none.
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

    // The home of the user's address books, ending in a slash.
    std::string homeUrl() const;

    // Makes a new, empty address book in the user's home, shown as
    // displayName; its absolute address, ending in a slash.
    std::string createBook(const std::string& name, const std::string& displayName = "");

    // Ends the server; a request to its port is then refused.
    void stop();
    // Starts it again at the same port, on the same books.
    void start();

    // What the server wrote, for a failure's message.
    std::string log() const;

private:
    std::string homePath() const;

    DavServerKind kind_;
    bool tls_;
    TempFolder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string user_, password_;
};

}  // namespace kestovar::test
