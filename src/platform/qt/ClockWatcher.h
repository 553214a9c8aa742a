#pragma once
// Tells when the system clock is set (the date label refreshes then).

#include "platform/qt/FdNotifier.h"

#include <QObject>

#include <memory>

namespace kestovar::platform {

class ClockWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClockWatcher(QObject* parent = nullptr);
    ~ClockWatcher() override;

signals:
    void clockSet();

private:
    void rearm();
    void readNotice();

    std::unique_ptr<FdNotifier> timer_;
};

}  // namespace kestovar::platform
