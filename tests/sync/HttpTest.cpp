// The HTTP client on libcurl against servers inside the test: what a request
// carries, redirects, where the credentials go, and what each failure says.

#include "ScriptedServer.h"

#include "support/DavServer.h"

#include "sync/Http.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestovar::sync;
using kestovar::synctest::Answer;
using kestovar::synctest::Received;
using kestovar::synctest::ScriptedServer;

namespace {

// The message of the NetworkError that the request raises; nothing when it
// raises none.
std::optional<std::string> FailureOf(Http& http, const HttpRequest& request)
{
    try {
        http.send(request);
    } catch (const NetworkError& e) {
        return e.what();
    }
    return std::nullopt;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(CurlHttp, SendsTheRequestAsGivenAndReadsTheWholeAnswer)
{
    ScriptedServer server([](const Received& r) {
        if (r.method == "REPORT")
            return Answer(207,
                          "ETag: \"v1\"\r\nContent-Type: application/xml; charset=utf-8\r\n",
                          "<multistatus xmlns=\"DAV:\"/>");
        return Answer(204);
    });
    const auto http = MakeCurlHttp({});
    // Above the size from which libcurl would first ask whether to go on
    // (Expect: 100-continue) and wait for a server that never says.
    const std::string body((1 << 20) + 1, 'x');
    const HttpResponse report = http->send({"REPORT",
                                            server.url("/book/"),
                                            {{"Depth", "1"}, {"Content-Type", "application/xml"}},
                                            body});
    EXPECT_EQ(report.status, 207);
    EXPECT_EQ(report.etag, "\"v1\"");
    EXPECT_EQ(report.contentType, "application/xml; charset=utf-8");
    EXPECT_EQ(report.body, "<multistatus xmlns=\"DAV:\"/>");
    EXPECT_EQ(report.url, server.url("/book/"));

    const HttpResponse put = http->send({"PUT", server.url("/book/a.vcf"), {}, ""});
    EXPECT_EQ(put.status, 204);
    EXPECT_EQ(put.etag, "");
    http->send({"DELETE", server.url("/book/a.vcf"), {{"If-Match", "\"v1\""}}, ""});

    const std::vector<Received> got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method, "REPORT");
    EXPECT_EQ(got[0].target, "/book/");
    EXPECT_EQ(got[0].header("Depth"), "1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/xml");
    EXPECT_EQ(got[0].header("User-Agent"), "Kestovar");
    EXPECT_EQ(got[0].body, body);
    EXPECT_FALSE(got[0].has("Expect"));
    EXPECT_FALSE(got[0].has("Authorization"));
    // An empty PUT is still a PUT with a body, and gets no form's type.
    EXPECT_EQ(got[1].method, "PUT");
    EXPECT_EQ(got[1].header("Content-Length"), "0");
    EXPECT_FALSE(got[1].has("Content-Type"));
    EXPECT_EQ(got[2].method, "DELETE");
    EXPECT_EQ(got[2].header("If-Match"), "\"v1\"");
    EXPECT_FALSE(got[2].has("Content-Length"));
    // One connection for all of them.
    EXPECT_EQ(got[2].connection, 1);
}

TEST(CurlHttp, RedirectsKeepTheMethodAndTheBody)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        ScriptedServer server([status](const Received& r) {
            if (r.target == "/old/")
                return Answer(status, "Location: /new/\r\nETag: \"of-the-redirect\"\r\n");
            return Answer(207, "", "<answer/>");
        });
        const auto http = MakeCurlHttp({});
        const HttpResponse r =
            http->send({"PROPFIND", server.url("/old/"), {{"Depth", "0"}}, "<propfind/>"});
        EXPECT_EQ(r.status, 207);
        EXPECT_EQ(r.body, "<answer/>");
        EXPECT_EQ(r.etag, "");
        EXPECT_EQ(r.url, server.url("/new/"));
        const std::vector<Received> got = server.received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].method, "PROPFIND");
        EXPECT_EQ(got[1].body, "<propfind/>");
        EXPECT_EQ(got[1].header("Depth"), "0");
    }

    ScriptedServer loop([](const Received&) { return Answer(301, "Location: /again/\r\n"); });
    const auto http = MakeCurlHttp({});
    const auto failure = FailureOf(*http, {"PROPFIND", loop.url("/"), {}, "<propfind/>"});
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure,
              "Сервер «127.0.0.1:" + std::to_string(loop.port()) +
                  "» перенаправляет запрос слишком много раз.");
}

TEST(CurlHttp, CredentialsGoToTheirServerOnly)
{
    // Basic, with a colon and Cyrillic in the password: UTF-8, base64.
    ScriptedServer basic([](const Received& r) {
        if (!r.has("Authorization"))
            return Answer(401, "WWW-Authenticate: Basic realm=\"dav\"\r\n");
        return Answer(200);
    });
    const auto http = MakeCurlHttp({"ivan", "пароль:Ключ"});
    EXPECT_EQ(http->send({"PROPFIND", basic.url(), {}, "<x/>"}).status, 200);
    EXPECT_EQ(http->send({"PROPFIND", basic.url(), {}, "<x/>"}).status, 200);
    const std::vector<Received> got = basic.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().header("Authorization"), "Basic aXZhbjrQv9Cw0YDQvtC70Yw60JrQu9GO0Yc=");
    EXPECT_EQ(got.back().body, "<x/>");

    // Digest, when the server asks for it: the password itself never travels.
    ScriptedServer digest([](const Received& r) {
        if (r.header("Authorization").rfind("Digest ", 0) != 0)
            return Answer(401,
                          "WWW-Authenticate: Digest realm=\"dav\", nonce=\"abc123\", qop=\"auth\", "
                          "algorithm=MD5\r\n");
        return Answer(200);
    });
    EXPECT_EQ(http->send({"REPORT", digest.url("/d/"), {}, "<y/>"}).status, 200);
    const Received last = digest.received().back();
    EXPECT_EQ(last.header("Authorization").rfind("Digest username=\"ivan\"", 0), 0u);
    EXPECT_EQ(last.body, "<y/>");
    for (const Received& r : digest.received())
        for (const auto& [name, value] : r.headers)
            EXPECT_FALSE(Contains(value, "пароль")) << name;

    // A redirect to another server (another port) goes there without them.
    ScriptedServer other(
        [](const Received&) { return Answer(401, "WWW-Authenticate: Basic realm=\"other\"\r\n"); });
    ScriptedServer redirecting([&other](const Received& r) {
        if (!r.has("Authorization"))
            return Answer(401, "WWW-Authenticate: Basic realm=\"dav\"\r\n");
        return Answer(307, "Location: " + other.url("/elsewhere/") + "\r\n");
    });
    EXPECT_EQ(http->send({"PROPFIND", redirecting.url(), {}, "<x/>"}).status, 401);
    ASSERT_FALSE(other.received().empty());
    for (const Received& r : other.received())
        EXPECT_FALSE(r.has("Authorization"));
}

TEST(CurlHttp, APasswordTypedIntoTheAddressGoesNowhere)
{
    ScriptedServer server([](const Received& r) {
        if (!r.has("Authorization"))
            return Answer(401, "WWW-Authenticate: Basic realm=\"dav\"\r\n");
        return Answer(200);
    });
    const std::string withPassword =
        "http://ivan:secret@127.0.0.1:" + std::to_string(server.port()) + "/dav/";
    const auto http = MakeCurlHttp({"ivan", "real"});
    const HttpResponse r = http->send({"PROPFIND", withPassword, {}, "<x/>"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.url, server.url("/dav/"));
    EXPECT_EQ(server.received().back().header("Authorization"), "Basic aXZhbjpyZWFs");

    int closedPort = 0;
    {
        ScriptedServer gone([](const Received&) { return Answer(200); });
        closedPort = gone.port();
    }
    const auto failure = FailureOf(
        *http,
        {"PROPFIND", "http://ivan:secret@127.0.0.1:" + std::to_string(closedPort) + "/", {}, ""});
    ASSERT_TRUE(failure);
    EXPECT_FALSE(Contains(*failure, "secret")) << *failure;
}

TEST(CurlHttp, EachNetworkFailureSaysWhatHappened)
{
    int closedPort = 0;
    {
        ScriptedServer gone([](const Received&) { return Answer(200); });
        closedPort = gone.port();
    }
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    ScriptedServer silent([](const Received&) { return std::string(); });
    kestovar::test::DavServer tls(kestovar::test::DavServerKind::Radicale, true);
    const std::string tlsHost = "127.0.0.1:" + std::to_string(tls.port());

    HttpOptions quick;
    quick.connectTimeout = std::chrono::seconds(10);
    quick.stallTimeout = std::chrono::seconds(1);
    const struct {
        const char* what;
        std::string url;
        std::string message;
    } cases[] = {
        {"connection refused",
         "http://" + closed + "/",
         "Не удалось соединиться с сервером «" + closed +
             "»: соединение отклонено или сервер недоступен."},
        {"unknown host",
         "https://kestovar-test.invalid/dav/",
         "Сервер «kestovar-test.invalid» не найден. Проверьте адрес сервера и подключение к сети."},
        {"no answer",
         silent.url("/"),
         "Сервер «127.0.0.1:" + std::to_string(silent.port()) +
             "» не отвечает: время ожидания истекло."},
        {"certificate of no known authority",
         tls.baseUrl(),
         "Сертификат сервера «" + tlsHost +
             "» не заслуживает доверия: он не подтверждён известным центром сертификации, "
             "просрочен или выдан на другое имя. Соединение не установлено."},
        {"no http", "ftp://127.0.0.1/", "Адрес сервера должен начинаться с http:// или https://."},
        {"malformed", "http://", "Адрес сервера записан неверно."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto http = MakeCurlHttp({"ivan", "secret"}, quick);
        // Without a body: the bytes of one would count as a transfer under
        // way for a few seconds, and the stall would show only later.
        EXPECT_EQ(FailureOf(*http, {"PROPFIND", c.url, {}, ""}), c.message);
    }
}
