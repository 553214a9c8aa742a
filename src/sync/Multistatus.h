#pragma once
// A WebDAV multistatus answer (RFC 4918, with the sync-collection report of
// RFC 6578), read with a namespace-aware XML parser: servers put the "DAV:"
// namespace under any prefix, or under none.

#include "base/Errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestovar::sync {

inline constexpr std::string_view kDavNamespace = "DAV:";
inline constexpr std::string_view kCardDavNamespace = "urn:ietf:params:xml:ns:carddav";

// An answer that is no multistatus the client can use.
class DavError : public KestovarError {
public:
    using KestovarError::KestovarError;
};

// One property of a resource. text is all the text inside it, as the server
// sent it (the XML parser turns line ends into LF); hrefs the DAV:href
// elements inside it (a principal, a home set); children the namespace and
// local name of each element directly inside it (a resource type).
struct DavProperty {
    std::string ns;
    std::string name;
    std::string text;
    std::vector<std::string> hrefs;
    std::vector<std::pair<std::string, std::string>> children;

    bool hasChild(std::string_view ns, std::string_view name) const;
};

// One resource of the answer. status is the response's own status (a
// sync-collection report names a removed resource with 404 and no
// properties), 0 when it has none; each property comes with the status of
// its propstat.
struct DavResponse {
    struct Found {
        int status = 0;
        DavProperty property;
    };
    std::string href;
    int status = 0;
    std::vector<Found> properties;

    // The property by its namespace and name, when the server found it
    // (a 2xx propstat); nullptr otherwise.
    const DavProperty* find(std::string_view ns, std::string_view name) const;
};

struct Multistatus {
    std::vector<DavResponse> responses;
    std::string syncToken;  // of a sync-collection report; "" otherwise
};

// The status code of a status line ("HTTP/1.1 404 Not Found" -> 404); 0 for
// a line that names none.
int StatusCode(std::string_view line);

// Reads a multistatus answer. Raises DavError for what is no well-formed XML,
// has another root than DAV:multistatus, a response without an href, or a
// document type declaration (nothing a server needs to send, and the way to
// entity expansion).
Multistatus ParseMultistatus(std::string_view xml);

}  // namespace kestovar::sync
