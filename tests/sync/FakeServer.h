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
        std::uint64_t made = 0;     // the change that made the card
    };
    std::map<std::string, Stored> cards;
    bool tokens = true;      // false: a server without sync-collection
    bool etagsOnPut = true;  // false: PUT answers carry no ETag
    // true: a listing tells the difference between the token's state and
    // now, as a server whose tokens name versions of the whole book does: a
    // card made and removed since the token is in neither, and not listed.
    bool listsDifferences = false;
    long failAfter = -1;  // the call after this many raises ServerGone
    long calls = 0;
    long puts = 0, deletes = 0, fetches = 0, listings = 0;

    // A change on the phone.
    void store(const std::string& href, const std::string& text)
    {
        ++seq_;
        const auto old = cards.find(href);
        const std::uint64_t made = old == cards.end() ? seq_ : old->second.made;
        cards[href] = {text, "\"e" + std::to_string(seq_) + "\"", seq_, made};
    }
    void erase(const std::string& href)
    {
        ++seq_;
        const auto old = cards.find(href);
        removed_.push_back({seq_, href, old == cards.end() ? 0 : old->second.made});
        cards.erase(href);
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
            for (const Removal& r : removed_)
                if (r.at > since && !cards.contains(r.href) &&
                    !(listsDifferences && r.made > since))
                    l.removed.push_back(r.href);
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

    struct Removal {
        std::uint64_t at;
        std::string href;
        std::uint64_t made;
    };
    std::uint64_t seq_ = 0;
    std::vector<Removal> removed_;
};

}  // namespace synctest
