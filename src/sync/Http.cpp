/*
 * Implements Http on one libcurl easy handle. Options that hold for every request are set once in
 * the constructor; send sets the per-request ones, runs the transfer synchronously, and reads the
 * status, content type and final address. The body and ETag arrive through the static callbacks
 * OnBody and OnHeader, which write into response_ through the this pointer registered with
 * libcurl. send resets that state before each transfer and moves it out afterwards, so one
 * CurlHttp serves one request at a time. Failures become NetworkError with a message naming only
 * the host.
 */
#include "sync/Http.h"

#include "sync/Url.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>
#include <string_view>

namespace kestovar::sync {

namespace {

// What a single answer may hold: a book of many thousand cards with photos
// fits; a server that never stops sending does not fill the memory.
constexpr std::size_t kMaxBody = 256u << 20;
// Past this many redirects libcurl stops with CURLE_TOO_MANY_REDIRECTS, which FailureMessage
// reports.
constexpr long kMaxRedirects = 5;

// curl_global_init must run once before any handle; call_once makes concurrent first constructions
// wait for it. If it throws, call_once is not marked done, so the next CurlHttp tries again.
void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw NetworkError("Не удалось подготовить сетевую библиотеку libcurl.");
    });
}

// Compares ASCII letters without case, as HTTP treats header names, the status line's "HTTP/" and
// URL schemes.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Strips whitespace from both ends, including the CRLF that ends each header line libcurl passes
// in.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Frees the header list on every exit from send, a throw included.
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// The message for a transfer that failed; names the host only, so that
// neither a path nor the password (which may have been typed into the
// address) can show.
std::string FailureMessage(CURLcode code, const std::string& url, bool tooBig)
{
    const std::string host = "«" + HostOf(url) + "»";
    // The common codes get a message the user can act on; any other code falls through to
    // libcurl's own text and number.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Сервер " + host + " не найден. Проверьте адрес сервера и подключение к сети.";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Прокси-сервер не найден. Проверьте настройки прокси и подключение к сети.";
    case CURLE_COULDNT_CONNECT:
        return "Не удалось соединиться с сервером " + host +
               ": соединение отклонено или сервер недоступен.";
    case CURLE_OPERATION_TIMEDOUT:
        return "Сервер " + host + " не отвечает: время ожидания истекло.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "Сертификат сервера " + host +
               " не заслуживает доверия: он не подтверждён известным центром сертификации, "
               "просрочен или выдан на другое имя. Соединение не установлено.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
        return "Не удалось установить защищённое соединение с сервером " + host + ".";
    case CURLE_TOO_MANY_REDIRECTS:
        return "Сервер " + host + " перенаправляет запрос слишком много раз.";
    // The handle allows only http and https, and after an https address only https redirects, so
    // this code means either a redirect from https to http or an address with another scheme.
    case CURLE_UNSUPPORTED_PROTOCOL:
        if (StartsWithNoCase(url, "https://"))
            return "Сервер " + host +
                   " перенаправляет запрос на адрес без защищённого соединения; запрос не отправлен.";
        return "Адрес сервера должен начинаться с http:// или https://.";
    case CURLE_URL_MALFORMAT: return "Адрес сервера записан неверно.";
    case CURLE_WEIRD_SERVER_REPLY: return "Сервер " + host + " ответил не по протоколу HTTP.";
    // OnBody refusing data also ends in a write error; tooBig marks that case, and other write
    // errors take the generic message.
    case CURLE_WRITE_ERROR:
        if (tooBig)
            return "Ответ сервера " + host + " слишком велик.";
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return "Соединение с сервером " + host + " прервалось. Повторите попытку позже.";
    default: break;
    }
    return "Ошибка сети при обращении к серверу " + host + ": " + curl_easy_strerror(code) +
           " (код libcurl " + std::to_string(code) + ").";
}

class CurlHttp final : public Http {
public:
    CurlHttp(const Credentials& credentials, const HttpOptions& options)
    {
        InitCurl();
        curl_ = curl_easy_init();
        if (!curl_)
            throw NetworkError("Не удалось подготовить сетевую библиотеку libcurl.");
        // Set once for every request of the handle, whose connection stays
        // open between them.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(
            curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connectTimeout.count()));
        // Together with LOW_SPEED_TIME, this aborts a transfer that moves less than one byte per
        // second for stallTimeout seconds.
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(
            curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()));
        curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, kMaxRedirects);
        // WebDAV's methods and their bodies stay the same on every redirect,
        // not only on 307 and 308.
        curl_easy_setopt(curl_, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        curl_easy_setopt(curl_, CURLOPT_USERAGENT, options.userAgent.c_str());
        // An empty string offers every encoding libcurl supports, and libcurl decodes the body
        // before OnBody sees it.
        curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl_, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &CurlHttp::OnBody);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &CurlHttp::OnHeader);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
        // Progress callbacks are turned on only when there is a flag to poll.
        if (options.cancel != nullptr) {
            cancel_ = options.cancel;
            curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &CurlHttp::OnProgress);
            curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
        }
        // With no user name, no credentials are set and requests go unauthenticated.
        if (!credentials.user.empty()) {
            // libcurl copies the strings. It sends them only to the host the
            // request was for, not to another one a redirect names.
            curl_easy_setopt(curl_, CURLOPT_USERNAME, credentials.user.c_str());
            curl_easy_setopt(curl_, CURLOPT_PASSWORD, credentials.password.c_str());
            curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
        }
    }
    ~CurlHttp() override { curl_easy_cleanup(curl_); }
    // The handle's callbacks hold this object's address, and a copy would free the handle twice.
    CurlHttp(const CurlHttp&) = delete;
    CurlHttp& operator=(const CurlHttp&) = delete;

    HttpResponse send(const HttpRequest& request) override
    {
        // A password typed into the address would override the account's,
        // and would show in the effective address.
        const std::string url = WithoutUserInfo(request.url);
        // Clears the previous answer, which the last send moved from.
        response_ = {};
        tooBig_ = false;

        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // After an https address, a redirect may lead only to https; from an http address, either
        // scheme may follow.
        curl_easy_setopt(curl_,
                         CURLOPT_REDIR_PROTOCOLS_STR,
                         StartsWithNoCase(url, "https://") ? "https" : "http,https");

        Slist headers;
        bool hasContentType = false;
        // A Content-Type the caller gives is kept as is; otherwise one is blanked below for
        // requests with a body.
        for (const auto& [name, value] : request.headers) {
            hasContentType = hasContentType || StartsWithNoCase(name, "content-type");
            headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
        }
        // No "Expect: 100-continue" round trip before a body; some servers
        // never answer it, and libcurl would wait a second for each request.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        // PUT and POST count as having a body even when it is empty, so an empty card still goes
        // as a zero-length body and not as a GET.
        const bool hasBody =
            !request.body.empty() || request.method == "PUT" || request.method == "POST";
        // The empty header stops libcurl from adding its form content type to a POSTFIELDS body.
        if (hasBody && !hasContentType)
            headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());

        if (hasBody) {
            curl_easy_setopt(
                curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // POSTFIELDS does not copy: it points into request.body, which lives until perform
            // returns.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, request.body.data());
        } else {
            // This takes the handle out of the body mode a previous request may have left it in.
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        // Methods other than GET and POST (PUT, DELETE, PROPFIND, REPORT) are sent as a custom
        // request over the body mode set above; nullptr clears the previous request's custom
        // method.
        curl_easy_setopt(
            curl_,
            CURLOPT_CUSTOMREQUEST,
            request.method == "GET" || request.method == "POST" ? nullptr : request.method.c_str());

        // A cancel raised before the transfer stops it here, before any connection is made, since
        // OnProgress runs only during a transfer.
        if (cancel_ != nullptr && cancel_->load())
            throw NetworkError(kCancelled);
        const CURLcode code = curl_easy_perform(curl_);
        // The option points into the request's body and headers.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
        // OnProgress returned non-zero.
        if (code == CURLE_ABORTED_BY_CALLBACK)
            throw NetworkError(kCancelled);
        if (code != CURLE_OK)
            throw NetworkError(FailureMessage(code, url, tooBig_));

        long status = 0;
        // This is the status of the last answer, after redirects and authentication rounds.
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        response_.status = static_cast<int>(status);
        char* contentType = nullptr;
        if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
            contentType)
            response_.contentType = contentType;
        char* effective = nullptr;
        // The address after any redirects; the requested one when libcurl reports none.
        if (curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            response_.url = effective;
        else
            response_.url = url;
        // Leaves response_ moved-from until the next send resets it.
        return std::move(response_);
    }

private:
    static constexpr const char* kCancelled = "Синхронизация прервана.";

    // libcurl asks about once a second, and more often while data flows.
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which send turns
        // into the cancel error.
        return static_cast<CurlHttp*>(self)->cancel_->load() ? 1 : 0;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* http = static_cast<CurlHttp*>(self);
        const std::size_t bytes = size * count;
        // The limit counts only the current answer's body, since OnHeader clears it on each new
        // status line. A chunk that would take the body past 256 MiB is refused whole, and
        // returning 0 aborts the transfer with CURLE_WRITE_ERROR.
        if (http->response_.body.size() + bytes > kMaxBody) {
            http->tooBig_ = true;
            return 0;
        }
        http->response_.body.append(data, bytes);
        return bytes;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto* http = static_cast<CurlHttp*>(self);
        const std::string_view line(data, size * count);
        if (StartsWithNoCase(line, "HTTP/")) {
            // A new answer (after a redirect or an authentication round):
            // only the last one counts.
            http->response_.etag.clear();
            http->response_.body.clear();
        } else if (StartsWithNoCase(line, "etag:")) {
            // Keeps the value after "etag:" with spaces and CRLF trimmed; quotes and any W/ prefix
            // stay as the server wrote them.
            http->response_.etag = Trimmed(line.substr(5));
        }
        // Every header byte is accepted; returning a smaller count would abort the transfer.
        return size * count;
    }

    CURL* curl_ = nullptr;
    // Owned by the caller; another thread may set it while this one only reads it.
    const std::atomic<bool>* cancel_ = nullptr;
    HttpResponse response_;
    bool tooBig_ = false;
};

}  // namespace

// Each call makes its own handle, with its own connection.
std::unique_ptr<Http> MakeCurlHttp(const Credentials& credentials, const HttpOptions& options)
{
    return std::make_unique<CurlHttp>(credentials, options);
}

}  // namespace kestovar::sync
