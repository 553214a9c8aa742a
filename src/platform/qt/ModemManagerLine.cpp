/*
 * Finds the modems that ModemManager reports with voice calling and makes each one a line device
 * that works over D-Bus. Connecting to the bus runs on a detached thread and is waited for only
 * briefly. The list of modems is fetched with a short blocking wait. Each device maps the layer's
 * call numbers to ModemManager call object paths. makeCall asks the modem to create a call and
 * then starts it, and the call's StateChanged signals become the layer's call states; release or
 * destruction unsubscribes and deletes the call object.
 */
#include "platform/qt/ModemManagerLine.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <QVariantMap>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kestovar::line {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ModemManager1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/ModemManager1");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kVoice = QStringLiteral("org.freedesktop.ModemManager1.Modem.Voice");
const QString kCall = QStringLiteral("org.freedesktop.ModemManager1.Call");

// How long opening the dial dialog may wait for the bus and for the list of
// modems; a modem's own operations are waited for without blocking.
constexpr std::chrono::milliseconds kConnectWait{300};
// The list timeout bounds the one blocking wait, GetManagedObjects in FindModemManagerDevices; the
// call timeout applies to CreateCall, Start and Hangup, whose answers arrive asynchronously.
constexpr int kListTimeoutMs = 700;
constexpr int kCallTimeoutMs = 60000;

// The states and reasons of a call as ModemManager numbers them.
enum MMCallState { MMDialing = 1, MMRingingOut = 2, MMActive = 4, MMTerminated = 7 };
enum MMCallStateReason { MMReasonTerminated = 4, MMReasonRefusedOrBusy = 5 };

// Connecting says hello to the bus and waits for its answer with no limit
// of ours, so it is done off the user-interface thread. A connection once
// made is kept for the life of the program; a failed one is tried again.
struct BusAttempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<QDBusConnection> bus;
};

// Keeps one attempt per address, so a caller arriving while the first is still connecting waits on
// the same attempt instead of starting another thread. A timed-out wait leaves the thread running,
// and a later call can pick up its result. A failed attempt is removed so that the next call
// starts afresh.
std::optional<QDBusConnection> ConnectBus(const QString& address)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<BusAttempt>> attempts;
    static int serial = 0;

    std::shared_ptr<BusAttempt> attempt;
    {
        const std::lock_guard lock(mutex);
        std::shared_ptr<BusAttempt>& slot = attempts[address];
        if (!slot) {
            slot = std::make_shared<BusAttempt>();
            // Each attempt gets a name of its own from serial, because connectToBus with a name
            // already in use hands back that existing connection; a failed connection is
            // disconnected so its name is freed.
            const QString name = QStringLiteral("kestovar-line-%1").arg(++serial);
            // The thread holds its own reference to the attempt, so the result still has somewhere
            // to go after every waiter has given up.
            std::thread([attempt = slot, address, name] {
                QDBusConnection bus =
                    address.isEmpty()
                        ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                        : QDBusConnection::connectToBus(address, name);
                const bool connected = bus.isConnected();
                if (!connected)
                    QDBusConnection::disconnectFromBus(name);
                const std::lock_guard lock(attempt->mutex);
                if (connected)
                    attempt->bus = bus;
                attempt->finished = true;
                attempt->done.notify_all();
            }).detach();
        }
        attempt = slot;
    }
    std::unique_lock lock(attempt->mutex);
    // The predicate covers a thread that finished before the wait began, and spurious wakeups.
    if (!attempt->done.wait_for(lock, kConnectWait, [&] { return attempt->finished; }))
        return std::nullopt;  // still connecting: perhaps the next time
    // A kept connection is checked again because it may have dropped since; a dropped one falls
    // through and is erased like a failed one.
    if (attempt->bus && attempt->bus->isConnected())
        return attempt->bus;
    lock.unlock();
    const std::lock_guard mapLock(mutex);
    // Erases only if the map still holds this attempt: another caller may already have erased it
    // and started a newer one, which must stay.
    if (attempts[address] == attempt)
        attempts.erase(address);
    return std::nullopt;
}

DWORD DisconnectMode(uint reason)
{
    switch (reason) {
    case MMReasonTerminated: return LINEDISCONNECTMODE_NORMAL;
    case MMReasonRefusedOrBusy: return LINEDISCONNECTMODE_BUSY;
    default: return LINEDISCONNECTMODE_UNKNOWN;
    }
}

class ModemVoiceLine : public LineDevice {
    Q_OBJECT
public:
    // owner is the unique bus name that answered GetManagedObjects; stateChanged accepts signals
    // from that sender alone.
    ModemVoiceLine(const QDBusConnection& bus, QString owner, QString modem)
        : bus_(bus),
          owner_(std::move(owner)),
          modem_(std::move(modem))
    {
    }
    // Calls with a path are unsubscribed and deleted on the modem; deleting a call hangs it up if
    // it is still in progress.
    ~ModemVoiceLine() override
    {
        for (auto& [id, call] : calls_) {
            if (!call.path.isEmpty())
                forget(call);
        }
    }

    void makeCall(DWORD id, const std::string& number) override
    {
        // An entry with an empty path marks a call being created. If release erases it meanwhile,
        // the reply handler sees it missing.
        calls_[id] = {};
        QDBusMessage create =
            QDBusMessage::createMethodCall(kService, modem_, kVoice, QStringLiteral("CreateCall"));
        create << QVariantMap{{QStringLiteral("number"), QString::fromStdString(number)}};
        whenAnswered(create, [this, id](const QDBusMessage& reply) {
            const auto c = calls_.find(id);
            // A failed CreateCall erases the call and answers false; no states follow for it.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                if (c != calls_.end()) {
                    calls_.erase(c);
                    emit callReplied(id, false);
                }
                return;
            }
            const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path();
            if (c == calls_.end()) {
                // Released while it was being created.
                deleteCall(path);
                return;
            }
            c->second.path = path;
            // The subscription uses an empty service, so any sender on that path matches, and
            // stateChanged filters by owner_. It is made before Start is sent.
            bus_.connect(QString(),
                         path,
                         kCall,
                         QStringLiteral("StateChanged"),
                         this,
                         SLOT(stateChanged(QDBusMessage)));
            // callReplied comes from the answer to Start, not to CreateCall.
            start(id);
        });
    }

    bool drop(DWORD id) override
    {
        const auto c = calls_.find(id);
        // A call still being created has no path to hang up, so the hang-up is refused at once.
        if (c == calls_.end() || c->second.path.isEmpty())
            return false;
        const QDBusMessage hangup = QDBusMessage::createMethodCall(
            kService, c->second.path, kCall, QStringLiteral("Hangup"));
        // Only the reply comes from here; DISCONNECTED and IDLE arrive through StateChanged once
        // the modem reports the call terminated.
        whenAnswered(hangup, [this, id](const QDBusMessage& reply) {
            if (calls_.contains(id))
                emit dropReplied(id, reply.type() == QDBusMessage::ReplyMessage);
        });
        return true;
    }

    void release(DWORD id) override
    {
        // An unknown number is ignored. A call still being created is simply erased, and its
        // creation reply then deletes the modem's call.
        const auto c = calls_.find(id);
        if (c == calls_.end())
            return;
        if (!c->second.path.isEmpty())
            forget(c->second);
        calls_.erase(c);
    }

    // A modem's dial string takes an international number as "+7...".
    bool takesPlus() const override { return true; }

private slots:
    void stateChanged(const QDBusMessage& signal)
    {
        // Only ModemManager's word counts; anyone on the bus could send this.
        if (signal.service() != owner_ || signal.arguments().size() < 3)
            return;
        // The second argument is taken as the new state and the third as the reason. For example,
        // state 7 with reason 5 gives DISCONNECTED with the busy mode, then IDLE.
        const int state = signal.arguments().at(1).toInt();
        const uint reason = signal.arguments().at(2).toUInt();
        // Only the first call on that path that has not ended is handled. ended keeps a repeated
        // Terminated from reporting DISCONNECTED and IDLE twice. Unlisted states are ignored.
        for (auto& [id, call] : calls_) {
            if (call.path != signal.path() || call.ended)
                continue;
            switch (state) {
            case MMDialing: emit callState(id, LINECALLSTATE_DIALING, 0); break;
            case MMRingingOut: emit callState(id, LINECALLSTATE_PROCEEDING, 0); break;
            case MMActive: emit callState(id, LINECALLSTATE_CONNECTED, 0); break;
            case MMTerminated:
                call.ended = true;
                emit callState(id, LINECALLSTATE_DISCONNECTED, DisconnectMode(reason));
                emit callState(id, LINECALLSTATE_IDLE, 0);
                break;
            default: break;
            }
            return;
        }
    }

private:
    struct Call {
        QString path;  // empty while it is being created
        bool ended = false;
    };

    template <class F> void whenAnswered(const QDBusMessage& message, F&& answered)
    {
        // The watcher is a child of this device, so a device destroyed before the answer takes the
        // watcher and its callback with it.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
        connect(watcher,
                &QDBusPendingCallWatcher::finished,
                this,
                [watcher, answered = std::forward<F>(answered)] {
                    // deleteLater defers the deletion to the event loop, because the watcher is
                    // still emitting finished.
                    watcher->deleteLater();
                    answered(watcher->reply());
                });
    }

    void start(DWORD id)
    {
        // Called right after the path is stored, so the entry exists; operator[] would otherwise
        // insert an empty one.
        const QDBusMessage start = QDBusMessage::createMethodCall(
            kService, calls_[id].path, kCall, QStringLiteral("Start"));
        whenAnswered(start, [this, id](const QDBusMessage& reply) {
            if (!calls_.contains(id))
                return;
            emit callReplied(id, reply.type() == QDBusMessage::ReplyMessage);
        });
    }

    // Deleting a call hangs it up when it is still in progress.
    void deleteCall(const QString& path)
    {
        QDBusMessage remove =
            QDBusMessage::createMethodCall(kService, modem_, kVoice, QStringLiteral("DeleteCall"));
        remove << QVariant::fromValue(QDBusObjectPath(path));
        // Sent without waiting for an answer; nothing depends on its outcome.
        bus_.send(remove);
    }

    void forget(const Call& call)
    {
        // Unsubscribes before deleting, so no further signals for that path reach this device.
        bus_.disconnect(QString(),
                        call.path,
                        kCall,
                        QStringLiteral("StateChanged"),
                        this,
                        SLOT(stateChanged(QDBusMessage)));
        deleteCall(call.path);
    }

    QDBusConnection bus_;
    QString owner_;  // ModemManager's unique name on the bus
    QString modem_;
    std::map<DWORD, Call> calls_;
};

}  // namespace

// Blocks for at most about the connect wait plus the list timeout. Every managed object that
// exposes the Voice interface becomes a device.
Devices FindModemManagerDevices(const QString& busAddress)
{
    const std::optional<QDBusConnection> bus = ConnectBus(busAddress);
    if (!bus)
        return {};
    const QDBusMessage list = QDBusMessage::createMethodCall(
        kService, kManagerPath, kObjectManager, QStringLiteral("GetManagedObjects"));
    QDBusPendingCall pending = bus->asyncCall(list, kListTimeoutMs);
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    // No ModemManager on the bus is the usual case, not an error.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    QMap<QDBusObjectPath, QMap<QString, QVariantMap>> objects;
    // The reply's first argument is decoded as a map from object path to its interfaces and their
    // properties.
    reply.arguments().at(0).value<QDBusArgument>() >> objects;
    Devices devices;
    for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
        if (o.value().contains(kVoice))
            devices.push_back(
                std::make_shared<ModemVoiceLine>(*bus, reply.service(), o.key().path()));
    }
    return devices;
}

}  // namespace kestovar::line

#include "ModemManagerLine.moc"
