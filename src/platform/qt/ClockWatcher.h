#pragma once
// Tells when the system clock is set (the date label refreshes then).

#include <QObject>

class QSocketNotifier;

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
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace kestovar::platform
