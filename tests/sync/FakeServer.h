#pragma once
// An address book server in memory, as the sync sees one: cards by href
// with ETags, and a change log behind its sync tokens. Tests change cards
// "on the phone" through it, make it fail after some calls, and count what
// was asked of it.

#include "base/Errors.h"
#include "sync/SyncEngine.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace synctest {

// What a server gone mid-sync raises.
class ServerGone : public kestovar::KestovarError {
public:
    ServerGone()
        : KestovarError("server gone")
    {
    }
};

class FakeServer : public kestovar::sync::Remote {
public:
    struct Stored {
        std::string text;
        std::string etag;
        std::uint64_t changed = 0;  // the change that made this version
    };
    std::map<std::string, Stored> cards;
    bool tokens = true;      // false: a server without sync-collection
    bool etagsOnPut = true;  // false: PUT answers carry no ETag
    long failAfter = -1;     // the call after this many raises ServerGone
    long calls = 0;
    long puts = 0, deletes = 0, fetches = 0, listings = 0;

    // A change on the phone.
    void store(const std::string& href, const std::string& text)
    {
        ++seq_;
        cards[href] = {text, "\"e" + std::to_string(seq_) + "\"", seq_};
    }
    void erase(const std::string& href)
    {
        ++seq_;
        cards.erase(href);
        removed_.emplace_back(seq_, href);
    }

    Listing changes(const std::string& token) override
    {
        call();
        ++listings;
        Listing l;
        const bool full = !tokens || token.empty();
        const std::uint64_t since = full ? 0 : std::stoull(token);
        for (const auto& [href, c] : cards)
            if (full || c.changed > since)
                l.changed.emplace_back(href, c.etag);
        if (!full)
            for (const auto& [at, href] : removed_)
                if (at > since && !cards.contains(href))
                    l.removed.push_back(href);
        l.complete = full;
        l.token = tokens ? std::to_string(seq_) : "";
        return l;
    }
    std::vector<Card> fetch(const std::vector<std::string>& hrefs) override
    {
        call();
        ++fetches;
        std::vector<Card> out;
        for (const std::string& h : hrefs)
            if (const auto it = cards.find(h); it != cards.end())
                out.push_back({h, it->second.etag, it->second.text});
        return out;
    }
    Outcome put(const std::string& href, const std::string& text,
                const std::optional<std::string>& ifMatch, std::string& etag) override
    {
        call();
        ++puts;
        const auto it = cards.find(href);
        if (ifMatch ? (it == cards.end() || it->second.etag != *ifMatch) : it != cards.end())
            return Outcome::PreconditionFailed;
        store(href, text);
        etag = etagsOnPut ? cards[href].etag : "";
        return Outcome::Done;
    }
    Outcome remove(const std::string& href, const std::string& etag) override
    {
        call();
        ++deletes;
        const auto it = cards.find(href);
        if (it == cards.end())
            return Outcome::Gone;
        if (it->second.etag != etag)
            return Outcome::PreconditionFailed;
        erase(href);
        return Outcome::Done;
    }
    std::string hrefFor(const std::string& uid) override { return "/book/" + uid + ".vcf"; }

private:
    void call()
    {
        if (failAfter >= 0 && calls >= failAfter)
            throw ServerGone();
        ++calls;
    }

    std::uint64_t seq_ = 0;
    std::vector<std::pair<std::uint64_t, std::string>> removed_;
};

}  // namespace synctest
