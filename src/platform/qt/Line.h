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

#include "platform/qt/LineDevice.h"

#include <cstddef>

namespace kestovar::line {

// Messages.
inline constexpr DWORD LINE_CALLSTATE = 2;
inline constexpr DWORD LINE_REPLY = 12;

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

// The most digits and commas of a number that the layer dials, after a "+"
// that the line's device may take.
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
// The address is digits and commas, after a "+" when the line's device
// takes one (LINEERR_INVALADDRESS otherwise). The call handle is written to
// *lphCall when the reply reports success.
LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD dwCountryCode,
                  const LINECALLPARAMS* lpCallParams);
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineDeallocateCall(HCALL hCall);
// Hangs up the line's calls still in progress; no notification follows.
LONG lineClose(HLINE hLine);
LONG lineShutdown(HLINEAPP hLineApp);

// Whether the line hands its calls over to another program rather than
// placing them (LineDevice::handsCallsOver); false for a handle that names
// no open line.
bool lineHandsCallsOver(HLINE hLine);

// The devices of the desktop: modems, then a "tel:" handler.
Devices FindDesktopDevices();
// Puts another finder in place (an empty one brings the desktop's back).
void SetDeviceFinder(DeviceFinder finder);

}  // namespace kestovar::line
