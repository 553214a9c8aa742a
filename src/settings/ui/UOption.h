#pragma once
// The settings unit: the option variables, the colour values of the settings
// file, and the load and save of Kestovar.ini for the main window.

#include <QColor>

#include <cstdint>
#include <string>

class TfrmKestovar;

namespace kestovar {

// The options while the program runs. The main window holds the one copy;
// LoadOptions fills it at start, the options dialog changes it.
struct TOptions {
    bool DeleteCheck = true;  // deleting an entry asks first
    bool Always = false;      // the start-up check greets at every start
    bool Tray = false;        // minimising hides the window into the tray
    std::uint8_t Day = 0;     // how many days ahead the birthday scan looks
};

// A colour as the settings file stores it: 0x00BBGGRR for a colour given by
// its parts, or 0x80000000 plus the index of a system colour.
using TColor = std::int32_t;

inline constexpr TColor kSystemColorFlag = std::int32_t(0x80000000u);
constexpr TColor SystemColorValue(int index)
{
    return std::int32_t(0x80000000u | std::uint32_t(index & 0xFF));
}
constexpr TColor RgbValue(int red, int green, int blue)
{
    return TColor(std::uint32_t(red & 0xFF) | (std::uint32_t(green & 0xFF) << 8) |
                  (std::uint32_t(blue & 0xFF) << 16));
}

// System colour indexes that the windows use.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;

inline constexpr TColor clBtnFace = SystemColorValue(COLOR_BTNFACE);        // -2147483633
inline constexpr TColor clWindow = SystemColorValue(COLOR_WINDOW);          // -2147483643
inline constexpr TColor clWindowText = SystemColorValue(COLOR_WINDOWTEXT);  // -2147483640
inline constexpr TColor clBlack = RgbValue(0, 0, 0);
inline constexpr TColor clMaroon = RgbValue(128, 0, 0);     // 128
inline constexpr TColor clNavy = RgbValue(0, 0, 128);       // 8388608
inline constexpr TColor clBlue = RgbValue(0, 0, 255);       // 16711680
inline constexpr TColor clWhite = RgbValue(255, 255, 255);  // 16777215

// The colour of a system colour index, taken from the application's palette.
// An index that names no system colour gives black, as the system answers.
QColor SystemColor(int index);
// What a colour value shows. A value with another high byte than 0x80 shows
// the colour of its low three bytes.
QColor ColorFromValue(TColor value);
// The value of a colour given by its parts.
TColor ValueOfColor(const QColor& color);


// Reads "Colors" and "Kestovar" from the settings file of the window's
// program folder into the window's colours, its position and its options.
// A missing file, key or unreadable value keeps what is there ("DeleteCheck":
// true).
void LoadOptions(TfrmKestovar& frmKestovar);
// Writes the four options and the ten colour values, fourteen keys in all;
// "Left", "Top" and "LastDate" stay as they are. A failed write raises
// KestovarError("Unable to write to <path>") and writes no further key.
void SaveOptions(TfrmKestovar& frmKestovar);

} // namespace kestovar
