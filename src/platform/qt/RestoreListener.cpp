#include "platform/qt/RestoreListener.h"

#include "platform/SingleInstance.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
        : QObject(parent), fd_(fd), onRequest_(std::move(onRequest))
    {
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &RestoreClient::readSome);
        QTimer::singleShot(kClientTimeoutMs, this, [this] { finish(); });
    }
    ~RestoreClient() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    void readSome()
    {
        char buf[kMaxRequest];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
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
        notifier_->setEnabled(false);
        QPointer<RestoreClient> self(this);
        onRequest_();
        if (!self)
            return;
        // The reply is a few bytes into an empty socket buffer: it fits at once.
        ::send(fd_, kRestoreReply.data(), kRestoreReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        finish();
    }

    void finish()
    {
        notifier_->setEnabled(false);
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        deleteLater();
    }

    int fd_;
    std::function<void()> onRequest_;
    QSocketNotifier* notifier_ = nullptr;
    std::string request_;
};

} // namespace

RestoreListener::RestoreListener(int listenFd, QObject* parent)
    : QObject(parent), fd_(listenFd)
{
    if (fd_ < 0)
        return;
    // Accept must never wait: another start may have given up meanwhile.
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &RestoreListener::acceptPending);
}

RestoreListener::~RestoreListener()
{
    if (notifier_)
        notifier_->setEnabled(false);
    if (fd_ >= 0)
        ::close(fd_);
}

void RestoreListener::acceptPending()
{
    for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or the like: the waiting start stays in
                // the queue; look again in a while instead of spinning.
                notifier_->setEnabled(false);
                QTimer::singleShot(1000, this, [this] { notifier_->setEnabled(true); });
            }
            return;
        }
        // The folder of the socket already keeps other users out; this is
        // the second lock on the door.
        if (!PeerIsSameUser(client)) {
            ::close(client);
            continue;
        }
        new RestoreClient(client, [this] { emit restoreRequested(); }, this);
    }
}

} // namespace kestovar::platform
