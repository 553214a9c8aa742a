/*
 * Moves settings between the main window and the settings file of the book's folder, and adapts
 * the window for the options dialog. The adapter forwards the dialog's reads and writes of
 * options, colours, folder and field widths to the window. LoadOptions and SaveOptions copy the
 * same values in each direction. One table pairs each window colour with its settings colour, and
 * every colour path goes through it.
 */
#include "app/ui/MainWindowSettings.h"

#include "app/ui/UKestovar.h"
#include "settings/Settings.h"

namespace kestovar {

namespace {

using Key = TfrmKestovar::ColorKey;

// The window's colours and the settings' colours, in the order of their load.
struct ColorPair {
    Key key;
    SettingsColor color;
};
// KeyOf and the load and save loops all walk this table, so a colour left out of it is never
// loaded, saved or reachable by key.
constexpr ColorPair kColors[] = {
    {Key::Name, SettingsColor::Name},         {Key::Contents, SettingsColor::Contents},
    {Key::PanelBG, SettingsColor::PanelBG},   {Key::Info, SettingsColor::Info},
    {Key::Date, SettingsColor::Date},         {Key::ListBG, SettingsColor::ListBG},
    {Key::ListText, SettingsColor::ListText}, {Key::FindBG, SettingsColor::FindBG},
    {Key::FindText, SettingsColor::FindText}, {Key::BackGround, SettingsColor::BackGround},
};

TSettings SettingsOf(const TfrmKestovar& frmKestovar)
{
    TSettings settings;
    settings.Options = frmKestovar.Options;
    for (const ColorPair& c : kColors)
        settings.Colors[std::size_t(c.color)] = frmKestovar.colorValue(c.key);
    return settings;
}

Key KeyOf(SettingsColor color)
{
    for (const ColorPair& c : kColors) {
        if (c.color == color)
            return c.key;
    }
    // A settings colour not in the table falls back to the window's Name colour.
    return Key::Name;
}

} // namespace

TOptions& TMainWindowOptions::options()
{
    return w_.Options;
}

std::string TMainWindowOptions::programFolder() const
{
    return w_.book().folder();
}

FieldWidths TMainWindowOptions::bookWidths() const
{
    const BookHeader& h = w_.book().header();
    // The widths follow the header's fields in this fixed order, from name to nickname.
    return {h.LenFIO, h.LenPhone, h.LenAdress, h.LenJob, h.LenEmail, h.LenURL, h.LenPager, h.LenNik};
}

QColor TMainWindowOptions::color(SettingsColor element) const
{
    return w_.color(KeyOf(element));
}

void TMainWindowOptions::setColor(SettingsColor element, const QColor& color)
{
    w_.setColor(KeyOf(element), color);
}

void TMainWindowOptions::saveOptions()
{
    SaveOptions(w_);
}

void TMainWindowOptions::reloadBook()
{
    w_.FormActivate();
}

void LoadOptions(TfrmKestovar& frmKestovar)
{
    // The read starts from the window's current options and colours rather than from an empty
    // value.
    TSettings settings = SettingsOf(frmKestovar);
    ReadSettings(frmKestovar.book().folder(), settings);

    for (const ColorPair& c : kColors)
        frmKestovar.setColorValue(c.key, settings.Colors[std::size_t(c.color)]);

    // The window is not on the screen yet; its first showing places it: at
    // the stored edges when they keep it on a screen, else centred.
    frmKestovar.move(settings.Left.value_or(frmKestovar.x()),
                     settings.Top.value_or(frmKestovar.y()));
    // A position is recorded only when a coordinate was stored. With Top 50 and no Left, a window
    // at (0,0) moves to (0,50), and that point is recorded.
    if (settings.Left || settings.Top)
        frmKestovar.setStoredPosition(frmKestovar.pos());

    frmKestovar.Options = settings.Options;
}

void SaveOptions(TfrmKestovar& frmKestovar)
{
    WriteOptions(frmKestovar.book().folder(), SettingsOf(frmKestovar));
}

} // namespace kestovar
