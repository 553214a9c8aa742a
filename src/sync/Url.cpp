/*
 * Splits an address into scheme, authority and the rest, then builds every public answer from
 * those pieces. HostPort drops user info, PathAndTail separates the path from the query and
 * fragment, RemoveDots collapses dot segments, and PercentDecoded undoes escapes for comparison.
 * The helpers return string_views into the caller's string, so that string must outlive them; each
 * public function copies into a std::string before returning. ResolveUrl picks one case in order:
 * absolute href, "//host" href, empty path, absolute path, then a relative path merged with the
 * base's directory.
 */
#include "sync/Url.h"

#include "base/Hex.h"

#include <cctype>

namespace kestovar::sync {

namespace {

// The views point into the string given to Split and copy nothing, so they are only valid while
// that string lives.
struct Parts {
    std::string_view scheme;     // "https"; "" for a reference without one
    std::string_view authority;  // "user:pw@host:port"; "" when there is none
    std::string_view rest;       // path, query and fragment
};

bool HasScheme(std::string_view url)
{
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

Parts Split(std::string_view url)
{
    Parts p;
    if (HasScheme(url)) {
        const std::size_t colon = url.find(':');
        p.scheme = url.substr(0, colon);
        url.remove_prefix(colon + 1);
    }
    if (url.substr(0, 2) == "//") {
        url.remove_prefix(2);
        const std::size_t end = url.find_first_of("/?#");
        p.authority = url.substr(0, end);
        // When no '/', '?' or '#' follows the host, all of it was the authority, and the rest
        // becomes empty; remove_prefix is given the size rather than npos, which it may not
        // exceed.
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    p.rest = url;
    return p;
}

std::string_view HostPort(std::string_view authority)
{
    // rfind takes the last '@', so an '@' left inside the user info stays with it: "u:a@b@h" gives
    // "h".
    const std::size_t at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The path of a reference's rest and what follows it (query, fragment).
std::pair<std::string_view, std::string_view> PathAndTail(std::string_view rest)
{
    // The tail keeps its leading '?' or '#', so callers can append it unchanged.
    const std::size_t end = rest.find_first_of("?#");
    if (end == std::string_view::npos)
        return {rest, {}};
    return {rest.substr(0, end), rest.substr(end)};
}

// Removes "." and ".." segments from an absolute path.
std::string RemoveDots(std::string_view path)
{
    // The path is consumed from the front, and each whole "/segment" is moved to out. A "/.."
    // drops the last segment already in out. Tracing "/a/b/../c/./d": out becomes "/a", then
    // "/a/b", then "/a" after "/..", then "/a/c", and finally "/a/c/d".
    std::string out;
    while (!path.empty()) {
        if (path.substr(0, 3) == "../")
            path.remove_prefix(3);
        else if (path.substr(0, 2) == "./")
            path.remove_prefix(2);
        else if (path.substr(0, 3) == "/./")
            path.remove_prefix(2);
        else if (path == "/.")
            path = "/";
        else if (path.substr(0, 4) == "/../" || path == "/..") {
            // A final "/.." leaves "/" to be copied, which keeps the trailing slash: "/a/b/.."
            // gives "/a/".
            path = path.size() == 3 ? std::string_view("/") : path.substr(3);
            const std::size_t slash = out.rfind('/');
            // With out empty, erase(0) keeps it empty, so ".." above the root is dropped: "/../x"
            // gives "/x".
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (path == "." || path == "..") {
            path = {};
        } else {
            const std::size_t next = path.find('/', 1);
            const std::size_t len = next == std::string_view::npos ? path.size() : next;
            out.append(path.substr(0, len));
            path.remove_prefix(len);
        }
    }
    // An input that leaves nothing, such as "" or "/.", becomes "/".
    return out.empty() ? "/" : out;
}

std::string PercentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two more characters after '%'. Otherwise, or when either is not a hex
        // digit, the '%' is copied literally, so "a%4" and "%zz" stay as they are.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For example, "%41" gives 4*16+1 = 65, that is 'A'.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

std::string WithoutUserInfo(std::string_view url)
{
    const Parts p = Split(url);
    // Without an '@' in the authority the address comes back exactly as written; it is only
    // rebuilt when there is user info to cut.
    if (p.authority.find('@') == std::string_view::npos)
        return std::string(url);
    std::string out;
    if (!p.scheme.empty())
        out.append(p.scheme).append(":");
    out.append("//").append(HostPort(p.authority)).append(p.rest);
    return out;
}

std::string HostOf(std::string_view url)
{
    // Returns "" when the address has no "//" authority.
    return std::string(HostPort(Split(url).authority));
}

std::string OriginOf(std::string_view url)
{
    const Parts p = Split(url);
    // The scheme keeps its case, and an address without a scheme gives "://host".
    return std::string(p.scheme) + "://" + std::string(HostPort(p.authority));
}

std::string PathOf(std::string_view url)
{
    const std::string_view path = PathAndTail(Split(url).rest).first;
    return path.empty() ? "/" : std::string(path);
}

std::string ResolveUrl(std::string_view base, std::string_view href)
{
    const Parts ref = Split(href);
    if (!ref.scheme.empty()) {
        const auto [path, tail] = PathAndTail(ref.rest);
        return std::string(ref.scheme) + "://" + std::string(HostPort(ref.authority)) +
               (path.empty() ? std::string() : RemoveDots(path)) + std::string(tail);
    }
    const Parts b = Split(base);
    const std::string origin = std::string(b.scheme) + "://" + std::string(HostPort(b.authority));
    // A "//host" href borrows only the base's scheme and is appended as written.
    if (href.substr(0, 2) == "//")
        return std::string(b.scheme) + ":" + std::string(href);
    const auto [basePath, baseTail] = PathAndTail(b.rest);
    const auto [refPath, refTail] = PathAndTail(href);
    if (refPath.empty()) {
        // "", "?query" or "#fragment": the base itself with them.
        std::string tail(refTail);
        if (tail.empty() || tail[0] == '#') {
            const std::size_t hash = baseTail.find('#');
            tail = std::string(baseTail.substr(0, hash)) + tail;
        }
        return origin + (basePath.empty() ? std::string("/") : std::string(basePath)) + tail;
    }
    if (refPath[0] == '/')
        return origin + RemoveDots(refPath) + std::string(refTail);
    const std::size_t slash = basePath.rfind('/');
    const std::string dir = slash == std::string_view::npos
                                ? std::string("/")
                                : std::string(basePath.substr(0, slash + 1));
    return origin + RemoveDots(dir + std::string(refPath)) + std::string(refTail);
}

std::string ResourceKey(std::string_view url)
{
    const Parts p = Split(url);
    auto [path, tail] = PathAndTail(p.rest);
    std::string decoded = PercentDecoded(path);
    while (!decoded.empty() && decoded.back() == '/')
        decoded.pop_back();
    return Lower(p.scheme) + "://" + Lower(HostPort(p.authority)) + decoded + std::string(tail);
}

bool SameResource(std::string_view a, std::string_view b)
{
    return ResourceKey(a) == ResourceKey(b);
}

std::string AsCollection(std::string url)
{
    const std::size_t pathEnd = url.size() - PathAndTail(Split(url).rest).second.size();
    if (pathEnd == 0 || url[pathEnd - 1] != '/')
        url.insert(pathEnd, "/");
    return url;
}

}  // namespace kestovar::sync
