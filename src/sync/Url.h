#pragma once
// The few things the sync does with http(s) addresses: resolving a server's
// hrefs against the address they came from, comparing two of them, and
// showing one in a message without the password a user may have typed into
// it. Percent-encoding stays as the server wrote it.

#include <string>
#include <string_view>

namespace kestovar::sync {

// The address without "user:password@" in front of the host.
std::string WithoutUserInfo(std::string_view url);

// "host" or "host:port" of an absolute address, without any user info;
// "" when it names none.
std::string HostOf(std::string_view url);

// "scheme://host[:port]" of an absolute address, without any user info.
std::string OriginOf(std::string_view url);

// The path of an absolute address, from the slash after the host up to its
// query or fragment; "/" when it has none.
std::string PathOf(std::string_view url);

// The address that href (absolute, "//host/...", "/path", or relative) names
// when it was found in what base answered, the way a browser resolves a
// link: dot segments removed, base's query and fragment dropped. The result
// holds no user info.
std::string ResolveUrl(std::string_view base, std::string_view href);

// What stays of an absolute address when the differences that do not change
// the resource it names are taken out: percent-encoding, the case of the
// scheme and host, user info, and a collection's trailing slash.
std::string ResourceKey(std::string_view url);

// Whether two absolute addresses name the same resource.
bool SameResource(std::string_view a, std::string_view b);

// The address of a collection ends with a slash, so that its members
// resolve inside it.
std::string AsCollection(std::string url);

}  // namespace kestovar::sync
