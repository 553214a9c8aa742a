#pragma once
// The colours of the settings on the screen: what a colour value shows and
// the value of a colour.

#include "settings/Settings.h"

#include <QColor>

namespace kestovar {

// The colour of a system colour index, taken from the application's palette.
// An index that names no system colour gives black, as the system answers.
QColor SystemColor(int index);
// What a colour value shows. A value with another high byte than 0x80 shows
// the colour of its low three bytes.
QColor ColorFromValue(TColor value);
// The value of a colour given by its parts.
TColor ValueOfColor(const QColor& color);

} // namespace kestovar
