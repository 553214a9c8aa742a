#pragma once
// The running instance's side of the single-instance rule: answers a later
// start that asks this instance to come forward.

#include "platform/qt/FdNotifier.h"

#include <QObject>

#include <memory>

namespace kestovar::platform {

class RestoreListener : public QObject {
    Q_OBJECT
public:
    // Takes over listenFd, the listening socket of the single-instance claim,
    // and closes it when destroyed. With -1 it listens to nothing.
    explicit RestoreListener(int listenFd, QObject* parent = nullptr);
    ~RestoreListener() override;

signals:
    // A later start asked this instance to come forward. Its answer goes out
    // when the connected slots have returned.
    void restoreRequested();

private:
    void acceptPending();

    std::unique_ptr<FdNotifier> socket_;
};

}  // namespace kestovar::platform
