#pragma once
// A line device that hands "tel:" addresses to the desktop's handler of them
// (a phone paired with the desktop, a softphone). Whether the call then
// connects is not known here: a handler that took the address counts as
// connected, and the call goes idle when dropped.

#include "platform/qt/LineDevice.h"

#include <memory>

namespace kestovar::line {

// The device, or none when no handler of "tel:" is registered.
std::shared_ptr<LineDevice> FindTelHandlerDevice();

}  // namespace kestovar::line
