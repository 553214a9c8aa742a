#include "settings/ui/UOption.h"

#include "app/ui/UKestovar.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QPalette>

namespace kestovar {

namespace {

constexpr const char* kSectionKestovar = "Kestovar";
constexpr const char* kSectionColors = "Colors";

using Key = TfrmKestovar::ColorKey;

// The order in which the load reads the colours.
struct ColorName {
    Key key;
    const char* name;
};
constexpr ColorName kLoadOrder[] = {
    {Key::Name, "Name"},         {Key::Contents, "Contents"}, {Key::PanelBG, "PanelBG"},
    {Key::Info, "Info"},         {Key::Date, "Date"},         {Key::ListBG, "ListBG"},
    {Key::ListText, "ListText"}, {Key::FindBG, "FindBG"},     {Key::FindText, "FindText"},
    {Key::BackGround, "BackGround"},
};
// The order in which the save writes them.
constexpr ColorName kSaveOrder[] = {
    {Key::Info, "Info"},         {Key::BackGround, "BackGround"}, {Key::PanelBG, "PanelBG"},
    {Key::ListBG, "ListBG"},     {Key::ListText, "ListText"},     {Key::Name, "Name"},
    {Key::Contents, "Contents"}, {Key::Date, "Date"},             {Key::FindBG, "FindBG"},
    {Key::FindText, "FindText"},
};

} // namespace

QColor SystemColor(int index)
{
    const QPalette pal = QApplication::palette();
    auto role = [&](QPalette::ColorRole r) { return pal.color(QPalette::Active, r); };
    switch (index) {
    case 0: return role(QPalette::Button);            // scroll bar
    case 1: return role(QPalette::Dark);              // desktop
    case 2: return role(QPalette::Highlight);         // active caption
    case 3: return role(QPalette::Dark);              // inactive caption
    case 4: return role(QPalette::Window);            // menu
    case COLOR_WINDOW: return role(QPalette::Base);
    case 6: return role(QPalette::Shadow);            // window frame
    case 7: return role(QPalette::WindowText);        // menu text
    case COLOR_WINDOWTEXT: return role(QPalette::Text);
    case 9: return role(QPalette::HighlightedText);   // caption text
    case 10:                                          // active border
    case 11: return role(QPalette::Button);           // inactive border
    case 12: return role(QPalette::Dark);             // application workspace
    case 13: return role(QPalette::Highlight);
    case 14: return role(QPalette::HighlightedText);
    case COLOR_BTNFACE: return role(QPalette::Button);
    case 16: return role(QPalette::Dark);             // button shadow
    case 17: return pal.color(QPalette::Disabled, QPalette::Text);  // grey text
    case 18: return role(QPalette::ButtonText);
    case 19: return role(QPalette::Midlight);         // inactive caption text
    case 20: return role(QPalette::Light);            // button highlight
    case 21: return role(QPalette::Shadow);           // 3D dark shadow
    case 22: return role(QPalette::Midlight);         // 3D light
    case 23: return role(QPalette::ToolTipText);      // info text
    case 24: return role(QPalette::ToolTipBase);      // info background
    case 26: return role(QPalette::Link);             // hot-tracked item
    case 27: return role(QPalette::Highlight);        // active caption gradient
    case 28: return role(QPalette::Dark);             // inactive caption gradient
    case 29: return role(QPalette::Highlight);        // menu highlight
    case 30: return role(QPalette::Window);           // menu bar
    default: return QColor(Qt::black);
    }
}

QColor ColorFromValue(TColor value)
{
    const auto bits = std::uint32_t(value);
    if ((bits & 0xFF000000u) == 0x80000000u)
        return SystemColor(int(bits & 0xFFu));
    return QColor(int(bits & 0xFFu), int((bits >> 8) & 0xFFu), int((bits >> 16) & 0xFFu));
}

TColor ValueOfColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return RgbValue(rgb.red(), rgb.green(), rgb.blue());
}

void LoadOptions(TfrmKestovar& frmKestovar)
{
    const IniFile ini(SettingsPath(frmKestovar.book().folder()));

    // Each colour keeps its value when the key is missing or no number.
    for (const ColorName& c : kLoadOrder) {
        frmKestovar.setColorValue(
            c.key, ini.readInteger(kSectionColors, c.name, frmKestovar.colorValue(c.key)));
    }

    // The window is not on the screen yet; its first showing places it: at
    // the stored edges when they keep it on a screen, else centred.
    auto edge = [&](const char* key) -> std::optional<std::int32_t> {
        const std::optional<std::string> value = ini.readString(kSectionKestovar, key);
        return value ? ParseIniInteger(*value) : std::nullopt;
    };
    const std::optional<std::int32_t> left = edge("Left");
    const std::optional<std::int32_t> top = edge("Top");
    frmKestovar.move(left.value_or(frmKestovar.x()), top.value_or(frmKestovar.y()));
    if (left || top)
        frmKestovar.setStoredPosition(frmKestovar.pos());

    TOptions& o = frmKestovar.Options;
    o.DeleteCheck = ini.readBool(kSectionKestovar, "DeleteCheck", true);
    o.Always = ini.readBool(kSectionKestovar, "Always", o.Always);
    // Held in one byte: only the low eight bits count.
    o.Day = std::uint8_t(ini.readInteger(kSectionKestovar, "Day", o.Day) & 0xFF);
    o.Tray = ini.readBool(kSectionKestovar, "Tray", o.Tray);
}

void SaveOptions(TfrmKestovar& frmKestovar)
{
    IniFile ini(SettingsPath(frmKestovar.book().folder()));
    const TOptions& o = frmKestovar.Options;
    ini.writeBool(kSectionKestovar, "DeleteCheck", o.DeleteCheck);
    ini.writeBool(kSectionKestovar, "Always", o.Always);
    ini.writeBool(kSectionKestovar, "Tray", o.Tray);
    ini.writeInteger(kSectionKestovar, "Day", o.Day);
    for (const ColorName& c : kSaveOrder)
        ini.writeInteger(kSectionColors, c.name, frmKestovar.colorValue(c.key));
}

} // namespace kestovar
