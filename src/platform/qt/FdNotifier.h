#pragma once
// A file descriptor owned together with the notifier that watches it for
// reading. The notifier is switched off before the descriptor closes, so it
// never watches a closed descriptor or one that the system has reused.

#include <functional>

class QObject;
class QSocketNotifier;

namespace kestovar::platform {

class FdNotifier {
public:
    // Owns nothing.
    FdNotifier() = default;
    // Takes over fd and calls onReadable, in the context of owner, whenever
    // it can be read.
    FdNotifier(int fd, QObject* owner, std::function<void()> onReadable);
    ~FdNotifier();
    FdNotifier(const FdNotifier&) = delete;
    FdNotifier& operator=(const FdNotifier&) = delete;

    int fd() const { return fd_; }
    void setEnabled(bool enabled);
    // Stops watching and closes the descriptor; nothing when already closed.
    void close();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;  // a child of the owner
};

}  // namespace kestovar::platform
