/*
 * Reads and writes the "Kestovar" and "Colors" sections of the program folder's settings file.
 * ReadSettings fills the colours in kReadOrder, the window position, then the options, and keeps a
 * held value wherever the file gives none. WriteOptions writes the four options, then the colours
 * in kWriteOrder. WritePosition writes only the position. Each IniFile write is a separate call,
 * so a failure stops the keys that follow it.
 */
#include "settings/Settings.h"

#include "base/ProgramFiles.h"
#include "settings/IniFile.h"

namespace kestovar {

namespace {

constexpr const char* kSectionKestovar = "Kestovar";
constexpr const char* kSectionColors = "Colors";

using C = SettingsColor;

// The order in which the settings are read.
constexpr C kReadOrder[] = {
    C::Name,
    C::Contents,
    C::PanelBG,
    C::Info,
    C::Date,
    C::ListBG,
    C::ListText,
    C::FindBG,
    C::FindText,
    C::BackGround,
};
// The order in which they are written.
constexpr C kWriteOrder[] = {
    C::Info,
    C::BackGround,
    C::PanelBG,
    C::ListBG,
    C::ListText,
    C::Name,
    C::Contents,
    C::Date,
    C::FindBG,
    C::FindText,
};

// Indexes by the enum's underlying value. The ten enumerators run 0 to 9, which matches
// kSettingsColorCount.
ColorValue& Slot(ColorValues& colors, C color)
{
    return colors[static_cast<std::size_t>(color)];
}

}  // namespace

const char* ColorKeyName(SettingsColor color)
{
    switch (color) {
    case C::Name: return "Name";
    case C::Contents: return "Contents";
    case C::PanelBG: return "PanelBG";
    case C::Info: return "Info";
    case C::Date: return "Date";
    case C::ListBG: return "ListBG";
    case C::ListText: return "ListText";
    case C::FindBG: return "FindBG";
    case C::FindText: return "FindText";
    case C::BackGround: return "BackGround";
    }
    // Reached only for a value outside the ten enumerators.
    return "";
}

void ReadSettings(const std::string& programFolder, Settings& settings)
{
    const IniFile ini(ProgramFiles(programFolder).settings());

    // The colour already held is the default, so a missing key or a value that does not convert
    // leaves it as it was.
    for (const C c : kReadOrder)
        Slot(settings.Colors, c) =
            ini.readInteger(kSectionColors, ColorKeyName(c), Slot(settings.Colors, c));

    // Goes through readString and ParseIniInteger instead of readInteger, so a missing or
    // non-numeric value gives nothing and leaves Left/Top unset or as they were.
    auto number = [&](const char* key) -> std::optional<std::int32_t> {
        const std::optional<std::string> value = ini.readString(kSectionKestovar, key);
        return value ? ParseIniInteger(*value) : std::nullopt;
    };
    if (const auto left = number("Left"))
        settings.Left = left;
    if (const auto top = number("Top"))
        settings.Top = top;

    Options& o = settings.options;
    // Defaults to true, not to the held value.
    o.DeleteCheck = ini.readBool(kSectionKestovar, "DeleteCheck", true);
    o.Always = ini.readBool(kSectionKestovar, "Always", o.Always);
    // Held in one byte: only the low eight bits count.
    o.Day = std::uint8_t(ini.readInteger(kSectionKestovar, "Day", o.Day) & 0xFF);
    o.Tray = ini.readBool(kSectionKestovar, "Tray", o.Tray);
}

void WriteOptions(const std::string& programFolder, const Settings& settings)
{
    IniFile ini(ProgramFiles(programFolder).settings());
    const Options& o = settings.options;
    ini.writeBool(kSectionKestovar, "DeleteCheck", o.DeleteCheck);
    ini.writeBool(kSectionKestovar, "Always", o.Always);
    ini.writeBool(kSectionKestovar, "Tray", o.Tray);
    // Day widens from one byte, so the file holds 0 to 255.
    ini.writeInteger(kSectionKestovar, "Day", o.Day);
    for (const C c : kWriteOrder)
        ini.writeInteger(
            kSectionColors, ColorKeyName(c), settings.Colors[static_cast<std::size_t>(c)]);
}

void WritePosition(const std::string& programFolder, std::int32_t left, std::int32_t top)
{
    IniFile ini(ProgramFiles(programFolder).settings());
    // Two separate writes: if "Top" fails, "Left" has already been written.
    ini.writeInteger(kSectionKestovar, "Left", left);
    ini.writeInteger(kSectionKestovar, "Top", top);
}

}  // namespace kestovar
