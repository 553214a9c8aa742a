// The ModemManager line devices against a fake ModemManager of ours, on a
// private bus that the test starts with dbus-daemon and stops again. The
// fake answers on a thread of its own, as the real one answers from another
// process, so that the waits of the device search meet a live peer.

#include "platform/qt/Line.h"
#include "platform/qt/ModemManagerLine.h"

#include "LineNotices.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

using namespace kestovar::line;
using kestovar::test::Notice;
using kestovar::test::notices;

namespace {

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

const QString kService = QStringLiteral("org.freedesktop.ModemManager1");
const QString kRoot = QStringLiteral("/org/freedesktop/ModemManager1");
const QString kVoice = QStringLiteral("org.freedesktop.ModemManager1.Modem.Voice");
const QString kCall = QStringLiteral("org.freedesktop.ModemManager1.Call");

// A bus of the test's own, with a configuration that lets anyone own any
// name and talk to anyone.
class PrivateBus {
public:
    PrivateBus()
    {
        daemon_.start(QStringLiteral(KESTOVAR_DBUS_DAEMON),
                      {QStringLiteral("--config-file=" KESTOVAR_TEST_BUS_CONFIG),
                       QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000))
            address_ = QString::fromLatin1(daemon_.readLine().trimmed());
    }
    ~PrivateBus()
    {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
};

PrivateBus* bus = nullptr;

// ModemManager as far as the line uses it: the object list, calls created
// on a modem's voice interface, started, hung up and deleted. Its calls
// change state when the test says so; a hang-up ends the call at once.
class FakeModemManager : public QDBusVirtualObject {
public:
    struct Modem {
        QString path;
        bool voice = true;
    };

    // What was asked of it, one line per method call.
    QStringList log() const
    {
        const QMutexLocker lock(&mutex_);
        return log_;
    }
    std::atomic<bool> failCreate = false;

    // Registers on the private bus from its own thread.
    void start(std::vector<Modem> modems)
    {
        modems_ = std::move(modems);
        thread_.start();
        moveToThread(&thread_);
        QMetaObject::invokeMethod(
            this,
            [this] {
                connection_ = std::make_unique<QDBusConnection>(
                    QDBusConnection::connectToBus(bus->address(), QStringLiteral("fake-mm")));
                connection_->registerVirtualObject(kRoot, this, QDBusConnection::SubPath);
                connection_->registerService(kService);
            },
            Qt::BlockingQueuedConnection);
    }
    ~FakeModemManager() override
    {
        if (!thread_.isRunning())
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                connection_->unregisterService(kService);
                connection_->unregisterObject(kRoot, QDBusConnection::UnregisterTree);
                connection_.reset();
                QDBusConnection::disconnectFromBus(QStringLiteral("fake-mm"));
                moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    // The call changes state, with ModemManager's numbers.
    void setState(const QString& call, int state, uint reason)
    {
        emitState(*connection_, call, state, reason);
    }
    static void emitState(const QDBusConnection& from, const QString& call, int state, uint reason)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(call, kCall, QStringLiteral("StateChanged"));
        signal << 0 << state << reason;
        from.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        const QString member = m.member();
        if (member == QLatin1String("GetManagedObjects") && m.path() == kRoot) {
            ManagedObjects objects;
            for (const Modem& modem : modems_) {
                Interfaces interfaces{{QStringLiteral("org.freedesktop.ModemManager1.Modem"), {}}};
                if (modem.voice)
                    interfaces.insert(kVoice, {});
                objects.insert(QDBusObjectPath(modem.path), interfaces);
            }
            connection.send(m.createReply(QVariant::fromValue(objects)));
            return true;
        }
        if (member == QLatin1String("CreateCall") && m.interface() == kVoice) {
            const QVariantMap properties = qdbus_cast<QVariantMap>(m.arguments().at(0));
            record(QStringLiteral("CreateCall %1 %2")
                       .arg(m.path(), properties.value(QStringLiteral("number")).toString()));
            if (failCreate) {
                connection.send(m.createErrorReply(
                    QStringLiteral("org.freedesktop.ModemManager1.Error.Core.Failed"),
                    QStringLiteral("no network")));
                return true;
            }
            const QString call = QStringLiteral("%1/Call/%2").arg(kRoot).arg(++calls_);
            connection.send(m.createReply(QVariant::fromValue(QDBusObjectPath(call))));
            return true;
        }
        if (member == QLatin1String("DeleteCall")) {
            record(QStringLiteral("DeleteCall %1")
                       .arg(qdbus_cast<QDBusObjectPath>(m.arguments().at(0)).path()));
            connection.send(m.createReply());
            return true;
        }
        if (m.interface() == kCall &&
            (member == QLatin1String("Start") || member == QLatin1String("Hangup"))) {
            record(member + QLatin1Char(' ') + m.path());
            connection.send(m.createReply());
            if (member == QLatin1String("Hangup"))
                emitState(connection, m.path(), 7, 4);
            return true;
        }
        return false;
    }

private:
    void record(const QString& line)
    {
        const QMutexLocker lock(&mutex_);
        log_ << line;
    }

    QThread thread_;
    std::unique_ptr<QDBusConnection> connection_;
    std::vector<Modem> modems_;
    int calls_ = 0;
    mutable QMutex mutex_;
    QStringList log_;
};

const QString kCall1 = QStringLiteral("/org/freedesktop/ModemManager1/Call/1");

class ModemManagerLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus->address().isEmpty()) << "dbus-daemon did not start";
        notices.clear();
        SetDeviceFinder([] { return FindModemManagerDevices(bus->address()); });
        params.dwTotalSize = sizeof params;
        params.dwBearerMode = LINEBEARERMODE_VOICE;
        params.dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
    }
    void TearDown() override
    {
        if (app)
            lineShutdown(app);
        SetDeviceFinder({});
    }

    // Registers and opens a line on the first device; the number of devices.
    DWORD open()
    {
        DWORD devices = 0;
        EXPECT_EQ(lineInitialize(&app, kestovar::test::RecordNotice, nullptr, &devices), 0);
        if (devices == 0)
            return 0;
        DWORD version = 0;
        LINEEXTENSIONID extension{};
        EXPECT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010000, 0x10000000, &version, &extension), 0);
        EXPECT_EQ(
            lineOpen(app, LINEMAPPER, &line, version, 0, 0, LINECALLPRIVILEGE_NONE, 0, &params), 0);
        return devices;
    }

    // Waits until n notices came.
    static bool notified(size_t n)
    {
        return QTest::qWaitFor([n] { return notices.size() >= n; }, 5000) && notices.size() == n;
    }

    // Dials and waits for the reply; the call's handle.
    HCALL makeCall(const char* number)
    {
        const LONG request = lineMakeCall(line, &call, number, 0, &params);
        EXPECT_GT(request, 0);
        EXPECT_TRUE(notified(1));
        EXPECT_EQ(notices.at(0), (Notice{0, LINE_REPLY, DWORD_PTR(request), 0}));
        return call;
    }

    static Notice state(HCALL call, DWORD s, DWORD mode = 0)
    {
        return {call, LINE_CALLSTATE, s, mode};
    }

    FakeModemManager fake;
    HLINEAPP app = 0;
    HLINE line = 0;
    HCALL call = 0;
    LINECALLPARAMS params{};
};

TEST_F(ModemManagerLineTest, ACallDialledAnsweredAndDropped)
{
    fake.start({{kRoot + QStringLiteral("/Modem/0")}});
    ASSERT_EQ(open(), 1u);
    // An international number keeps its "+": a modem's dial string takes it.
    const HCALL c = makeCall("+7495,123");
    ASSERT_NE(c, 0u);
    EXPECT_EQ(
        fake.log(),
        (QStringList{QStringLiteral("CreateCall /org/freedesktop/ModemManager1/Modem/0 +7495,123"),
                     QStringLiteral("Start ") + kCall1}));

    fake.setState(kCall1, 1, 1);  // dialling
    fake.setState(kCall1, 2, 1);  // ringing at the far end
    fake.setState(kCall1, 4, 3);  // answered
    ASSERT_TRUE(notified(4));
    EXPECT_EQ(notices[1], state(c, LINECALLSTATE_DIALING));
    EXPECT_EQ(notices[2], state(c, LINECALLSTATE_PROCEEDING));
    EXPECT_EQ(notices[3], state(c, LINECALLSTATE_CONNECTED));

    const LONG drop = lineDrop(c, nullptr, 0);
    ASSERT_GT(drop, 0);
    // Hung up by us: idle without a disconnect.
    ASSERT_TRUE(notified(6));
    EXPECT_EQ(notices[4], (Notice{0, LINE_REPLY, DWORD_PTR(drop), 0}));
    EXPECT_EQ(notices[5], state(c, LINECALLSTATE_IDLE));
    EXPECT_EQ(lineDeallocateCall(c), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.log().size() == 4; }, 5000));
    EXPECT_EQ(
        fake.log().mid(2),
        (QStringList{QStringLiteral("Hangup ") + kCall1, QStringLiteral("DeleteCall ") + kCall1}));
}

TEST_F(ModemManagerLineTest, ABusyCallIsDisconnected)
{
    fake.start({{kRoot + QStringLiteral("/Modem/0")}});
    ASSERT_EQ(open(), 1u);
    const HCALL c = makeCall("123");
    fake.setState(kCall1, 1, 1);
    fake.setState(kCall1, 7, 5);  // refused or busy
    ASSERT_TRUE(notified(4));
    EXPECT_EQ(notices[2], state(c, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_BUSY));
    EXPECT_EQ(notices[3], state(c, LINECALLSTATE_IDLE));
}

TEST_F(ModemManagerLineTest, OnlyModemsWithVoiceAreLines)
{
    fake.start(
        {{kRoot + QStringLiteral("/Modem/0"), false}, {kRoot + QStringLiteral("/Modem/1"), true}});
    ASSERT_EQ(open(), 1u);
    makeCall("123");
    EXPECT_EQ(fake.log().value(0),
              QStringLiteral("CreateCall /org/freedesktop/ModemManager1/Modem/1 123"));
}

TEST_F(ModemManagerLineTest, NoModemManagerNoLine)
{
    // Nobody on the bus under the name.
    EXPECT_EQ(open(), 0u);
    lineShutdown(app);
    app = 0;
    // No bus.
    SetDeviceFinder(
        [] { return FindModemManagerDevices(QStringLiteral("unix:path=/nonexistent/bus")); });
    EXPECT_EQ(open(), 0u);
}

TEST_F(ModemManagerLineTest, ABusThatDoesNotAnswerIsNotWaitedFor)
{
    // A socket that takes connections and never says a word.
    kestovar::test::TempFolder folder;
    const std::string path = folder / "bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    SetDeviceFinder([&] {
        return FindModemManagerDevices(QStringLiteral("unix:path=") + QString::fromStdString(path));
    });
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(open(), 0u);
    // The bus's own time-out is 25 s; opening the dialog waits a moment.
    EXPECT_LT(waited.elapsed(), 5000);
    ::close(listener);
}

TEST_F(ModemManagerLineTest, AFailedCallAndAClosedLine)
{
    fake.start({{kRoot + QStringLiteral("/Modem/0")}});
    ASSERT_EQ(open(), 1u);
    fake.failCreate = true;
    const LONG request = lineMakeCall(line, &call, "123", 0, &params);
    ASSERT_TRUE(notified(1));
    EXPECT_EQ(static_cast<LONG>(notices[0].p2), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(notices[0].p1, DWORD_PTR(request));
    EXPECT_EQ(call, 0u);

    // Closing the line deletes a call in progress, which hangs it up.
    fake.failCreate = false;
    notices.clear();
    const HCALL c = makeCall("456");
    fake.setState(QStringLiteral("/org/freedesktop/ModemManager1/Call/1"), 2, 1);
    ASSERT_TRUE(notified(2));
    EXPECT_EQ(notices[1], state(c, LINECALLSTATE_PROCEEDING));
    EXPECT_EQ(lineClose(line), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return fake.log().contains(QStringLiteral("DeleteCall ") + kCall1); }, 5000));
    // Nothing more is reported of it. What the modem says of it comes before
    // what it says of a call made after it, on a line opened afresh.
    fake.setState(kCall1, 7, 4);
    notices.clear();
    DWORD version = 0;
    LINEEXTENSIONID extension{};
    ASSERT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010000, 0x10000000, &version, &extension), 0);
    ASSERT_EQ(lineOpen(app, LINEMAPPER, &line, version, 0, 0, LINECALLPRIVILEGE_NONE, 0, &params),
              0);
    const HCALL next = makeCall("789");
    fake.setState(QStringLiteral("/org/freedesktop/ModemManager1/Call/2"), 2, 1);
    ASSERT_TRUE(notified(2));
    EXPECT_EQ(notices[1], state(next, LINECALLSTATE_PROCEEDING));
}

TEST_F(ModemManagerLineTest, OnlyModemManagerChangesACallsState)
{
    fake.start({{kRoot + QStringLiteral("/Modem/0")}});
    ASSERT_EQ(open(), 1u);
    makeCall("123");
    QDBusConnection other =
        QDBusConnection::connectToBus(bus->address(), QStringLiteral("intruder"));
    FakeModemManager::emitState(other, kCall1, 4, 3);
    fake.setState(kCall1, 1, 1);
    ASSERT_TRUE(notified(2));
    EXPECT_EQ(notices[1].p1, DWORD_PTR(LINECALLSTATE_DIALING));
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
    // Started for a run of tests, not for listing them.
    struct BusEnvironment : ::testing::Environment {
        void SetUp() override { bus = new PrivateBus; }
        void TearDown() override
        {
            delete bus;
            bus = nullptr;
        }
    };
    ::testing::AddGlobalTestEnvironment(new BusEnvironment);
    return RUN_ALL_TESTS();
}
