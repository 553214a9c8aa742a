#pragma once
// An HTTP server inside the test, on 127.0.0.1 at a free port, that answers
// each request as the test's handler says and keeps what it received: what
// the HTTP client sends, how it follows redirects, how it fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestovar::synctest {

struct Received {
    std::string method;
    std::string target;  // "/path?query"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int connection = 0;  // counts from 1 in the order the server accepted them

    // The value of a header by its name in any case; "" when absent.
    std::string header(const std::string& name) const
    {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0)
                return v;
        return {};
    }
    bool has(const std::string& name) const
    {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                return true;
        return false;
    }
};

// "HTTP/1.1 <status>" with the headers and the body, and a Content-Length.
inline std::string Answer(int status, const std::string& headers = "", const std::string& body = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ScriptedServer {
public:
    // The raw answer to a request; an empty one leaves the request without
    // an answer until the server ends.
    using Handler = std::function<std::string(const Received&)>;

    explicit ScriptedServer(Handler handler)
        : handler_(std::move(handler))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || stop_ < 0 ||
            ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("the scripted server cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(listen_);
        ::close(stop_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Received> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Waits until fd can be read; false when the server is to end.
    bool readable(int fd)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {}
        return (fds[1].revents & POLLIN) == 0;
    }

    void serve()
    {
        int connections = 0;
        while (readable(listen_)) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            const bool more = converse(c, ++connections);
            ::close(c);
            if (!more)
                return;
        }
    }

    // The requests of one connection, one after another; false when the
    // server is to end.
    bool converse(int c, int connection)
    {
        std::string in;
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                if (!receive(c, in))
                    return goOn_;
            }
            Received r;
            r.connection = connection;
            const std::string head = in.substr(0, end);
            in.erase(0, end + 4);
            std::size_t lineEnd = head.find("\r\n");
            const std::string requestLine = head.substr(0, lineEnd);
            const std::size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
            r.method = requestLine.substr(0, s1);
            r.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
            while (lineEnd != std::string::npos) {
                const std::size_t next = head.find("\r\n", lineEnd + 2);
                const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
                lineEnd = next;
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos)
                    continue;
                std::size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ')
                    ++value;
                r.headers.emplace_back(line.substr(0, colon), line.substr(value));
            }
            const std::size_t length =
                std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
            while (in.size() < length)
                if (!receive(c, in))
                    return goOn_;
            r.body = in.substr(0, length);
            in.erase(0, length);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(r);
            }
            const std::string answer = handler_(r);
            if (answer.empty()) {
                readable(stop_);
                return false;
            }
            if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                return true;
        }
    }

    // Appends what the connection brings; false when it closed or the
    // server is to end.
    bool receive(int c, std::string& in)
    {
        if (!readable(c)) {
            goOn_ = false;
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) {
            goOn_ = true;
            return false;
        }
        in.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    Handler handler_;
    int listen_ = -1, stop_ = -1, port_ = 0;
    // Why the last receive() failed: the connection closed (the server goes
    // on with the next one) or the server is to end.
    bool goOn_ = true;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::thread thread_;
};

}  // namespace kestovar::synctest
