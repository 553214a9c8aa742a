#pragma once
// One telephone line device behind the line layer (Line.h): the handles'
// types, the call states a device reports, and the device's interface. The
// devices (ModemManagerLine, TelLine, SimulatedLine) include this, the layer
// includes them.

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

// One line device. The layer numbers the calls it asks for; the device
// reports on them through its signals, from the thread of the layer, in the
// order: the reply to the call, then its states. A call's states are
// LINECALLSTATE_DIALING, _PROCEEDING, _BUSY, _CONNECTED, _DISCONNECTED (with a
// disconnect mode) and finally _IDLE.
class LineDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts a call to number (digits and commas, after a "+" when
    // takesPlus()); answers with callReplied.
    virtual void makeCall(DWORD call, const std::string& number) = 0;
    // Whether the device dials a number that begins with "+" (an
    // international one). One that cannot is never asked to: dropping the
    // "+" would call a national number, somebody else.
    virtual bool takesPlus() const { return false; }
    // Whether the device hands its calls over to another program (the
    // desktop's handler of "tel:" addresses) instead of placing them itself:
    // such a call counts as connected once the program took the number, and
    // nothing is known of it after that.
    virtual bool handsCallsOver() const { return false; }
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

}  // namespace kestovar::line
