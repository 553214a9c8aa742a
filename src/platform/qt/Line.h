#pragma once
// The telephone line layer: registration, line and call handles, the eight
// calls that the dial dialog makes, and the notifications that come back.
// Notifications are posted as Qt events and reach the registered callback on
// the thread that registered it (the user-interface thread), between other
// events and also inside modal loops; never inside one of the calls below.
//
// The line devices behind the layer are found at each lineInitialize: the
// modems with voice calling that ModemManager reports, then the desktop's
// handler of "tel:" addresses. Tests put their own devices in place.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestovar::line {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;

// Messages.
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_REPLY = 12;

// Call states (first parameter of LINE_CALLSTATE).
inline constexpr DWORD LINECALLSTATE_IDLE = 0x1;
inline constexpr DWORD LINECALLSTATE_DIALING = 0x10;
inline constexpr DWORD LINECALLSTATE_BUSY = 0x40;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x100;
inline constexpr DWORD LINECALLSTATE_PROCEEDING = 0x200;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x4000;

// Disconnect modes (second parameter of LINE_CALLSTATE with DISCONNECTED).
inline constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x1;
inline constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x2;
inline constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x20;

// Results: a request identifier (positive), 0, or one of these errors.
inline constexpr LONG LINEERR_INVALAPPHANDLE = -1;
inline constexpr LONG LINEERR_INVALLINEHANDLE = -2;
inline constexpr LONG LINEERR_INVALCALLHANDLE = -3;
inline constexpr LONG LINEERR_BADDEVICEID = -4;
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = -5;
inline constexpr LONG LINEERR_INVALPOINTER = -6;
inline constexpr LONG LINEERR_INVALADDRESS = -7;
inline constexpr LONG LINEERR_NODEVICE = -8;
inline constexpr LONG LINEERR_OPERATIONFAILED = -9;
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = -10;

inline constexpr DWORD LINEMAPPER = 0xFFFFFFFF;
inline constexpr DWORD LINEBEARERMODE_VOICE = 0x1;
inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x4;
inline constexpr DWORD LINECALLPRIVILEGE_NONE = 0x1;

// The versions of the interface this layer speaks.
inline constexpr DWORD kLowestApiVersion = 0x00010003;
inline constexpr DWORD kHighestApiVersion = 0x00020000;

// The most characters of a number that the layer dials.
inline constexpr std::size_t kMaxDestAddress = 30;

struct LINECALLPARAMS {
    DWORD dwTotalSize;
    DWORD dwBearerMode;
    DWORD dwMinRate;
    DWORD dwMaxRate;
    DWORD dwMediaMode;
    DWORD dwReserved[39];
};
static_assert(sizeof(LINECALLPARAMS) == 176);

struct LINEEXTENSIONID {
    DWORD dwExtensionID0;
    DWORD dwExtensionID1;
    DWORD dwExtensionID2;
    DWORD dwExtensionID3;
};
static_assert(sizeof(LINEEXTENSIONID) == 16);

// hDevice is the call of a LINE_CALLSTATE; for LINE_REPLY the first
// parameter is the request identifier and the second the result (a LONG).
using LINECALLBACK = void (*)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                              DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);

LONG lineInitialize(HLINEAPP* lphLineApp, LINECALLBACK lpfnCallback, const char* lpszAppName,
                    DWORD* lpdwNumDevs);
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion,
                             DWORD dwAPIHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID);
LONG lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion,
              DWORD dwExtVersion, DWORD_PTR dwCallbackInstance, DWORD dwPrivileges,
              DWORD dwMediaModes, const LINECALLPARAMS* lpCallParams);
// The call handle is written to *lphCall when the reply reports success.
LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD dwCountryCode,
                  const LINECALLPARAMS* lpCallParams);
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineDeallocateCall(HCALL hCall);
// Hangs up the line's calls still in progress; no notification follows.
LONG lineClose(HLINE hLine);
LONG lineShutdown(HLINEAPP hLineApp);

// One line device. The layer numbers the calls it asks for; the device
// reports on them through its signals, from the thread of the layer, in the
// order: the reply to the call, then its states. A call's states are
// LINECALLSTATE_DIALING, _PROCEEDING, _BUSY, _CONNECTED, _DISCONNECTED (with a
// disconnect mode) and finally _IDLE.
class LineDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts a call to number (digits and commas); answers with callReplied.
    virtual void makeCall(DWORD call, const std::string& number) = 0;
    // Hangs the call up; false when the device refuses at once, else answers
    // with dropReplied and, once the call has ended, reports it idle.
    virtual bool drop(DWORD call) = 0;
    // Forgets the call, hanging it up first when it is still in progress.
    // Nothing more is reported about it.
    virtual void release(DWORD call) = 0;

signals:
    void callReplied(kestovar::line::DWORD call, bool ok);
    void dropReplied(kestovar::line::DWORD call, bool ok);
    void callState(kestovar::line::DWORD call, kestovar::line::DWORD state,
                   kestovar::line::DWORD mode);
};

using Devices = std::vector<std::shared_ptr<LineDevice>>;
// Finds the line devices; asked at each lineInitialize.
using DeviceFinder = std::function<Devices()>;

// The devices of the desktop: modems, then a "tel:" handler.
Devices FindDesktopDevices();
// Puts another finder in place (an empty one brings the desktop's back).
void SetDeviceFinder(DeviceFinder finder);

} // namespace kestovar::line
