#pragma once
// A real CardDAV server for a test: Radicale (with a user and password) or
// Xandikos (without authentication), on 127.0.0.1 at a free port, keeping
// its books in a temporary folder. It runs from the constructor until the
// destructor; stop() and start() take it away and bring it back with its
// books, as a server that goes down for a while.

#include "support/TempFolder.h"

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace kestovar::test {

enum class DavServerKind { Radicale, Xandikos };

// What Radicale may do beyond the defaults.
struct DavServerOptions {
    // HTTPS, with a certificate of its own that no one trusts.
    bool tls = false;
    // A line in log() for every request, for requestCount().
    bool logRequests = false;
    // The user's password instead of the default one, which has a colon and
    // letters beyond ASCII: some clients send only Latin-1.
    std::string password;
};

class DavServer {
public:
    // tls: Radicale only, with a certificate of its own that no one trusts.
    explicit DavServer(DavServerKind kind, bool tls = false);
    // Options other than the defaults are for Radicale only.
    DavServer(DavServerKind kind, const DavServerOptions& options);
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

    // Radicale with logRequests: how many requests it has received so far,
    // each one counted once, whether it was answered, refused or not yet.
    std::size_t requestCount() const;

    // Radicale: the folder that holds the book name's cards, one file each,
    // named by its href. Cards written there between two requests are the
    // book's from the next request on, as if stored with PUT.
    std::string bookFolder(const std::string& name) const;

    // The server's process; -1 while it is stopped.
    pid_t pid() const { return pid_; }

private:
    std::string homePath() const;

    DavServerKind kind_;
    DavServerOptions options_;
    TempFolder folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string user_, password_;
};

}  // namespace kestovar::test
