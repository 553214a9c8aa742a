// The CardDAV client over libcurl against real servers, Radicale and
// Xandikos, each test with a fresh book: finding it, storing and deleting
// cards under their versions, listing changes, fetching many cards, and a
// user the server refuses, an address with no book or no CardDAV server
// behind it, and a server that is gone.

#include "ScriptedServer.h"

#include "support/DavServer.h"

#include "sync/DavClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace kestovar::sync;
using kestovar::test::DavServer;
using kestovar::test::DavServerKind;

namespace {

std::string Card(const std::string& uid, const std::string& name)
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nN:" + name +
           ";;;;\r\nEND:VCARD\r\n";
}

// A card's text as it comes back: the XML of the answer has turned its line
// ends into LF, and a server may leave off the last one.
std::string Lines(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The ETag of each card by the last segment of its href.
std::map<std::string, std::string> ByName(const std::vector<CardVersion>& cards)
{
    std::map<std::string, std::string> out;
    for (const CardVersion& c : cards)
        out[c.href.substr(c.href.rfind('/') + 1)] = c.etag;
    return out;
}

class DavClientTest : public testing::TestWithParam<DavServerKind> {
protected:
    // One server of each kind for all the tests of a run; each test makes a
    // book of its own.
    static DavServer& Server(DavServerKind kind)
    {
        auto& server = servers()[kind];
        if (!server)
            server = std::make_unique<DavServer>(kind);
        return *server;
    }
    static void TearDownTestSuite() { servers().clear(); }

    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        bookName = test->name();
        std::replace(bookName.begin(), bookName.end(), '/', '-');
        book = server().createBook(bookName, "Контакты " + bookName);
        http = MakeCurlHttp({server().user(), server().password()});
    }

    DavServer& server() { return Server(GetParam()); }

    std::string bookName, book;
    std::unique_ptr<Http> http;

private:
    static std::map<DavServerKind, std::unique_ptr<DavServer>>& servers()
    {
        static std::map<DavServerKind, std::unique_ptr<DavServer>> all;
        return all;
    }
};

}  // namespace

TEST_P(DavClientTest, FindsTheBookFromTheServerAndFromItsOwnAddress)
{
    const std::vector<AddressBook> fromBook = FindAddressBooks(*http, book);
    EXPECT_EQ(fromBook, (std::vector<AddressBook>{{book, "Контакты " + bookName}}));
    ASSERT_EQ(fromBook.size(), 1u);

    // From the server's address: through the principal to the home, where
    // the other tests' books are too.
    const std::vector<AddressBook> all = FindAddressBooks(*http, server().baseUrl());
    EXPECT_NE(std::find(all.begin(), all.end(), fromBook[0]), all.end());
    for (const AddressBook& b : all)
        EXPECT_EQ(b.href.rfind(server().baseUrl(), 0), 0u) << b.href;
}

TEST_P(DavClientTest, AnAddressWithoutABookOrWithoutCardDav)
{
    DavClient noBook(*http, server().homeUrl() + "nothing-here/");
    try {
        noBook.changes("");
        ADD_FAILURE() << "no error";
    } catch (const BookNotFoundError& e) {
        EXPECT_STREQ(e.what(),
                     ("Адресная книга на сервере не найдена: «" + server().homeUrl() +
                      "nothing-here/». Возможно, её удалили или переименовали.")
                         .c_str());
    }

    // A web server that knows no WebDAV.
    kestovar::synctest::ScriptedServer web([](const kestovar::synctest::Received&) {
        return kestovar::synctest::Answer(404, "Content-Type: text/html\r\n", "<html/>");
    });
    try {
        FindAddressBooks(*http, web.url("/dav/"));
        ADD_FAILURE() << "no error";
    } catch (const NotCardDavError& e) {
        EXPECT_STREQ(e.what(),
                     ("По адресу «" + web.url("/dav/") +
                      "» не найден сервер адресных книг CardDAV. Проверьте адрес сервера.")
                         .c_str());
    }
}

TEST_P(DavClientTest, CardsAreStoredAndDeletedOnlyOverTheVersionTheClientKnows)
{
    DavClient client(*http, book);
    const PutResult created = client.put("ivanov.vcf", Card("ivanov", "Иванов Иван"), std::nullopt);
    EXPECT_EQ(created.outcome, PutOutcome::Created);
    // Another device made the same card first.
    EXPECT_EQ(client.put("ivanov.vcf", Card("ivanov", "Иванов Иван"), std::nullopt).outcome,
              PutOutcome::PreconditionFailed);

    const std::string first = client.changes("").changed.at(0).etag;
    if (!created.etag.empty()) {
        EXPECT_EQ(created.etag, first);
    }
    const PutResult updated =
        client.put("ivanov.vcf", Card("ivanov", "Иванов Иван Петрович"), first);
    EXPECT_EQ(updated.outcome, PutOutcome::Updated);
    const std::string second = client.changes("").changed.at(0).etag;
    EXPECT_NE(second, first);
    // The first version is no longer there to be replaced or deleted.
    EXPECT_EQ(client.put("ivanov.vcf", Card("ivanov", "Иванов"), first).outcome,
              PutOutcome::PreconditionFailed);
    EXPECT_EQ(client.remove("ivanov.vcf", first), DeleteResult::PreconditionFailed);
    EXPECT_EQ(Lines(client.multiget({"ivanov.vcf"}).at(0).text),
              Lines(Card("ivanov", "Иванов Иван Петрович")));

    EXPECT_EQ(client.remove("ivanov.vcf", second), DeleteResult::Deleted);
    EXPECT_EQ(client.remove("ivanov.vcf", second), DeleteResult::AlreadyGone);
    EXPECT_TRUE(client.multiget({"ivanov.vcf"}).at(0).missing);
    EXPECT_TRUE(client.changes("").changed.empty());
}

TEST_P(DavClientTest, ChangesSinceATokenAndAfterOneTheServerDoesNotKnow)
{
    DavClient client(*http, book);
    const Listing empty = client.changes("");
    EXPECT_TRUE(empty.complete);
    EXPECT_TRUE(empty.changed.empty());
    EXPECT_FALSE(empty.token.empty());

    for (const char* uid : {"a", "b", "c"})
        client.put(std::string(uid) + ".vcf", Card(uid, uid), std::nullopt);
    const Listing initial = client.changes("");
    EXPECT_TRUE(initial.complete);
    const auto versions = ByName(initial.changed);
    EXPECT_EQ(versions.size(), 3u);
    for (const auto& [name, etag] : versions)
        EXPECT_FALSE(etag.empty()) << name;

    // Nothing happened since.
    const Listing still = client.changes(initial.token);
    EXPECT_FALSE(still.complete);
    EXPECT_TRUE(still.changed.empty());
    EXPECT_TRUE(still.removed.empty());

    client.put("b.vcf", Card("b", "b, changed"), versions.at("b.vcf"));
    client.remove("c.vcf", versions.at("c.vcf"));
    client.put("d.vcf", Card("d", "d"), std::nullopt);
    const Listing since = client.changes(initial.token);
    EXPECT_FALSE(since.complete);
    const auto changed = ByName(since.changed);
    EXPECT_EQ(changed.size(), 2u);
    EXPECT_TRUE(changed.count("b.vcf") && changed.count("d.vcf"));
    EXPECT_NE(changed.at("b.vcf"), versions.at("b.vcf"));
    ASSERT_EQ(since.removed.size(), 1u);
    EXPECT_EQ(since.removed[0].substr(since.removed[0].rfind('/') + 1), "c.vcf");
    EXPECT_NE(since.token, initial.token);

    // A token of another book is one this book never gave: the listing
    // starts over and is whole.
    DavClient other(*http, server().createBook(bookName + "-other"));
    other.put("x.vcf", Card("x", "x"), std::nullopt);
    const Listing stale = client.changes(other.changes("").token);
    EXPECT_TRUE(stale.complete);
    EXPECT_EQ(ByName(stale.changed).size(), 3u);
    EXPECT_FALSE(stale.token.empty());
}

TEST_P(DavClientTest, ManyCardsComeInBatches)
{
    DavClient client(*http, book);
    const std::size_t count = DavClient::kMultigetBatch + 37;
    std::vector<std::string> hrefs;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string uid = "card-" + std::to_string(i);
        ASSERT_EQ(
            client.put(uid + ".vcf", Card(uid, "Карточка № " + std::to_string(i)), std::nullopt)
                .outcome,
            PutOutcome::Created);
    }
    const Listing listing = client.changes("");
    ASSERT_EQ(listing.changed.size(), count);
    for (const CardVersion& c : listing.changed)
        hrefs.push_back(c.href);
    hrefs.push_back("never-there.vcf");

    const std::vector<FetchedCard> cards = client.multiget(hrefs);
    ASSERT_EQ(cards.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(hrefs[i]);
        ASSERT_FALSE(cards[i].missing);
        EXPECT_EQ(cards[i].href, hrefs[i]);
        EXPECT_EQ(cards[i].etag, listing.changed[i].etag);
        const std::string file = hrefs[i].substr(hrefs[i].rfind('/') + 1);
        const std::string uid = file.substr(0, file.size() - 4);
        EXPECT_EQ(Lines(cards[i].text), Lines(Card(uid, "Карточка № " + uid.substr(5))));
    }
    EXPECT_TRUE(cards.back().missing);
}

TEST_P(DavClientTest, TextAndNamesBeyondAsciiComeBackAsTheyWent)
{
    DavClient client(*http, book);
    const std::string text = Card("ёлка-🎄", "Ёлкина Мария 🎄\\, «Дед Мороз» & <Снегурочка>");
    // A file name that is percent-encoded UTF-8, as a client makes one of
    // a UID in Cyrillic.
    const std::string href = "%D1%91%D0%BB%D0%BA%D0%B0-%F0%9F%8E%84.vcf";
    ASSERT_EQ(client.put(href, text, std::nullopt).outcome, PutOutcome::Created);

    const Listing listing = client.changes("");
    ASSERT_EQ(listing.changed.size(), 1u);
    // Fetched by the href the server listed and by the one the client made.
    const std::vector<FetchedCard> cards = client.multiget({listing.changed[0].href, href});
    ASSERT_EQ(cards.size(), 2u);
    for (const FetchedCard& card : cards) {
        ASSERT_FALSE(card.missing) << card.href;
        EXPECT_EQ(Lines(card.text), Lines(text));
        EXPECT_EQ(card.etag, listing.changed[0].etag);
    }
    EXPECT_EQ(client.remove(listing.changed[0].href, listing.changed[0].etag),
              DeleteResult::Deleted);
}

TEST_P(DavClientTest, AServerThatWentAwayIsANetworkErrorUntilItIsBack)
{
    DavClient client(*http, book);
    client.put("a.vcf", Card("a", "a"), std::nullopt);
    server().stop();
    try {
        client.changes("");
        ADD_FAILURE() << "no error";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(
            e.what(),
            ("Не удалось соединиться с сервером «127.0.0.1:" + std::to_string(server().port()) +
             "»: соединение отклонено или сервер недоступен.")
                .c_str());
    }
    server().start();
    EXPECT_EQ(client.changes("").changed.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, DavClientTest,
                         testing::Values(DavServerKind::Radicale, DavServerKind::Xandikos),
                         [](const testing::TestParamInfo<DavServerKind>& info) {
                             return info.param == DavServerKind::Radicale ? "Radicale" : "Xandikos";
                         });

// Only Radicale asks for a password.
TEST(DavClientRadicale, AWrongNameOrPasswordIsSaidSo)
{
    DavServer server(DavServerKind::Radicale);
    const std::string book = server.createBook("book");
    const Credentials wrong[] = {{server.user(), "не тот"}, {"petr", server.password()}};
    for (const Credentials& account : wrong) {
        SCOPED_TRACE(account.user);
        const auto http = MakeCurlHttp(account);
        const char message[] = "Неверное имя пользователя или пароль.";
        try {
            FindAddressBooks(*http, server.baseUrl());
            ADD_FAILURE() << "no error";
        } catch (const AuthError& e) {
            EXPECT_STREQ(e.what(), message);
        }
        DavClient client(*http, book);
        try {
            client.changes("");
            ADD_FAILURE() << "no error";
        } catch (const AuthError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}
