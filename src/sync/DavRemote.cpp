/*
 * Adapts a DavClient to the sync engine's Remote interface, so the engine talks to a real CardDAV
 * server through libcurl. DavRemote owns the Http handle and builds its DavClient over it, so the
 * member order http_, client_, bookPath_ matters: each is initialised from the one before it.
 * Listings and fetched cards are copied into the engine's own types, and fetched cards get CRLF
 * line ends back. The client's exceptions and result enums become Remote's Outcome values.
 * FindBooks and ConnectRemote build the libcurl Http from the user's credentials.
 */
#include "sync/DavRemote.h"

#include "sync/DavClient.h"
#include "sync/Http.h"
#include "sync/Url.h"

namespace kestovar::sync {

namespace {

// Cards as the vCard rules write them, with CRLF: the XML of a multiget
// turns every line end into LF.
std::string WithCrLf(const std::string& text)
{
    std::string out;
    // Leaves room for about one added CR per 32 bytes; more CRs only make the string grow.
    out.reserve(text.size() + text.size() / 32);
    // Only a lone LF gets a CR before it, so "a\r\nb\nc" becomes "a\r\nb\r\nc", and text that
    // already has CRLF passes through unchanged.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

class DavRemote : public Remote {
public:
    DavRemote(std::unique_ptr<Http> http, const std::string& bookUrl)
        : http_(std::move(http)),
          client_(*http_, AsCollection(bookUrl)),
          bookPath_(PathOf(client_.bookUrl()))
    {
    }

    Listing changes(const std::string& token) override
    {
        sync::Listing got = client_.changes(token);
        Listing l;
        l.changed.reserve(got.changed.size());
        for (CardVersion& c : got.changed)
            l.changed.emplace_back(std::move(c.href), std::move(c.etag));
        l.removed = std::move(got.removed);
        l.token = std::move(got.token);
        l.complete = got.complete;
        return l;
    }

    std::vector<Card> fetch(const std::vector<std::string>& hrefs) override
    {
        std::vector<Card> cards;
        // Cards the server no longer has are dropped, so the result can be shorter than hrefs and
        // its positions need not match them; each card carries its own href.
        for (FetchedCard& c : client_.multiget(hrefs))
            if (!c.missing)
                cards.push_back({std::move(c.href), std::move(c.etag), WithCrLf(c.text)});
        return cards;
    }

    Outcome put(const std::string& href, const std::string& text,
                const std::optional<std::string>& ifMatch, std::string& etag) override
    {
        PutResult r;
        try {
            r = client_.put(href, text, ifMatch);
        } catch (const CardRejectedError& e) {
            etag = e.what();
            return Outcome::Rejected;
        }
        // On a failed precondition, etag is left as the caller passed it.
        if (r.outcome == PutOutcome::PreconditionFailed)
            return Outcome::PreconditionFailed;
        // This may be "" when the server sent no strong version.
        etag = r.etag;
        return Outcome::Done;
    }

    Outcome remove(const std::string& href, const std::string& etag) override
    {
        switch (client_.remove(href, etag)) {
        case DeleteResult::Deleted: return Outcome::Done;
        case DeleteResult::AlreadyGone: return Outcome::Gone;
        // This case leaves the switch and reaches the return below.
        case DeleteResult::PreconditionFailed: break;
        }
        return Outcome::PreconditionFailed;
    }

    // In the form the server lists its cards: a path inside the book.
    std::string hrefFor(const std::string& uid) override { return bookPath_ + uid + ".vcf"; }

private:
    std::unique_ptr<Http> http_;
    DavClient client_;
    std::string bookPath_;
};

}  // namespace

std::vector<AddressBook> FindBooks(const std::string& url, const std::string& user,
                                   const std::string& password)
{
    // This handle has no cancel flag and serves only this search; it is freed on return.
    const auto http = MakeCurlHttp({user, password});
    return FindAddressBooks(*http, url);
}

std::unique_ptr<Remote> ConnectRemote(const std::string& bookUrl, const std::string& user,
                                      const std::string& password, const std::atomic<bool>* cancel)
{
    HttpOptions options;
    options.cancel = cancel;
    // The returned Remote owns the handle. The cancel pointer is only stored, so the flag must
    // outlive the Remote.
    return std::make_unique<DavRemote>(MakeCurlHttp({user, password}, options), bookUrl);
}

}  // namespace kestovar::sync
