/*
 * Implements the line functions over line devices; one Layer keeps registrations, lines and calls
 * under handles from a single counter. Requests go straight to a device and return a request
 * identifier; the device's replies and states come back through its signals, and the Layer posts
 * each as a LineEvent to itself and hands it to the registration's callback at delivery. States
 * reported while a call's reply or hang-up reply is owed are held and replayed after that reply.
 * Events of a registration gone by delivery are dropped, as are call states and grants for a call
 * that is gone.
 */
#include "platform/qt/Line.h"

#include "platform/qt/ModemManagerLine.h"
#include "platform/qt/TelLine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <map>

namespace kestovar::line {

namespace {

// A registration; the positions in devices are the device identifiers that lineNegotiateAPIVersion
// and lineOpen take.
struct App {
    LINECALLBACK callback = nullptr;
    Devices devices;
};

// An open line; instance is passed back with every notification of its calls.
struct Line {
    HLINEAPP app = 0;
    std::shared_ptr<LineDevice> device;
    DWORD_PTR instance = 0;
};

struct Call {
    HLINE line = 0;
    HCALL* handleOut = nullptr;  // where the handle goes once the reply succeeds
    DWORD request = 0;           // of lineMakeCall, until its reply is posted
    DWORD dropRequest = 0;       // of lineDrop, until its reply is posted
    // Set when the device reports the call connected; this, like dropped, keeps a later
    // disconnected state from the callback.
    bool connected = false;
    bool dropped = false;
    // States the device reported before the reply to the call or to its
    // hang-up: they follow the reply.
    std::vector<std::pair<DWORD, DWORD>> early;
};

// One notification on its way to the callback.
class LineEvent : public QEvent {
public:
    static QEvent::Type type()
    {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    LineEvent(HLINEAPP app, HCALL call, DWORD_PTR instance, DWORD message, DWORD_PTR p1,
              DWORD_PTR p2, bool grantsCall)
        : QEvent(type()),
          app(app),
          call(call),
          instance(instance),
          message(message),
          p1(p1),
          p2(p2),
          grantsCall(grantsCall)
    {
    }
    HLINEAPP app;
    HCALL call;
    DWORD_PTR instance;  // of the call's line, taken when posted: a failed call is gone by delivery
    DWORD message;
    DWORD_PTR p1, p2;
    bool grantsCall;  // the successful reply to lineMakeCall: the handle becomes valid
};

class Layer : public QObject {
public:
    std::map<HLINEAPP, App> apps;
    std::map<HLINE, Line> lines;
    std::map<HCALL, Call> calls;
    DeviceFinder finder;
    // One counter for all three kinds, so handles of different kinds do not coincide; 0 is not
    // handed out until it wraps.
    DWORD nextHandle = 1;
    DWORD nextRequest = 1;

    static Layer& instance()
    {
        // Lives on the thread of the first registration, the user-interface
        // thread, where its events are delivered.
        static Layer* layer = new Layer;
        return *layer;
    }

    DWORD handle() { return nextHandle++; }
    DWORD request()
    {
        const DWORD r = nextRequest++;
        // Keeps identifiers within 1 to 0x7FFFFFFF: once 0x7FFFFFFF is handed out the counter
        // passes it and is reset to 1, so each identifier is a positive result, and 0 can mean
        // that no reply is owed.
        if (nextRequest > 0x7FFFFFFF)
            nextRequest = 1;
        return r;
    }

    void post(HLINEAPP app, HCALL call, DWORD message, DWORD_PTR p1, DWORD_PTR p2,
              bool grantsCall = false)
    {
        // Posted rather than called, so the callback never runs inside a line function or a
        // device's signal, and events arrive in the order posted.
        QCoreApplication::postEvent(
            this, new LineEvent(app, call, instanceOf(call), message, p1, p2, grantsCall));
    }

    DWORD_PTR instanceOf(HCALL call) const
    {
        const auto c = calls.find(call);
        if (c == calls.end())
            return 0;
        const auto l = lines.find(c->second.line);
        return l == lines.end() ? 0 : l->second.instance;
    }

    // 0 for a call or line that is gone; no registration has handle 0, so such an event is dropped
    // at delivery.
    HLINEAPP appOf(HCALL call) const
    {
        const auto c = calls.find(call);
        if (c == calls.end())
            return 0;
        const auto l = lines.find(c->second.line);
        return l == lines.end() ? 0 : l->second.app;
    }

    // Each handler looks the call up by handle and ignores one it does not know.
    void attach(const std::shared_ptr<LineDevice>& device)
    {
        LineDevice* d = device.get();
        connect(d, &LineDevice::callReplied, this, [this](DWORD call, bool ok) {
            callReplied(call, ok);
        });
        connect(d, &LineDevice::dropReplied, this, [this](DWORD call, bool ok) {
            dropReplied(call, ok);
        });
        connect(d, &LineDevice::callState, this, [this](DWORD call, DWORD state, DWORD mode) {
            callState(call, state, mode);
        });
    }

    // Only the first reply for a known call is used; ok becomes grantsCall, so only success writes
    // the handle out at delivery.
    void callReplied(HCALL call, bool ok)
    {
        const auto c = calls.find(call);
        if (c == calls.end() || c->second.request == 0)
            return;
        Call& k = c->second;
        const HLINEAPP app = appOf(call);
        post(app,
             call,
             LINE_REPLY,
             k.request,
             static_cast<DWORD_PTR>(ok ? 0 : LINEERR_OPERATIONFAILED),
             ok);
        // Cleared before the replay below, or callState would buffer the replayed states again.
        k.request = 0;
        if (!ok) {
            // A call that never was: nothing more comes of it.
            releaseCall(c);
            return;
        }
        for (const auto& [state, mode] : std::exchange(k.early, {}))
            callState(call, state, mode);
    }

    // Like callReplied for a hang-up, but the call stays registered whatever the result.
    void dropReplied(HCALL call, bool ok)
    {
        const auto c = calls.find(call);
        if (c == calls.end() || c->second.dropRequest == 0)
            return;
        post(appOf(call),
             call,
             LINE_REPLY,
             c->second.dropRequest,
             static_cast<DWORD_PTR>(ok ? 0 : LINEERR_OPERATIONFAILED));
        c->second.dropRequest = 0;
        for (const auto& [state, mode] : std::exchange(c->second.early, {}))
            callState(call, state, mode);
    }

    // Example: a CONNECTED state that comes before the make-call reply waits in early, is posted
    // behind LINE_REPLY and sets connected, and a DISCONNECTED afterwards is not posted.
    void callState(HCALL call, DWORD state, DWORD mode)
    {
        const auto c = calls.find(call);
        if (c == calls.end())
            return;
        Call& k = c->second;
        if (k.request != 0 || k.dropRequest != 0) {
            k.early.emplace_back(state, mode);
            return;
        }
        if (state == LINECALLSTATE_CONNECTED)
            k.connected = true;
        // Only a call that ended before it connected, and not by our own
        // hand, is reported as disconnected: the dialog dials again after it.
        if (state == LINECALLSTATE_DISCONNECTED && (k.connected || k.dropped))
            return;
        // Only a disconnected state carries the mode, as the second parameter; other states carry
        // 0.
        post(appOf(call),
             call,
             LINE_CALLSTATE,
             state,
             state == LINECALLSTATE_DISCONNECTED ? mode : 0);
    }

    // The handle and line are read before erase invalidates c; the call is gone before the device
    // releases it, so anything the device then reports for it is ignored.
    void releaseCall(std::map<HCALL, Call>::iterator c)
    {
        const HCALL call = c->first;
        const auto l = lines.find(c->second.line);
        calls.erase(c);
        if (l != lines.end())
            l->second.device->release(call);
    }

    // Call states already posted for the line's calls are dropped at delivery, since the calls are
    // gone.
    void closeLine(std::map<HLINE, Line>::iterator l)
    {
        const HLINE line = l->first;
        for (auto c = calls.begin(); c != calls.end();) {
            if (c->second.line == line) {
                const HCALL call = c->first;
                c = calls.erase(c);
                l->second.device->release(call);
            } else {
                ++c;
            }
        }
        lines.erase(l);
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != LineEvent::type())
            return QObject::event(e);
        auto* n = static_cast<LineEvent*>(e);
        const auto a = apps.find(n->app);
        if (a == apps.end())
            return true;  // shut down meanwhile
        const auto c = calls.find(n->call);
        // A LINE_REPLY still goes out for a call that is gone, such as a failed lineMakeCall; its
        // instance was taken when posted.
        if (c == calls.end() && (n->message == LINE_CALLSTATE || n->grantsCall))
            return true;  // closed or deallocated meanwhile
        // The handle reaches the caller only here and only once; handleOut points at the caller's
        // HCALL, which must stay valid until then.
        if (n->grantsCall) {
            if (c->second.handleOut)
                *c->second.handleOut = n->call;
            c->second.handleOut = nullptr;
        }
        a->second.callback(
            n->message == LINE_REPLY ? 0 : n->call, n->message, n->instance, n->p1, n->p2, 0);
        return true;
    }
};

// One leading '+' is dropped when the device takes it; the rest must be 1 to kMaxDestAddress
// digits or commas. Example: "+49,123" passes only with takesPlus, and "+" alone leaves nothing
// and fails.
bool Dialable(const char* number, bool takesPlus)
{
    std::string_view s(number);
    if (takesPlus && s.starts_with('+'))
        s.remove_prefix(1);
    return !s.empty() && s.size() <= kMaxDestAddress && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ',';
    });
}

}  // namespace

// Modems first, so device 0, the one LINEMAPPER picks, is a modem whenever one is found.
Devices FindDesktopDevices()
{
    Devices devices = FindModemManagerDevices();
    if (auto tel = FindTelHandlerDevice())
        devices.push_back(std::move(tel));
    return devices;
}

void SetDeviceFinder(DeviceFinder finder)
{
    Layer::instance().finder = std::move(finder);
}

// Each registration gets its own device list, connected to the Layer; nothing is written unless
// all three pointers are given.
LONG lineInitialize(HLINEAPP* lphLineApp, LINECALLBACK lpfnCallback, const char* /*lpszAppName*/,
                    DWORD* lpdwNumDevs)
{
    if (!lphLineApp || !lpfnCallback || !lpdwNumDevs)
        return LINEERR_INVALPOINTER;
    Layer& layer = Layer::instance();
    App app;
    app.callback = lpfnCallback;
    app.devices = layer.finder ? layer.finder() : FindDesktopDevices();
    for (const auto& d : app.devices)
        layer.attach(d);
    *lpdwNumDevs = static_cast<DWORD>(app.devices.size());
    *lphLineApp = layer.handle();
    layer.apps.emplace(*lphLineApp, std::move(app));
    return 0;
}

// Example: asked for 0x00010004 to 0x00030000, it answers 0x00020000. A reversed range, or one
// wholly outside 0x00010003 to 0x00020000, is refused; the extension identifier is zeroed.
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                             DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID)
{
    Layer& layer = Layer::instance();
    const auto a = layer.apps.find(hLineApp);
    if (a == layer.apps.end())
        return LINEERR_INVALAPPHANDLE;
    if (dwDeviceID >= a->second.devices.size())
        return LINEERR_BADDEVICEID;
    if (!lpdwAPIVersion || !lpExtensionID)
        return LINEERR_INVALPOINTER;
    if (dwAPIHighVersion < kLowestApiVersion || dwAPILowVersion > kHighestApiVersion ||
        dwAPILowVersion > dwAPIHighVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    *lpdwAPIVersion = std::min(dwAPIHighVersion, kHighestApiVersion);
    *lpExtensionID = {};
    return 0;
}

LONG lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion,
              DWORD /*dwExtVersion*/, DWORD_PTR dwCallbackInstance, DWORD /*dwPrivileges*/,
              DWORD /*dwMediaModes*/, const LINECALLPARAMS* lpCallParams)
{
    Layer& layer = Layer::instance();
    const auto a = layer.apps.find(hLineApp);
    if (a == layer.apps.end())
        return LINEERR_INVALAPPHANDLE;
    if (!lphLine)
        return LINEERR_INVALPOINTER;
    if (dwAPIVersion < kLowestApiVersion || dwAPIVersion > kHighestApiVersion)
        return LINEERR_INCOMPATIBLEAPIVERSION;
    const Devices& devices = a->second.devices;
    DWORD device = dwDeviceID;
    if (dwDeviceID == LINEMAPPER) {
        // Every device of ours carries voice calls; the mapper takes the
        // first, provided voice is what is asked for.
        if (lpCallParams && lpCallParams->dwBearerMode != 0 &&
            lpCallParams->dwBearerMode != LINEBEARERMODE_VOICE)
            return LINEERR_NODEVICE;
        if (devices.empty())
            return LINEERR_NODEVICE;
        device = 0;
    }
    if (device >= devices.size())
        return LINEERR_BADDEVICEID;
    *lphLine = layer.handle();
    layer.lines.emplace(*lphLine, Line{hLineApp, devices[device], dwCallbackInstance});
    return 0;
}

LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD /*dwCountryCode*/,
                  const LINECALLPARAMS* /*lpCallParams*/)
{
    Layer& layer = Layer::instance();
    const auto l = layer.lines.find(hLine);
    if (l == layer.lines.end())
        return LINEERR_INVALLINEHANDLE;
    if (!lphCall || !lpszDestAddress)
        return LINEERR_INVALPOINTER;
    if (!Dialable(lpszDestAddress, l->second.device->takesPlus()))
        return LINEERR_INVALADDRESS;
    // Registered before the device is asked, because the device may reply or report states during
    // makeCall and the handlers must find the call.
    const HCALL call = layer.handle();
    const DWORD request = layer.request();
    Call made;
    made.line = hLine;
    made.handleOut = lphCall;
    made.request = request;
    layer.calls.emplace(call, std::move(made));
    // Keep the device: a reply given at once may release the call.
    const std::shared_ptr<LineDevice> device = l->second.device;
    device->makeCall(call, lpszDestAddress);
    // The LINE_REPLY that follows carries this identifier as p1; *lphCall is written only if that
    // reply succeeds.
    return static_cast<LONG>(request);
}

LONG lineDrop(HCALL hCall, const char* /*lpsUserUserInfo*/, DWORD /*dwSize*/)
{
    Layer& layer = Layer::instance();
    const auto c = layer.calls.find(hCall);
    // Refused until the make-call reply has been posted.
    if (c == layer.calls.end() || c->second.request != 0)
        return LINEERR_INVALCALLHANDLE;
    const auto l = layer.lines.find(c->second.line);
    if (l == layer.lines.end())
        return LINEERR_INVALCALLHANDLE;
    const DWORD request = layer.request();
    c->second.dropped = true;
    // Set before the device is asked, since it may reply during drop.
    c->second.dropRequest = request;
    const std::shared_ptr<LineDevice> device = l->second.device;
    if (!device->drop(hCall)) {
        // Found again instead of using c, since the call may have left the map during drop.
        if (const auto again = layer.calls.find(hCall); again != layer.calls.end()) {
            again->second.dropped = false;
            again->second.dropRequest = 0;
        }
        return LINEERR_OPERATIONFAILED;
    }
    return static_cast<LONG>(request);
}

// Releases the call in any state with no notification; call states already posted for it are
// dropped at delivery.
LONG lineDeallocateCall(HCALL hCall)
{
    Layer& layer = Layer::instance();
    const auto c = layer.calls.find(hCall);
    if (c == layer.calls.end())
        return LINEERR_INVALCALLHANDLE;
    layer.releaseCall(c);
    return 0;
}

LONG lineClose(HLINE hLine)
{
    Layer& layer = Layer::instance();
    const auto l = layer.lines.find(hLine);
    if (l == layer.lines.end())
        return LINEERR_INVALLINEHANDLE;
    layer.closeLine(l);
    return 0;
}

LONG lineShutdown(HLINEAPP hLineApp)
{
    Layer& layer = Layer::instance();
    const auto a = layer.apps.find(hLineApp);
    if (a == layer.apps.end())
        return LINEERR_INVALAPPHANDLE;
    for (auto l = layer.lines.begin(); l != layer.lines.end();) {
        if (l->second.app == hLineApp) {
            // Taken first because closeLine erases l.
            const auto next = std::next(l);
            layer.closeLine(l);
            l = next;
        } else {
            ++l;
        }
    }
    // After this the devices' signals no longer reach the handlers, and events already posted for
    // this registration are dropped at delivery.
    for (const auto& d : a->second.devices)
        QObject::disconnect(d.get(), nullptr, &layer, nullptr);
    layer.apps.erase(a);
    return 0;
}

bool lineHandsCallsOver(HLINE hLine)
{
    Layer& layer = Layer::instance();
    const auto l = layer.lines.find(hLine);
    return l != layer.lines.end() && l->second.device->handsCallsOver();
}

}  // namespace kestovar::line
