/*
 * Moves settings between the main window and the settings file of the book's folder, and adapts
 * the window for the options dialog. The adapter forwards reads and writes of options, colours,
 * folder and field widths to the window. LoadOptions and SaveOptions copy the same values in each
 * direction. One table pairs each window colour with its settings colour, and every path goes
 * through it.
 */
#include "app/ui/MainWindowOptions.h"

#include "app/ui/MainWindow.h"
#include "settings/Settings.h"

namespace kestovar {

namespace {

using Key = MainWindow::ColorKey;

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

Settings SettingsOf(const MainWindow& frmKestovar)
{
    Settings settings;
    settings.options = frmKestovar.options;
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

Options& MainWindowOptions::options()
{
    return w_.options;
}

std::string MainWindowOptions::programFolder() const
{
    return w_.book().folder();
}

FieldWidths MainWindowOptions::bookWidths() const
{
    return w_.book().header().widths();
}

QColor MainWindowOptions::color(SettingsColor element) const
{
    return w_.color(KeyOf(element));
}

void MainWindowOptions::setColor(SettingsColor element, const QColor& color)
{
    w_.setColor(KeyOf(element), color);
}

void MainWindowOptions::saveOptions()
{
    SaveOptions(w_);
}

void MainWindowOptions::reloadBook()
{
    w_.FormActivate();
}

void LoadOptions(MainWindow& frmKestovar)
{
    // The read starts from the window's current options and colours rather than from an empty
    // value.
    Settings settings = SettingsOf(frmKestovar);
    ReadSettings(frmKestovar.book().folder(), settings);

    for (const ColorPair& c : kColors)
        frmKestovar.setColorValue(c.key, settings.Colors[std::size_t(c.color)]);

    // The window is not on the screen yet; its first showing places it: at
    // the stored edges when they keep it on a screen, else centred.
    frmKestovar.move(settings.Left.value_or(frmKestovar.x()),
                     settings.Top.value_or(frmKestovar.y()));
    // A position is recorded only when a coordinate was stored. With Left 100 and no Top, a window
    // at (0,0) moves to (100,0), and that point is recorded.
    if (settings.Left || settings.Top)
        frmKestovar.setStoredPosition(frmKestovar.pos());

    frmKestovar.options = settings.options;
}

void SaveOptions(MainWindow& frmKestovar)
{
    WriteOptions(frmKestovar.book().folder(), SettingsOf(frmKestovar));
}

} // namespace kestovar
