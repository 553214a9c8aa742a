#pragma once
// A relay between the command under test and a CardDAV server: it listens on
// 127.0.0.1 at a port of its own, passes every byte on both ways, and counts
// the HTTP requests that go through it. A test sees each request whole
// before the server does, and the first bytes of its answer before the
// command does, and may act right there: stop the server, kill the command,
// or cut the connection. So a test hits an exact point of a sync without
// waiting for a moment to come.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestovar::synctest {

class Relay {
public:
    struct Point {
        int request = 0;  // counts from 1 over all connections
        std::string method;
        // false: the request has come whole and has not gone on yet;
        // true: the server has begun to answer it, and none of the answer
        // has gone on yet.
        bool answer = false;
    };
    // Called on the relay's thread at each point; false cuts the connection
    // there, and what was held goes nowhere.
    using Hook = std::function<bool(const Point&)>;

    explicit Relay(int serverPort)
        : serverPort_(serverPort),
          upstream_(serverPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (listen_ < 0 || wake_ < 0 ||
            ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            ::listen(listen_, 16) != 0)
            throw std::runtime_error("the relay cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay()
    {
        end_ = true;
        wake();
        thread_.join();
        if (listen_ >= 0)
            ::close(listen_);
        ::close(wake_);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int port() const { return port_; }
    // The server's address with the relay's port in it.
    std::string through(const std::string& serverUrl) const
    {
        const std::string from = ":" + std::to_string(serverPort_) + "/";
        const std::size_t at = serverUrl.find(from);
        if (at == std::string::npos)
            throw std::logic_error("not an address of the relayed server: " + serverUrl);
        return serverUrl.substr(0, at) + ":" + std::to_string(port_) + "/" +
               serverUrl.substr(at + from.size());
    }

    void setHook(Hook hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    // New connections go to the server at this port from now on.
    void forwardTo(int port) { upstream_ = port; }

    // Requests seen so far.
    int requests() const { return requests_; }
    // Each of them whole, head and body, in the order they came.
    std::vector<std::string> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // From a hook: closes every connection's side towards the server now,
    // while the command's side stays open until the hook returns. So a hook
    // can stop the server (which waits for its connections to end) before
    // the command sees anything.
    void closeServerSides()
    {
        if (std::this_thread::get_id() != thread_.get_id())
            throw std::logic_error("closeServerSides() is for the relay's hooks");
        for (Connection& c : connections_)
            if (c.open && c.server >= 0) {
                ::close(c.server);
                c.server = -1;
            }
    }

    // Stops listening and drops every connection: a request to the port is
    // refused from now on, as where no server runs.
    void close()
    {
        wake();
        std::unique_lock lock(mutex_);
        closedCv_.wait(lock, [this] { return closed_; });
    }

private:
    static sockaddr_in Loopback(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // Closes the relay, or ends its thread with end_.
    void wake()
    {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }

    struct Connection {
        int client = -1, server = -1;
        std::string pending;  // from the client, not yet a whole request
        int awaiting = 0;     // the request whose answer has not begun yet
        std::string method;
        bool open = true;
    };

    static void Shut(Connection& c)
    {
        if (!c.open)
            return;
        ::close(c.client);
        if (c.server >= 0)
            ::close(c.server);
        c.open = false;
    }

    static bool SendAll(int fd, const char* data, std::size_t size)
    {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool call(const Point& point)
    {
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            hook = hook_;
        }
        return !hook || hook(point);
    }

    // The length of the first whole request in bytes (head and body), or 0
    // while it is still coming. The command sends a body only with a
    // Content-Length.
    static std::size_t WholeRequest(const std::string& bytes)
    {
        const std::size_t end = bytes.find("\r\n\r\n");
        if (end == std::string::npos)
            return 0;
        std::size_t length = 0;
        for (std::size_t line = bytes.find("\r\n"); line < end;) {
            const std::size_t next = bytes.find("\r\n", line + 2);
            const std::string header = bytes.substr(line + 2, next - line - 2);
            if (strncasecmp(header.c_str(), "Content-Length:", 15) == 0)
                length = std::strtoul(header.c_str() + 15, nullptr, 10);
            if (strncasecmp(header.c_str(), "Transfer-Encoding:", 18) == 0)
                throw std::logic_error("the relay cannot follow a chunked request");
            line = next;
        }
        return bytes.size() >= end + 4 + length ? end + 4 + length : 0;
    }

    void fromClient(Connection& c)
    {
        char buffer[16384];
        const ssize_t n = ::recv(c.client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return Shut(c);
        c.pending.append(buffer, static_cast<std::size_t>(n));
        while (std::size_t length = WholeRequest(c.pending)) {
            Point point;
            point.request = ++requests_;
            point.method = c.pending.substr(0, c.pending.find(' '));
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(c.pending.substr(0, length));
            }
            if (!call(point) || !SendAll(c.server, c.pending.data(), length))
                return Shut(c);
            c.awaiting = point.request;
            c.method = point.method;
            c.pending.erase(0, length);
        }
    }

    void fromServer(Connection& c)
    {
        char buffer[16384];
        const ssize_t n = ::recv(c.server, buffer, sizeof buffer, 0);
        if (n <= 0)
            return Shut(c);
        if (c.awaiting != 0) {
            Point point;
            point.request = c.awaiting;
            point.method = c.method;
            point.answer = true;
            c.awaiting = 0;
            if (!call(point))
                return Shut(c);
        }
        if (!SendAll(c.client, buffer, static_cast<std::size_t>(n)))
            Shut(c);
    }

    void accept()
    {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(upstream_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            // No server: the command sees its connection closed at once.
            ::close(client);
            if (server >= 0)
                ::close(server);
            return;
        }
        Connection c;
        c.client = client;
        c.server = server;
        connections_.push_back(std::move(c));
    }

    void run()
    {
        for (;;) {
            connections_.remove_if([](const Connection& c) { return !c.open; });
            std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listen_, POLLIN, 0}};
            for (const Connection& c : connections_) {
                fds.push_back({c.client, POLLIN, 0});
                fds.push_back({c.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof count);
                for (Connection& c : connections_)
                    Shut(c);
                if (listen_ >= 0) {
                    ::close(listen_);
                    listen_ = -1;
                }
                {
                    std::lock_guard lock(mutex_);
                    closed_ = true;
                }
                closedCv_.notify_all();
                if (end_)
                    return;
                continue;
            }
            std::size_t i = 2;
            for (Connection& c : connections_) {
                const short fromClientEvents = fds[i++].revents;
                const short fromServerEvents = fds[i++].revents;
                if (c.open && fromClientEvents)
                    fromClient(c);
                if (c.open && fromServerEvents)
                    fromServer(c);
            }
            if (listen_ >= 0 && (fds[1].revents & POLLIN))
                accept();
        }
    }

    int serverPort_;
    std::atomic<int> upstream_;
    int port_ = 0;
    int listen_ = -1, wake_ = -1;
    std::atomic<int> requests_{0};
    std::atomic<bool> end_{false};
    mutable std::mutex mutex_;
    std::condition_variable closedCv_;
    std::vector<std::string> seen_;
    bool closed_ = false;
    Hook hook_;
    std::list<Connection> connections_;
    std::thread thread_;
};

}  // namespace kestovar::synctest
