/*
 * Talks CardDAV to a server through an Http object. FindAddressBooks goes from an address the user
 * gave to the books of its home, and DavClient keeps one book's collection URL to list, fetch,
 * write and delete its cards. Each request sends an XML body built from kXmlHead and a propfind or
 * report, and 207 answers are read through ParseMultistatus, with hrefs resolved against the URL
 * the answer names. Statuses a request does not expect become the module's error types through
 * ThrowFor and the helpers above it. The only state kept across calls is noSyncReport_: once it is
 * set, each changes() call goes straight to listAll.
 */
#include "sync/DavClient.h"

#include "sync/Multistatus.h"
#include "sync/Url.h"

#include <map>
#include <unordered_map>

namespace kestovar::sync {

namespace {

// Sent as the Content-Type of every PROPFIND and REPORT body in this file.
const char kXmlType[] = "application/xml; charset=utf-8";
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// How many partial listings (507) in a row the client follows before it
// takes the server for one that never finishes.
constexpr int kMaxListingRounds = 10000;

// Used for text put inside elements (the sync token, card paths). Each character is handled once,
// so "a&b<c" becomes "a&amp;b&lt;c" and an escape is never escaped twice.
std::string XmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A property's text without the white space of pretty-printed XML around it;
// an ETag goes back to the server exactly.
std::string Trimmed(std::string_view text)
{
    // Only the white space that pretty-printing adds is taken off, so "\n  \"abc\"\n" gives
    // "\"abc\"" and the quotes stay part of the ETag.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Any 2xx counts, so 201 and 204 on PUT or DELETE are both success.
bool Ok(int status)
{
    return status >= 200 && status < 300;
}

bool Contains(std::string_view text, std::string_view what)
{
    return text.find(what) != std::string_view::npos;
}

// Wraps the URL in guillemets for the messages shown to the user, passing it through
// WithoutUserInfo first.
std::string Quoted(const std::string& url)
{
    return "«" + WithoutUserInfo(url) + "»";
}

// Only 401 is taken as a wrong name or password; any other status given here (403 from callers) is
// taken as missing rights to the book.
[[noreturn]] void ThrowAuth(int status)
{
    if (status == 401)
        throw AuthError("Неверное имя пользователя или пароль.");
    throw AuthError("Сервер отказал в доступе: у этого пользователя нет прав на адресную книгу.");
}

// A 5xx asks the user to retry later, and every other status names its code; both carry the status
// in ServerError.
[[noreturn]] void ThrowServer(const HttpResponse& r)
{
    const std::string host = "«" + HostOf(r.url) + "»";
    if (r.status >= 500)
        throw ServerError("Сервер " + host + " ответил ошибкой " + std::to_string(r.status) +
                              ". Повторите попытку позже.",
                          r.status);
    throw ServerError("Сервер " + host + " ответил на запрос неожиданным кодом " +
                          std::to_string(r.status) + ".",
                      r.status);
}

[[noreturn]] void ThrowBookNotFound(const std::string& bookUrl)
{
    throw BookNotFoundError("Адресная книга на сервере не найдена: " + Quoted(bookUrl) +
                            ". Возможно, её удалили или переименовали.");
}

// The errors that every request of a book shares: a refused user, a book
// that is gone, an address that is no CardDAV server (any more: a web page
// answers there, or a server without WebDAV), a server in trouble.
[[noreturn]] void ThrowFor(const HttpResponse& r, const std::string& bookUrl)
{
    // The order matters. A 2xx that reaches here is an answer that was not the expected 207, for
    // example a web page's 200, so it means no CardDAV server, as 405 does.
    if (r.status == 401 || r.status == 403)
        ThrowAuth(r.status);
    if (r.status == 404 || r.status == 410)
        ThrowBookNotFound(bookUrl);
    if (Ok(r.status) || r.status == 405)
        throw NotCardDavError("По адресу " + Quoted(bookUrl) +
                              " не найден сервер адресных книг CardDAV. Проверьте адрес сервера.");
    ThrowServer(r);
}

Multistatus ParsedAnswer(const HttpResponse& r)
{
    return ParseMultistatus(r.body);
}

// ---- Discovery ------------------------------------------------------------

const char kFindProps[] =
    "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop>"
    "<D:resourcetype/><D:displayname/><D:current-user-principal/><C:addressbook-home-set/>"
    "</D:prop></D:propfind>";

// Asked at Depth 1 of a home, so that AddressBooksIn can pick the members whose resourcetype marks
// an address book.
const char kBookProps[] =
    "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:displayname/></D:prop>"
    "</D:propfind>";

// Depth "0" asks about the resource alone, and "1" about its members too.
HttpResponse Propfind(Http& http, const std::string& url, const char* depth, const char* props)
{
    return http.send({"PROPFIND",
                      url,
                      {{"Depth", depth}, {"Content-Type", kXmlType}},
                      std::string(kXmlHead) + props});
}

// What an answer about one resource says of it, its hrefs made absolute.
struct Found {
    // Set only when the resource answered about is itself an address book. The principal and home
    // below are absolute URLs.
    std::optional<AddressBook> book;  // the resource is an address book
    std::optional<std::string> principal;
    std::optional<std::string> home;
};

// Only the first book is taken: at Depth 0 the answer speaks of a single resource.
Found Inspect(const HttpResponse& r)
{
    Found found;
    const Multistatus answer = ParsedAnswer(r);
    if (const std::vector<AddressBook> books = AddressBooksIn(answer); !books.empty())
        found.book = AddressBook{ResolveUrl(r.url, books[0].href), books[0].name};
    if (auto home = FirstHref(answer, kCardDavNamespace, "addressbook-home-set"))
        found.home = ResolveUrl(r.url, *home);
    if (auto principal = FirstHref(answer, kDavNamespace, "current-user-principal"))
        found.principal = ResolveUrl(r.url, *principal);
    return found;
}

// A step of the search that found nothing goes on with the next one; a
// refused user or a server in trouble ends it.
void CheckDiscoveryStep(const HttpResponse& r)
{
    // A 404 or other 4xx passes, so the search tries its next step.
    if (r.status == 401 || r.status == 403)
        ThrowAuth(r.status);
    if (r.status >= 500)
        ThrowServer(r);
}

}  // namespace

// Steps run in order, each only while the earlier ones left a gap: the address itself, then the
// host's /.well-known/carddav, then the principal for its home, and last the home at Depth 1. For
// example, a first answer that gives only a principal skips the well-known step and asks that
// principal for the home.
std::vector<AddressBook> FindAddressBooks(Http& http, const std::string& url)
{
    const std::string start = WithoutUserInfo(url);
    Found found;
    // The address may be the book itself, a home, or a principal.
    const HttpResponse first = Propfind(http, start, "0", kFindProps);
    CheckDiscoveryStep(first);
    if (first.status == 207) {
        found = Inspect(first);
        if (found.book)
            return {*found.book};
    }
    // Otherwise the host says where its CardDAV service is.
    if (!found.home && !found.principal) {
        const HttpResponse known =
            Propfind(http, OriginOf(start) + "/.well-known/carddav", "0", kFindProps);
        CheckDiscoveryStep(known);
        if (known.status == 207)
            found = Inspect(known);
    }
    if (!found.home && found.principal) {
        const HttpResponse principal = Propfind(http, *found.principal, "0", kFindProps);
        CheckDiscoveryStep(principal);
        if (principal.status == 207)
            found.home = Inspect(principal).home;
    }
    if (!found.home)
        throw NotCardDavError("По адресу " + Quoted(start) +
                              " не найден сервер адресных книг CardDAV. Проверьте адрес сервера.");

    const HttpResponse home = Propfind(http, *found.home, "1", kBookProps);
    CheckDiscoveryStep(home);
    if (home.status != 207)
        ThrowServer(home);
    // The member hrefs are resolved against the URL the home's answer names.
    std::vector<AddressBook> books = AddressBooksIn(ParsedAnswer(home));
    for (AddressBook& b : books)
        b.href = ResolveUrl(home.url, b.href);
    return books;
}

// ---- One book ---------------------------------------------------------------

DavClient::DavClient(Http& http, std::string bookUrl)
    : http_(http),
      book_(AsCollection(WithoutUserInfo(bookUrl)))
{
}

// Listings may give hrefs as paths; resolving against book_ gives the full URL of a card.
std::string DavClient::urlOf(const std::string& href) const
{
    return ResolveUrl(book_, href);
}

// Every REPORT goes to the book collection itself at Depth 0.
HttpResponse DavClient::report(const std::string& body)
{
    return http_.send(
        {"REPORT", book_, {{"Depth", "0"}, {"Content-Type", kXmlType}}, kXmlHead + body});
}

// An empty token asks for the whole book. complete is true when the listing started without a
// token, so that it names every card and not only the changes since one.
Listing DavClient::changes(const std::string& token)
{
    if (noSyncReport_)
        return listAll();

    // Successive answers of a listing cut short (507) merge into one: the
    // last word on each href counts. nullopt marks a removed one.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::optional<std::string>> state;
    const auto note = [&](const std::string& href, std::optional<std::string> etag) {
        // try_emplace keeps the position of an href's first mention, and a later round only
        // updates its value. For example, A changed in round one and removed in round two ends up
        // in removed alone.
        const auto [it, added] = state.try_emplace(href, etag);
        if (added)
            order.push_back(href);
        else
            it->second = std::move(etag);
    };

    std::string current = token;
    bool complete = token.empty();
    // Allows a single restart without a token, so a server that fails every request cannot make
    // this loop forever.
    bool startedOver = false;
    for (int round = 0;; ++round) {
        const HttpResponse r =
            report("<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" + XmlEscaped(current) +
                   "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
                   "</D:sync-collection>");
        if (r.status == 207) {
            const Multistatus answer = ParsedAnswer(r);
            bool truncated = false;
            for (const DavResponse& item : answer.responses) {
                // The book's own entry only says whether the listing was cut short (507); it is
                // never listed as a card.
                if (SameResource(ResolveUrl(r.url, item.href), book_)) {
                    truncated = truncated || item.status == 507;
                    continue;
                }
                // In sync-collection a 404 or 410 member is one removed since the token.
                if (item.status == 404 || item.status == 410) {
                    note(item.href, std::nullopt);
                } else if (const DavProperty* etag = item.find(kDavNamespace, "getetag")) {
                    note(item.href, Trimmed(etag->text));
                }
            }
            if (!truncated) {
                Listing listing;
                for (const std::string& href : order) {
                    const std::optional<std::string>& etag = state[href];
                    if (etag)
                        listing.changed.push_back({href, *etag});
                    else
                        listing.removed.push_back(href);
                }
                listing.token = answer.syncToken;
                listing.complete = complete;
                return listing;
            }
            // Going on needs a new token; asking again with the same one would get the same
            // partial answer forever.
            if (answer.syncToken.empty() || answer.syncToken == current ||
                round >= kMaxListingRounds)
                throw DavError("Сервер прислал неполный список изменений и не сказал, "
                               "откуда его продолжить.");
            current = answer.syncToken;
            continue;
        }
        // These statuses end the listing at once and are not retried without a token.
        if (r.status == 404 || r.status == 410 || r.status == 401)
            ThrowFor(r, book_);
        if (!current.empty() && !startedOver) {
            // The server no longer knows the token (a precondition
            // DAV:valid-sync-token, or, with some servers, any error): a full
            // listing tells the truth all the same.
            startedOver = true;
            current.clear();
            complete = true;
            order.clear();
            state.clear();
            continue;
        }
        // Ways servers say they lack the sync-collection report; 403 counts only when the body
        // names supported-report.
        const bool unsupported = r.status == 400 || r.status == 405 || r.status == 415 ||
                                 r.status == 422 || r.status == 501 ||
                                 (r.status == 403 && Contains(r.body, "supported-report"));
        // Only a request already sent without a token can show this, so a refused token always
        // gets its restart first.
        if (current.empty() && unsupported) {
            noSyncReport_ = true;
            return listAll();
        }
        ThrowFor(r, book_);
    }
}

Listing DavClient::listAll()
{
    // A full Depth 1 listing of the book with each member's type and ETag.
    const HttpResponse r = http_.send(
        {"PROPFIND",
         book_,
         {{"Depth", "1"}, {"Content-Type", kXmlType}},
         std::string(kXmlHead) +
             "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/></D:prop>"
             "</D:propfind>"});
    if (r.status != 207)
        ThrowFor(r, book_);
    Listing listing;
    listing.complete = true;
    for (const DavResponse& item : ParsedAnswer(r).responses) {
        // The book itself and any sub-collection are skipped. A member without an ETag gets an
        // empty one, and its href is kept as the server wrote it.
        if (SameResource(ResolveUrl(r.url, item.href), book_))
            continue;
        const DavProperty* type = item.find(kDavNamespace, "resourcetype");
        if (type && type->hasChild(kDavNamespace, "collection"))
            continue;
        const DavProperty* etag = item.find(kDavNamespace, "getetag");
        listing.changed.push_back({item.href, etag ? Trimmed(etag->text) : std::string()});
    }
    return listing;
}

// Results come in the order of hrefs. Each starts as missing and is filled only when the server
// returns its address data, and requests go in batches of kMultigetBatch.
std::vector<FetchedCard> DavClient::multiget(const std::vector<std::string>& hrefs)
{
    std::vector<FetchedCard> cards(hrefs.size());
    for (std::size_t i = 0; i < hrefs.size(); ++i) {
        cards[i].href = hrefs[i];
        cards[i].missing = true;
    }
    for (std::size_t first = 0; first < hrefs.size(); first += kMultigetBatch) {
        const std::size_t end = std::min(hrefs.size(), first + kMultigetBatch);
        // Where each asked card is in the result, by the resource it names.
        std::multimap<std::string, std::size_t> asked;
        std::string body =
            "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
            "<D:prop><D:getetag/><C:address-data/></D:prop>";
        for (std::size_t i = first; i < end; ++i) {
            const std::string url = urlOf(hrefs[i]);
            asked.emplace(ResourceKey(url), i);
            // The server is sent the path of each card, not the full URL.
            body += "<D:href>" + XmlEscaped(PathOf(url)) + "</D:href>";
        }
        body += "</C:addressbook-multiget>";

        const HttpResponse r = report(body);
        if (r.status != 207)
            ThrowFor(r, book_);
        for (const DavResponse& item : ParsedAnswer(r).responses) {
            const DavProperty* data = item.find(kCardDavNamespace, "address-data");
            // A response without address data, or with 404, leaves its cards marked missing.
            if (!data || item.status == 404)
                continue;
            const DavProperty* etag = item.find(kDavNamespace, "getetag");
            const auto [from, to] = asked.equal_range(ResourceKey(ResolveUrl(r.url, item.href)));
            for (auto it = from; it != to; ++it) {
                FetchedCard& card = cards[it->second];
                card.etag = etag ? Trimmed(etag->text) : std::string();
                card.text = data->text;
                card.missing = false;
            }
        }
    }
    return cards;
}

PutResult DavClient::put(const std::string& href, const std::string& cardText,
                         const std::optional<std::string>& ifMatch)
{
    HttpRequest request{
        "PUT", urlOf(href), {{"Content-Type", "text/vcard; charset=utf-8"}}, cardText};
    // If-Match writes only over the version the caller knows. If-None-Match "*" creates only, so a
    // card already at that href is never overwritten.
    if (ifMatch)
        request.headers.emplace_back("If-Match", *ifMatch);
    else
        request.headers.emplace_back("If-None-Match", "*");
    const HttpResponse r = http_.send(request);

    if (Ok(r.status)) {
        PutResult result;
        // Some servers answer 201 to every PUT; the condition tells what it was.
        result.outcome = ifMatch ? PutOutcome::Updated : PutOutcome::Created;
        // A weak ETag says the server changed the card as it stored it; it
        // cannot stand in an If-Match.
        if (r.etag.rfind("W/", 0) != 0)
            result.etag = r.etag;
        return result;
    }
    // A 412 is a result, not an error: the card changed on the server or already exists, and the
    // caller decides what to do.
    if (r.status == 412)
        return {PutOutcome::PreconditionFailed, {}};
    const std::string what = "Сервер не принял карточку " + Quoted(urlOf(href));
    // Body texts are checked before statuses, since servers name the CardDAV precondition that
    // failed in the body.
    if (Contains(r.body, "no-uid-conflict"))
        throw CardRejectedError(what + ": на сервере уже есть другая карточка с тем же UID.");
    if (Contains(r.body, "max-resource-size") || r.status == 413)
        throw CardRejectedError(what + ": она слишком велика для сервера.");
    if (Contains(r.body, "valid-address-data") || Contains(r.body, "supported-address-data") ||
        r.status == 400 || r.status == 415 || r.status == 422)
        throw CardRejectedError(what + " (код " + std::to_string(r.status) + ").");
    if (r.status == 409)  // the collection to put it in is not there
        ThrowBookNotFound(book_);
    ThrowFor(r, book_);
}

DeleteResult DavClient::remove(const std::string& href, const std::string& etag)
{
    // With an empty etag the DELETE is sent without a condition.
    HttpRequest request{"DELETE", urlOf(href), {}, {}};
    if (!etag.empty())
        request.headers.emplace_back("If-Match", etag);
    const HttpResponse r = http_.send(request);
    if (Ok(r.status))
        return DeleteResult::Deleted;
    // A card already gone is its own result rather than an error.
    if (r.status == 404 || r.status == 410)
        return DeleteResult::AlreadyGone;
    if (r.status == 412)
        return DeleteResult::PreconditionFailed;
    ThrowFor(r, book_);
}

}  // namespace kestovar::sync
