#pragma once
// The settings as a value: the options, the main window's ten colours and its
// stored position, as Kestovar.ini holds them. The windows apply the value and
// hand it back; only this module reads and writes the file for them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestovar {

// The option variables.
struct Options {
    bool DeleteCheck = true;  // deleting an entry asks first
    bool Always = false;      // the start-up check greets at every start
    bool Tray = false;        // minimising hides the window into the tray
    std::uint8_t Day = 0;     // how many days ahead the birthday scan looks
};

// A colour as the settings file stores it: 0x00BBGGRR for a colour given by
// its parts, or 0x80000000 plus the index of a system colour.
using ColorValue = std::int32_t;

inline constexpr ColorValue kSystemColorFlag = std::int32_t(0x80000000u);
constexpr ColorValue SystemColorValue(int index)
{
    return std::int32_t(0x80000000u | std::uint32_t(index & 0xFF));
}
constexpr ColorValue RgbValue(int red, int green, int blue)
{
    return ColorValue(std::uint32_t(red & 0xFF) | (std::uint32_t(green & 0xFF) << 8) |
                      (std::uint32_t(blue & 0xFF) << 16));
}

// System colour indexes that the windows use.
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_BTNFACE = 15;

inline constexpr ColorValue clBtnFace = SystemColorValue(COLOR_BTNFACE);        // -2147483633
inline constexpr ColorValue clWindow = SystemColorValue(COLOR_WINDOW);          // -2147483643
inline constexpr ColorValue clWindowText = SystemColorValue(COLOR_WINDOWTEXT);  // -2147483640
inline constexpr ColorValue clBlack = RgbValue(0, 0, 0);
inline constexpr ColorValue clMaroon = RgbValue(128, 0, 0);     // 128
inline constexpr ColorValue clNavy = RgbValue(0, 0, 128);       // 8388608
inline constexpr ColorValue clBlue = RgbValue(0, 0, 255);       // 16711680
inline constexpr ColorValue clWhite = RgbValue(255, 255, 255);  // 16777215

// The main window's colours that the settings hold, in this order.
enum class SettingsColor {
    Name,      // the prefix labels
    Contents,  // the value labels
    PanelBG,   // the details panel
    Info,      // the line under the panel
    Date,      // today's date
    ListBG,    // the list of names
    ListText,
    FindBG,  // the search box
    FindText,
    BackGround,  // the window
};
inline constexpr std::size_t kSettingsColorCount = 10;
using ColorValues = std::array<ColorValue, kSettingsColorCount>;

// The colours the main window is designed with.
inline constexpr ColorValues kDesignedColors = {
    clNavy,
    clBlack,
    clBtnFace,
    clMaroon,
    clBlue,
    clWindow,
    clWindowText,
    clWhite,
    clNavy,
    clBtnFace,
};

// The key of a colour in the section "Colors".
const char* ColorKeyName(SettingsColor color);

struct Settings {
    Options options;
    ColorValues Colors = kDesignedColors;
    // The stored window position ("Left", "Top"); nothing where the file
    // holds no number.
    std::optional<std::int32_t> Left;
    std::optional<std::int32_t> Top;
};

// Reads the settings file of the program folder into settings. A missing
// file, key or unreadable value keeps what settings holds, except that
// "DeleteCheck" then reads as true; "Day" keeps its low eight bits.
void ReadSettings(const std::string& programFolder, Settings& settings);

// Writes the four options and the ten colours, fourteen keys in all, in the
// order DeleteCheck, Always, Tray, Day, then the colours Info, BackGround,
// PanelBG, ListBG, ListText, Name, Contents, Date, FindBG, FindText. Every
// other key stays as it is. A failed write raises
// KestovarError("Unable to write to <path>") and writes no further key.
void WriteOptions(const std::string& programFolder, const Settings& settings);

// Writes the window position as "Left" and "Top".
void WritePosition(const std::string& programFolder, std::int32_t left, std::int32_t top);

}  // namespace kestovar
