#pragma once
// The desktop's handler of "tel:" addresses, as the desktop's application
// associations name it (the default for x-scheme-handler/tel, else any
// application that declares it).

#include <string>

namespace kestovar::platform {

// The desktop file of the handler ("org.example.Phone.desktop"), or empty
// when none is registered.
std::string FindTelHandler();

// Starts the handler with the address; false when there is none or it could
// not be started.
bool OpenWithTelHandler(const std::string& uri);

}  // namespace kestovar::platform
