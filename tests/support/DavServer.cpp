/*
 * Runs a real CardDAV server as a child process for one test and talks to it over plain sockets on
 * 127.0.0.1. The constructor picks the port once, and for Radicale it writes a password file, an
 * optional self-signed certificate and a config into the temporary folder; then it calls start.
 * start spawns the server and polls until its port accepts connections or the child exits, and
 * stop ends it and reaps it; pid_ is -1 whenever no child is running. createBook sets books up
 * with a hand-built HTTP request, and the log file collects the output of every tool and server
 * run.
 */
#include "support/DavServer.h"

#include "support/Waiting.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestovar::test {

namespace {

using namespace std::chrono_literals;

// A socket's descriptor, closed with the object.
class Socket {
public:
    // SOCK_CLOEXEC keeps these descriptors out of the servers and tools that Spawn starts with
    // exec.
    Socket()
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The port and address are put in network byte order.
sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that nothing listens on now. The server binds it a moment later;
// another program taking it in between would only make the start fail.
int FreePort()
{
    // Binding port 0 lets the kernel choose a port, and getsockname reads it back; the socket
    // closes on return, which leaves the port free for the server.
    Socket s;
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    return ntohs(a.sin_port);
}

// Each probe opens and closes a fresh socket; a refused connection means the server is not up yet.
bool Listening(int port)
{
    Socket s;
    const sockaddr_in a = Loopback(port);
    return ::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush reports a failed write as an exception rather than leaving a short file behind.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// Starts argv[0] (looked up in PATH) with its output appended to log. The
// child dies with the test's process, however that ends.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
{
    // The parent's pid is taken before fork so that the child can tell whether the parent died
    // before PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent had already gone, getppid no longer matches and the child exits rather
        // than run unwatched.
        if (::getppid() != parent)
            ::_exit(126);
        // O_APPEND lets htpasswd, openssl and every server start share one log without overwriting
        // each other.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // The servers are the system's Python programs: no other Python's
        // paths.
        ::unsetenv("PYTHONPATH");
        ::unsetenv("PYTHONHOME");
        // execvp needs a null-terminated array of char*; the strings stay alive in argv until the
        // exec. Exit code 126 marks a setup failure and 127 a failed exec.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs a tool to its end; throws when it fails.
void Run(const std::vector<std::string>& argv, const std::string& log)
{
    // This blocks until the child ends; anything but a normal exit with status 0 throws with the
    // whole log attached.
    const pid_t pid = Spawn(argv, log);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed:\n" + ReadAll(log));
}

// Standard Base64 with '=' padding, for the Basic authorization header. For 5 input bytes, the
// loop encodes one group of 3 into 4 characters and the two-byte branch adds 3 characters and one
// '=', giving 8 in all.
std::string Base64(const std::string& in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(in[i]) << 16 |
                           static_cast<unsigned char>(in[i + 1]) << 8 |
                           static_cast<unsigned char>(in[i + 2]);
        out += {table[n >> 18], table[n >> 12 & 63], table[n >> 6 & 63], table[n & 63]};
    }
    if (i + 1 == in.size()) {
        const unsigned n = static_cast<unsigned char>(in[i]) << 16;
        out += {table[n >> 18], table[n >> 12 & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned n =
            static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
        out += {table[n >> 18], table[n >> 12 & 63], table[n >> 6 & 63], '='};
    }
    return out;
}

// One plain HTTP request, for setting a server up without the code under
// test: the status of its answer.
int Request(int port, const std::string& method, const std::string& path, const std::string& user,
            const std::string& password, const std::string& body)
{
    // "Connection: close" makes the server close after its answer, so the recv loop below ends at
    // end of stream. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    Socket s;
    const sockaddr_in a = Loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot connect to the test server");
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/xml; charset=utf-8\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (!user.empty())
        request += "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n =
            ::send(s.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("cannot send to the test server");
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s.fd(), buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    // "HTTP/1.1 201 Created"
    const std::size_t space = answer.find(' ');
    // The status is the number after the first space: "HTTP/1.1 201 Created" gives 201. An empty
    // answer gives 0.
    return space == std::string::npos ? 0 : std::atoi(answer.c_str() + space + 1);
}

}  // namespace

DavServer::DavServer(DavServerKind kind, bool tls)
    : DavServer(kind, DavServerOptions{tls, false, ""})
{
}

DavServer::DavServer(DavServerKind kind, const DavServerOptions& options)
    : kind_(kind),
      options_(options)
{
    const bool tls = options.tls;
    // Only Radicale accepts non-default options; a Xandikos server with any of them is a test
    // error.
    if (kind != DavServerKind::Radicale &&
        (tls || options.logRequests || !options.password.empty()))
        throw std::logic_error("only the Radicale test server takes options");
    // The port is chosen once, so a stop followed by start serves the same address.
    port_ = FreePort();
    const std::string log = folder_ / "server.log";
    if (kind == DavServerKind::Radicale) {
        // A password with a colon and letters beyond ASCII, as users have.
        user_ = "ivan";
        // Xandikos leaves user_ and password_ empty, so Request sends it no Authorization header.
        password_ = options.password.empty() ? "пароль:Ключ 7" : options.password;
        // Radicale checks bcrypt only with a Python module that Debian
        // leaves out; APR1 MD5 needs only passlib.
        Run({"htpasswd", "-c", "-b", "-m", folder_ / "users", user_, password_}, log);
        std::string config = "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) + "\n";
        if (tls) {
            Run({"openssl",
                 "req",
                 "-x509",
                 "-newkey",
                 "ec",
                 "-pkeyopt",
                 "ec_paramgen_curve:prime256v1",
                 "-nodes",
                 "-days",
                 "2",
                 "-subj",
                 "/CN=127.0.0.1",
                 "-keyout",
                 folder_ / "key.pem",
                 "-out",
                 folder_ / "cert.pem"},
                log);
            config += "ssl = True\ncertificate = " + (folder_ / "cert.pem") +
                      "\nkey = " + (folder_ / "key.pem") + "\n";
        }
        // owner_only rights let the user reach only the collections under its own home, which is
        // why books live under homePath.
        config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + (folder_ / "users") +
                  "\nhtpasswd_encryption = md5\n"
                  // The pause after a wrong password, against guessing; a
                  // test needs none.
                  "delay = 0.01\n"
                  "[rights]\ntype = owner_only\n"
                  "[storage]\nfilesystem_folder = " +
                  (folder_ / "collections") +
                  "\n"
                  "[web]\ntype = none\n"
                  "[logging]\nlevel = " +
                  std::string(options.logRequests ? "info" : "warning") + "\n";
        WriteAll(folder_ / "config", config);
    }
    start();
}

DavServer::~DavServer()
{
    stop();
}

std::string DavServer::baseUrl() const
{
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/";
}

// baseUrl already ends in a slash, so the leading slash of the home path is dropped.
std::string DavServer::homeUrl() const
{
    return baseUrl() + homePath().substr(1);
}

std::string DavServer::homePath() const
{
    return kind_ == DavServerKind::Radicale ? "/" + user_ + "/" : "/user/contacts/";
}

void DavServer::start()
{
    // Calling start on a running server does nothing.
    if (pid_ > 0)
        return;
    const std::string log = folder_ / "server.log";
    if (kind_ == DavServerKind::Radicale)
        pid_ = Spawn({"radicale", "--config", folder_ / "config"}, log);
    else
        pid_ = Spawn({"xandikos",
                      "--autocreate",
                      "-d",
                      folder_ / "collections",
                      "-l",
                      "127.0.0.1",
                      "-p",
                      std::to_string(port_)},
                     log);
    bool ended = false;
    const bool up = WaitFor(
        [&] {
            int status = 0;
            // WNOHANG reaps a server that exited early without blocking, and ended tells that case
            // apart from a port that has started listening.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                return true;
            }
            return Listening(port_);
        },
        60s);
    // The child has been reaped, so stop must not signal this pid again.
    if (ended)
        pid_ = -1;
    if (!up || ended) {
        // After a timeout pid_ still names a live child, and stop kills and reaps it before the
        // error is thrown.
        stop();
        throw std::runtime_error("the test's CardDAV server did not start:\n" + this->log());
    }
}

void DavServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // The server gets 20 seconds to end after SIGTERM; after that SIGKILL and a blocking waitpid
    // make sure it has gone.
    const bool ended = WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20s);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string DavServer::log() const
{
    return ReadAll(folder_ / "server.log");
}

std::size_t DavServer::requestCount() const
{
    if (!options_.logRequests)
        throw std::logic_error("the server does not log its requests");
    // Radicale notes each request as it comes, before it checks the user:
    // "[INFO] PROPFIND request for '/ivan/' with depth '0' received from ..."
    const std::string text = log();
    std::size_t count = 0;
    // Each match counts once, and ++at moves the search past it. A log holding two "PROPFIND
    // request for '" lines gives 2.
    for (std::size_t at = 0; (at = text.find(" request for '", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

std::string DavServer::bookFolder(const std::string& name) const
{
    if (kind_ != DavServerKind::Radicale)
        throw std::logic_error("only Radicale's books are folders of cards");
    // For example, for the book "work", Radicale keeps the cards in
    // collections/collection-root/ivan/work inside the temporary folder.
    return folder_ / ("collections/collection-root" + homePath() + name);
}

std::string DavServer::createBook(const std::string& name, const std::string& displayName)
{
    // Request speaks plain HTTP only, so it cannot reach a TLS server.
    if (options_.tls)
        throw std::logic_error("books are made on the plain server only");
    const std::string path = homePath() + name + "/";
    std::string props = "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>";
    if (!displayName.empty())
        props += "<D:displayname>" + displayName + "</D:displayname>";
    const int status =
        Request(port_,
                "MKCOL",
                path,
                user_,
                password_,
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                "<D:mkcol xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
                "<D:set><D:prop>" +
                    props + "</D:prop></D:set></D:mkcol>");
    // Only 201 Created counts as success. Any other status, or 0 for no answer, throws with the
    // server's log attached.
    if (status != 201)
        throw std::runtime_error("MKCOL " + path + " answered " + std::to_string(status) + ":\n" +
                                 log());
    return baseUrl() + path.substr(1);
}

}  // namespace kestovar::test
