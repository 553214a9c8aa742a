// The CardDAV client against answers the test writes itself: what the real
// servers of the other tests never say (a listing cut short, no listing of
// changes at all, a PUT answered without an ETag, a redirect during the
// search for the books) and the errors of every request.

#include "sync/DavClient.h"
#include "sync/Multistatus.h"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

using namespace kestovar::sync;

namespace {

const std::string kBook = "https://dav.example.org/ivan/book/";

// An Http whose answers come from a function of the request; it keeps the
// requests. An answer without an address comes from the one asked.
class FakeHttp : public Http {
public:
    explicit FakeHttp(std::function<HttpResponse(const HttpRequest&)> answer)
        : answer_(std::move(answer))
    {
    }
    HttpResponse send(const HttpRequest& request) override
    {
        requests.push_back(request);
        HttpResponse r = answer_(request);
        if (r.url.empty())
            r.url = request.url;
        return r;
    }
    std::vector<HttpRequest> requests;

private:
    std::function<HttpResponse(const HttpRequest&)> answer_;
};

std::string Header(const HttpRequest& r, const std::string& name)
{
    for (const auto& [n, v] : r.headers)
        if (n == name)
            return v;
    return "(none)";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

HttpResponse Status(int status, std::string body = "")
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

std::string Item(const std::string& href, const std::string& etag)
{
    return "<response><href>" + href + "</href><propstat><prop><getetag>" + etag +
           "</getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
}

std::string Gone(const std::string& href)
{
    return "<response><href>" + href + "</href><status>HTTP/1.1 404 Not Found</status></response>";
}

HttpResponse Multi(const std::string& items, const std::string& token = "")
{
    return Status(207,
                  "<multistatus xmlns=\"DAV:\">" + items +
                      (token.empty() ? "" : "<sync-token>" + token + "</sync-token>") +
                      "</multistatus>");
}

// The token a sync-collection request carries.
std::string TokenIn(const HttpRequest& r)
{
    const std::size_t open = r.body.find("<D:sync-token>");
    const std::size_t close = r.body.find("</D:sync-token>");
    if (open == std::string::npos || close == std::string::npos)
        return "(none)";
    return r.body.substr(open + 14, close - open - 14);
}

// The type and message of what f raises; "" when it raises nothing.
template <typename F> std::string Raised(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return "";
}

template <typename E> std::string As(const std::string& message)
{
    return std::string(typeid(E).name()) + ": " + message;
}

}  // namespace

TEST(DavClientScript, AListingCutShortGoesOnFromItsNewToken)
{
    FakeHttp http([](const HttpRequest& r) {
        if (TokenIn(r).empty())
            return Multi(Item("/ivan/book/a.vcf", "\"a1\"") + Item("/ivan/book/b.vcf", "\"b1\"") +
                             "<response><href>/ivan/book/</href>"
                             "<status>HTTP/1.1 507 Insufficient Storage</status></response>",
                         "t1");
        return Multi(Gone("/ivan/book/a.vcf") + Item("/ivan/book/c.vcf", "\"c1\"") +
                         Item("/ivan/book/b.vcf", "\n    \"b2\"\n  "),
                     "t2");
    });
    DavClient client(http, kBook);
    const Listing listing = client.changes("");
    // The ETags without the white space of a pretty-printed answer.
    EXPECT_EQ(
        listing.changed,
        (std::vector<CardVersion>{{"/ivan/book/b.vcf", "\"b2\""}, {"/ivan/book/c.vcf", "\"c1\""}}));
    EXPECT_EQ(listing.removed, std::vector<std::string>{"/ivan/book/a.vcf"});
    EXPECT_EQ(listing.token, "t2");
    EXPECT_TRUE(listing.complete);
    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(TokenIn(http.requests[1]), "t1");
    EXPECT_EQ(http.requests[0].method, "REPORT");
    EXPECT_EQ(Header(http.requests[0], "Depth"), "0");

    // A server that cuts every listing short at the same token never ends.
    FakeHttp stuck([](const HttpRequest&) {
        return Multi("<response><href>https://dav.example.org/ivan/book</href>"
                     "<status>HTTP/1.1 507 Insufficient Storage</status></response>",
                     "t1");
    });
    DavClient stuckClient(stuck, kBook);
    EXPECT_EQ(Raised([&] { stuckClient.changes("t0"); }),
              As<DavError>("Сервер прислал неполный список изменений и не сказал, откуда его "
                           "продолжить."));
}

TEST(DavClientScript, AServerThatListsNoChangesIsListedWhole)
{
    const HttpResponse refusals[] = {
        Status(403, "<error xmlns=\"DAV:\"><supported-report/></error>"),
        Status(501),
        Status(405),
        Status(400),
    };
    for (const HttpResponse& refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        FakeHttp http([&](const HttpRequest& r) {
            if (r.method == "REPORT")
                return refusal;
            return Multi(
                "<response><href>/ivan/book/</href><propstat><prop><resourcetype><collection/>"
                "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
                "<response><href>/ivan/book/sub/</href><propstat><prop><resourcetype><collection/>"
                "</resourcetype><getetag>\"s\"</getetag></prop><status>HTTP/1.1 200 OK</status>"
                "</propstat></response>" +
                Item("/ivan/book/a.vcf", "\"a1\""));
        });
        DavClient client(http, kBook);
        for (int call = 0; call < 2; ++call) {
            const Listing listing = client.changes(call == 0 ? "" : "whatever");
            EXPECT_EQ(listing.changed, (std::vector<CardVersion>{{"/ivan/book/a.vcf", "\"a1\""}}));
            EXPECT_TRUE(listing.removed.empty());
            EXPECT_EQ(listing.token, "");
            EXPECT_TRUE(listing.complete);
        }
        // Once told, the client does not ask for changes again.
        ASSERT_EQ(http.requests.size(), 3u);
        EXPECT_EQ(http.requests[1].method, "PROPFIND");
        EXPECT_EQ(Header(http.requests[1], "Depth"), "1");
        EXPECT_EQ(http.requests[2].method, "PROPFIND");
    }
}

TEST(DavClientScript, AnUnknownTokenStartsTheListingOver)
{
    const HttpResponse refusals[] = {
        Status(403, "<error xmlns=\"DAV:\"><valid-sync-token/></error>"),
        Status(409, "<D:error xmlns:D=\"DAV:\"><D:valid-sync-token/></D:error>"),
        // Some servers fail on a token they do not know.
        Status(500, "Internal Server Error"),
    };
    for (const HttpResponse& refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        FakeHttp http([&](const HttpRequest& r) {
            return TokenIn(r) == "old" ? refusal : Multi(Item("/ivan/book/a.vcf", "\"a1\""), "new");
        });
        DavClient client(http, kBook);
        const Listing listing = client.changes("old");
        EXPECT_EQ(listing.changed, (std::vector<CardVersion>{{"/ivan/book/a.vcf", "\"a1\""}}));
        EXPECT_EQ(listing.token, "new");
        EXPECT_TRUE(listing.complete);
    }

    // When the full listing fails too, its error is the answer.
    FakeHttp failing([](const HttpRequest&) { return Status(503); });
    DavClient client(failing, kBook);
    EXPECT_EQ(
        Raised([&] { client.changes("old"); }),
        As<ServerError>("Сервер «dav.example.org» ответил ошибкой 503. Повторите попытку позже."));
    EXPECT_EQ(failing.requests.size(), 2u);
}

TEST(DavClientScript, WhatAPutSendsAndWhatItsAnswerMeans)
{
    const struct {
        const char* what;
        std::optional<std::string> ifMatch;
        int status;
        std::string etag;
        PutOutcome outcome;
        std::string newEtag;
    } cases[] = {
        {"new", std::nullopt, 201, "\"e1\"", PutOutcome::Created, "\"e1\""},
        {"new, 204", std::nullopt, 204, "\"e1\"", PutOutcome::Created, "\"e1\""},
        {"over a version", "\"e1\"", 204, "\"e2\"", PutOutcome::Updated, "\"e2\""},
        {"over a version, 201", "\"e1\"", 201, "\"e2\"", PutOutcome::Updated, "\"e2\""},
        {"no ETag sent", "\"e1\"", 200, "", PutOutcome::Updated, ""},
        {"only a weak ETag", std::nullopt, 201, "W/\"e3\"", PutOutcome::Created, ""},
        {"someone else's version", "\"e1\"", 412, "", PutOutcome::PreconditionFailed, ""},
        {"there already", std::nullopt, 412, "", PutOutcome::PreconditionFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttp http([&](const HttpRequest&) {
            HttpResponse r = Status(c.status);
            r.etag = c.etag;
            return r;
        });
        DavClient client(http, "https://dav.example.org/ivan/book");
        const PutResult result = client.put("new%20card.vcf", "BEGIN:VCARD\r\n", c.ifMatch);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.etag, c.newEtag);
        const HttpRequest& sent = http.requests.at(0);
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.url, "https://dav.example.org/ivan/book/new%20card.vcf");
        EXPECT_EQ(sent.body, "BEGIN:VCARD\r\n");
        EXPECT_EQ(Header(sent, "Content-Type"), "text/vcard; charset=utf-8");
        EXPECT_EQ(Header(sent, "If-Match"), c.ifMatch ? *c.ifMatch : "(none)");
        EXPECT_EQ(Header(sent, "If-None-Match"), c.ifMatch ? "(none)" : "*");
    }
}

TEST(DavClientScript, EachErrorOfABookSaysWhatHappened)
{
    const std::string auth = As<AuthError>("Неверное имя пользователя или пароль.");
    const std::string forbidden =
        As<AuthError>("Сервер отказал в доступе: у этого пользователя нет прав на адресную книгу.");
    const std::string noBook = As<BookNotFoundError>(
        "Адресная книга на сервере не найдена: «https://dav.example.org/ivan/book/». Возможно, "
        "её удалили или переименовали.");
    const std::string trouble =
        As<ServerError>("Сервер «dav.example.org» ответил ошибкой 500. Повторите попытку позже.");
    const std::string garbled = As<DavError>("Ответ сервера не разобран: это не XML.");
    const std::string card = "Сервер не принял карточку «https://dav.example.org/ivan/book/a.vcf»";

    using Call = std::function<void(DavClient&)>;
    const Call changes = [](DavClient& c) { c.changes(""); };
    const Call multiget = [](DavClient& c) { c.multiget({"a.vcf"}); };
    const Call put = [](DavClient& c) { c.put("a.vcf", "BEGIN:VCARD", std::nullopt); };
    const Call remove = [](DavClient& c) { c.remove("a.vcf", "\"e\""); };
    const struct {
        const char* what;
        Call call;
        HttpResponse answer;
        std::string raised;
    } cases[] = {
        {"listing, 401", changes, Status(401), auth},
        {"listing, 403", changes, Status(403), forbidden},
        {"listing, 404", changes, Status(404), noBook},
        {"listing, 500", changes, Status(500), trouble},
        {"listing, no XML", changes, Status(207, "<html>"), garbled},
        {"multiget, 401", multiget, Status(401), auth},
        {"multiget, 404", multiget, Status(404), noBook},
        {"multiget, 500", multiget, Status(500), trouble},
        {"multiget, no XML", multiget, Status(207, "{}"), garbled},
        {"put, 401", put, Status(401), auth},
        {"put, 403", put, Status(403), forbidden},
        {"put, no collection", put, Status(409), noBook},
        {"put, 500", put, Status(500), trouble},
        {"put, a UID taken",
         put,
         Status(409,
                "<error xmlns=\"DAV:\"><no-uid-conflict xmlns=\"urn:ietf:params:xml:ns:carddav\">"
                "<href xmlns=\"DAV:\">/ivan/book/b.vcf</href></no-uid-conflict></error>"),
         As<CardRejectedError>(card + ": на сервере уже есть другая карточка с тем же UID.")},
        {"put, not a vCard to the server",
         put,
         Status(415),
         As<CardRejectedError>(card + " (код 415).")},
        {"put, too big",
         put,
         Status(413),
         As<CardRejectedError>(card + ": она слишком велика для сервера.")},
        {"delete, 401", remove, Status(401), auth},
        {"delete, 500", remove, Status(500), trouble},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttp http([&](const HttpRequest&) { return c.answer; });
        DavClient client(http, kBook);
        EXPECT_EQ(Raised([&] { c.call(client); }), c.raised);
    }
}

TEST(DavClientScript, ADeleteAndWhatItsAnswerMeans)
{
    const struct {
        int status;
        DeleteResult result;
    } cases[] = {
        {204, DeleteResult::Deleted},
        {200, DeleteResult::Deleted},
        {404, DeleteResult::AlreadyGone},
        {412, DeleteResult::PreconditionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakeHttp http([&](const HttpRequest&) { return Status(c.status); });
        DavClient client(http, kBook);
        EXPECT_EQ(client.remove("/ivan/book/a.vcf", "\"e1\""), c.result);
        EXPECT_EQ(http.requests.at(0).method, "DELETE");
        EXPECT_EQ(http.requests.at(0).url, "https://dav.example.org/ivan/book/a.vcf");
        EXPECT_EQ(Header(http.requests.at(0), "If-Match"), "\"e1\"");
    }
}

TEST(DavClientScript, MultigetAsksInBatchesAndKnowsTheServersSpellingOfAnHref)
{
    // Two batches; the server writes "@" where the client asked for "%40",
    // leaves out every seventh card and reports every fifth as not found.
    std::vector<std::string> hrefs;
    for (std::size_t i = 0; i < DavClient::kMultigetBatch + 50; ++i)
        hrefs.push_back(i % 2 ? "/ivan/book/card%40" + std::to_string(i) + ".vcf"
                              : "card" + std::to_string(i) + ".vcf");
    FakeHttp http([](const HttpRequest& r) {
        std::string items;
        std::size_t at = 0;
        while ((at = r.body.find("<D:href>", at)) != std::string::npos) {
            at += 8;
            std::string path = r.body.substr(at, r.body.find("</D:href>", at) - at);
            if (const auto p = path.find("%40"); p != std::string::npos)
                path.replace(p, 3, "@");
            const int n = std::stoi(path.substr(path.find_first_of("0123456789")));
            if (n % 7 == 3)
                continue;
            if (n % 5 == 4) {
                items += Gone(path);
                continue;
            }
            items += "<response><href>" + path + "</href><propstat><prop><getetag>\"e" +
                     std::to_string(n) + "\"</getetag><C:address-data>BEGIN:VCARD\r\nFN:№" +
                     std::to_string(n) +
                     "\r\nEND:VCARD\r\n</C:address-data></prop>"
                     "<status>HTTP/1.1 200 OK</status></propstat></response>";
        }
        return Status(207,
                      "<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">" +
                          items + "</multistatus>");
    });
    DavClient client(http, kBook);
    const std::vector<FetchedCard> cards = client.multiget(hrefs);

    ASSERT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(http.requests[0].method, "REPORT");
    EXPECT_EQ(http.requests[0].url, kBook);
    EXPECT_TRUE(Contains(http.requests[0].body, "<D:href>/ivan/book/card0.vcf</D:href>"));
    EXPECT_TRUE(Contains(http.requests[0].body, "<D:href>/ivan/book/card%401.vcf</D:href>"));
    const auto hrefsIn = [](const std::string& body) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = body.find("<D:href>", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(hrefsIn(http.requests[0].body), DavClient::kMultigetBatch);
    EXPECT_EQ(hrefsIn(http.requests[1].body), 50u);
    ASSERT_EQ(cards.size(), hrefs.size());
    for (std::size_t n = 0; n < cards.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(cards[n].href, hrefs[n]);
        if (n % 7 == 3 || n % 5 == 4) {
            EXPECT_TRUE(cards[n].missing);
            EXPECT_EQ(cards[n].text, "");
        } else {
            EXPECT_FALSE(cards[n].missing);
            EXPECT_EQ(cards[n].etag, "\"e" + std::to_string(n) + "\"");
            EXPECT_EQ(cards[n].text, "BEGIN:VCARD\nFN:№" + std::to_string(n) + "\nEND:VCARD\n");
        }
    }
    EXPECT_TRUE(client.multiget({}).empty());
    EXPECT_EQ(http.requests.size(), 2u);
}

// Where the book was, a web page answers, or a server that knows no WebDAV:
// said so, not as a status code.
TEST(DavClientScript, AnAddressThatAnswersNotAsABookIsNoCardDavServer)
{
    for (const HttpResponse& answer :
         {Status(200, "<html><body>Добро пожаловать</body></html>"), Status(405)}) {
        SCOPED_TRACE(answer.status);
        FakeHttp http([&](const HttpRequest&) { return answer; });
        DavClient client(http, kBook);
        const std::string message = "По адресу «" + kBook +
                                    "» не найден сервер адресных книг CardDAV. Проверьте адрес "
                                    "сервера.";
        EXPECT_EQ(Raised([&] { client.changes(""); }), As<NotCardDavError>(message));
        EXPECT_EQ(Raised([&] { client.multiget({"a.vcf"}); }), As<NotCardDavError>(message));
    }
}

TEST(DavClientScript, TheSearchForBooksFollowsWhereEachAnswerCameFrom)
{
    // The site answers no PROPFIND; its /.well-known/carddav leads (as a
    // redirect would) to the service elsewhere, whose hrefs are relative.
    FakeHttp http([](const HttpRequest& r) {
        EXPECT_EQ(r.method, "PROPFIND");
        EXPECT_EQ(Header(r, "Content-Type"), "application/xml; charset=utf-8");
        if (r.url == "https://example.org/contacts")
            return Status(405);
        if (r.url == "https://example.org/.well-known/carddav") {
            HttpResponse moved =
                Multi("<response><href>/remote/dav/</href><propstat><prop><current-user-principal>"
                      "<href>principals/ivan/</href></current-user-principal></prop>"
                      "<status>HTTP/1.1 200 OK</status></propstat></response>");
            moved.url = "https://dav.example.org/remote/dav/";
            return moved;
        }
        if (r.url == "https://dav.example.org/remote/dav/principals/ivan/")
            return Multi("<response><href>/remote/dav/principals/ivan/</href><propstat><prop>"
                         "<C:addressbook-home-set xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                         "<href>/remote/dav/books/ivan/</href></C:addressbook-home-set></prop>"
                         "<status>HTTP/1.1 200 OK</status></propstat></response>");
        if (r.url == "https://dav.example.org/remote/dav/books/ivan/") {
            EXPECT_EQ(Header(r, "Depth"), "1");
            return Multi(
                "<response><href>/remote/dav/books/ivan/</href><propstat><prop><resourcetype>"
                "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>"
                "</response><response><href>contacts/</href><propstat><prop><resourcetype>"
                "<collection/><C:addressbook xmlns:C=\"urn:ietf:params:xml:ns:carddav\"/>"
                "</resourcetype><displayname>Контакты</displayname></prop>"
                "<status>HTTP/1.1 200 OK</status></propstat></response>");
        }
        return Status(404);
    });
    EXPECT_EQ(FindAddressBooks(http, "https://ivan:secret@example.org/contacts"),
              (std::vector<AddressBook>{
                  {"https://dav.example.org/remote/dav/books/ivan/contacts/", "Контакты"}}));
    for (const HttpRequest& r : http.requests)
        EXPECT_FALSE(Contains(r.url, "secret")) << r.url;

    FakeHttp nothing([](const HttpRequest&) { return Status(404); });
    EXPECT_EQ(Raised([&] { FindAddressBooks(nothing, "https://ivan:secret@example.org/dav"); }),
              As<NotCardDavError>("По адресу «https://example.org/dav» не найден сервер адресных "
                                  "книг CardDAV. Проверьте адрес сервера."));
    FakeHttp refused([](const HttpRequest&) { return Status(401); });
    EXPECT_EQ(Raised([&] { FindAddressBooks(refused, "https://example.org/"); }),
              As<AuthError>("Неверное имя пользователя или пароль."));
}
