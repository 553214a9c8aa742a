#include "app/ui/StartProbe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace kestovar {

namespace {

// Watches every event of the application. A turn of the event loop starts
// with a zero timer, which fires once the window system's events are handled,
// and ends with a posted event of low priority, which comes after every event
// posted before it (the widgets' paints among them). A turn in which no other
// event was delivered means the loop is idle.
class IdleWatch : public QObject {
public:
    IdleWatch(QWidget& window, std::function<bool()> ready)
        : window_(&window),
          ready_(std::move(ready))
    {
        turnTimer_.setSingleShot(true);
        turnTimer_.setInterval(0);
        QObject::connect(&turnTimer_, &QTimer::timeout, this, [this] {
            QCoreApplication::postEvent(this, new QEvent(kTurnEnd), Qt::LowEventPriority);
        });
        // Called before the loop waits for more events: where a turn begins.
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock,
                         this,
                         [this] { maybeStart(); });
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != this && watched != &turnTimer_)
            ++foreign_;
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kTurnEnd)
            return QObject::event(event);
        turning_ = false;
        if (foreign_ == foreignAtStart_ && settled()) {
            std::fputs("idle\n", stdout);
            std::fflush(stdout);
            ::_exit(0);
        }
        maybeStart();
        return true;
    }

private:
    static constexpr auto kTurnEnd = QEvent::Type(QEvent::User + 0x4B53);

    bool settled() const
    {
        const QWindow* handle = window_ ? window_->windowHandle() : nullptr;
        return handle && handle->isExposed() && ready_();
    }

    void maybeStart()
    {
        if (turning_ || !settled())
            return;
        turning_ = true;
        foreignAtStart_ = foreign_;
        turnTimer_.start();
    }

    QPointer<QWidget> window_;
    std::function<bool()> ready_;
    QTimer turnTimer_;
    bool turning_ = false;
    unsigned long foreign_ = 0;
    unsigned long foreignAtStart_ = 0;
};

}  // namespace

void ExitWhenIdleIfAsked(QWidget& window, std::function<bool()> ready)
{
    if (!std::getenv("KESTOVAR_EXIT_WHEN_IDLE"))
        return;
    // Lives until the process ends; it ends the process itself.
    new IdleWatch(window, std::move(ready));
}

}  // namespace kestovar
