#include "platform/qt/RestoreListener.h"

#include "platform/SingleInstance.h"

#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>

namespace kestovar::platform {

namespace {

// A request is one short line; anything longer is not ours.
constexpr std::size_t kMaxRequest = 64;
// A start that connects but says nothing is dropped after this long.
constexpr int kClientTimeoutMs = 5000;

// One connection from a later start: non-blocking, read as it arrives so that
// a slow or silent client never holds up the window.
class RestoreClient : public QObject {
public:
    RestoreClient(int fd, std::function<void()> onRequest, QObject* parent)
        : QObject(parent),
          socket_(fd, this, [this] { readSome(); }),
          onRequest_(std::move(onRequest))
    {
        QTimer::singleShot(kClientTimeoutMs, this, [this] { finish(); });
    }

private:
    void readSome()
    {
        char buf[kMaxRequest];
        const ssize_t n = ::recv(socket_.fd(), buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            finish();
            return;
        }
        request_.append(buf, static_cast<std::size_t>(n));
        const auto nl = request_.find('\n');
        if (nl == std::string::npos) {
            if (request_.size() > kMaxRequest)
                finish();
            return;
        }
        if (std::string_view(request_).substr(0, nl + 1) != kRestoreRequest) {
            finish();
            return;
        }
        // No more reading; the slots may run a nested event loop.
        socket_.setEnabled(false);
        QPointer<RestoreClient> self(this);
        onRequest_();
        if (!self)
            return;
        // The reply is a few bytes into an empty socket buffer: it fits at once.
        ::send(
            socket_.fd(), kRestoreReply.data(), kRestoreReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
    }

    void finish()
    {
        socket_.close();
        deleteLater();
    }

    FdNotifier socket_;
    std::function<void()> onRequest_;
    std::string request_;
};

}  // namespace

RestoreListener::RestoreListener(int listenFd, QObject* parent)
    : QObject(parent)
{
    if (listenFd < 0)
        return;
    // Accept must never wait: another start may have given up meanwhile.
    ::fcntl(listenFd, F_SETFL, ::fcntl(listenFd, F_GETFL) | O_NONBLOCK);
    socket_ = std::make_unique<FdNotifier>(listenFd, this, [this] { acceptPending(); });
}

RestoreListener::~RestoreListener() = default;

void RestoreListener::acceptPending()
{
    for (;;) {
        const int client = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or the like: the waiting start stays in
                // the queue; look again in a while instead of spinning.
                socket_->setEnabled(false);
                QTimer::singleShot(1000, this, [this] { socket_->setEnabled(true); });
            }
            return;
        }
        // The folder of the socket already keeps other users out; this is
        // the second lock on the door.
        if (!PeerIsSameUser(client)) {
            ::close(client);
            continue;
        }
        new RestoreClient(
            client, [this] { emit restoreRequested(); }, this);
    }
}

}  // namespace kestovar::platform
