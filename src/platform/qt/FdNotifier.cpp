/*
 * Pairs a descriptor with a read notifier made a child of the owner, so the owner rather than this
 * deletes it; close switches the notifier off before closing the descriptor.
 */
#include "platform/qt/FdNotifier.h"

#include <QSocketNotifier>

#include <utility>

#include <unistd.h>

namespace kestovar::platform {

FdNotifier::FdNotifier(int fd, QObject* owner, std::function<void()> onReadable)
    : fd_(fd)
{
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, owner);
    QObject::connect(notifier_, &QSocketNotifier::activated, owner, std::move(onReadable));
}

FdNotifier::~FdNotifier()
{
    close();
}

void FdNotifier::setEnabled(bool enabled)
{
    if (notifier_)
        notifier_->setEnabled(enabled);
}

void FdNotifier::close()
{
    setEnabled(false);
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes later calls, the destructor's included, skip the close.
        fd_ = -1;
    }
}

}  // namespace kestovar::platform
