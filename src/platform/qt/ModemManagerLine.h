#pragma once
// Line devices for the modems that ModemManager drives: every modem it
// reports with voice calling is one device. A call is created on the modem
// with the number and started; its states come from the call's
// StateChanged signal.

#include "platform/qt/LineDevice.h"

#include <QString>

namespace kestovar::line {

// The modems on the bus at busAddress, the system bus when empty. Waits a
// moment at most: a bus or a ModemManager that does not answer in time
// counts as none (the connection, once made, serves the next time).
Devices FindModemManagerDevices(const QString& busAddress = QString());

}  // namespace kestovar::line
