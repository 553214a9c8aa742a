#pragma once
// The HTTP requests of the sync, behind an interface of one call, so that
// tests can answer them without a network. MakeCurlHttp is the real one.

#include "base/Errors.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestovar::sync {

// The server could not be reached or the transfer broke off: the name of
// the host is unknown, the connection was refused or timed out, its
// certificate is not trusted. Never holds the password.
class NetworkError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

struct HttpRequest {
    std::string method;  // "PROPFIND", "REPORT", "PUT", ...
    std::string url;     // absolute
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status = 0;
    std::string body;
    std::string etag;         // the ETag header as sent, quotes and all; "" when none
    std::string contentType;  // "" when none
    std::string url;          // the address that answered, after redirects
};

class Http {
public:
    virtual ~Http() = default;
    // The final answer of the server, whatever its status; raises
    // NetworkError when there is none.
    virtual HttpResponse send(const HttpRequest& request) = 0;
};

struct Credentials {
    std::string user;
    std::string password;
};

struct HttpOptions {
    std::chrono::seconds connectTimeout{30};
    // A transfer that moves no byte for this long is given up. There is no
    // bound on a whole transfer: a big address book takes its time.
    std::chrono::seconds stallTimeout{60};
    std::string userAgent = "Kestovar";
    // Set by another thread, it ends the request under way (within about a
    // second, also while the server says nothing) and every later one with
    // a NetworkError: a window that closes does not wait for the network.
    const std::atomic<bool>* cancel = nullptr;
};

// HTTP over libcurl. Basic or Digest authentication, whichever the server
// asks for (none without a user); redirects followed with the same method
// and body, never from https to http; https verified against the system's
// certificates; one connection kept open between requests. Not for use by
// two threads at once.
std::unique_ptr<Http> MakeCurlHttp(const Credentials& credentials, const HttpOptions& options = {});

}  // namespace kestovar::sync
