// The settings file and the main window: what loadOptions takes from
// Kestovar.ini and what saveOptions writes back.

#include "app/ui/MainWindow.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "settings/ui/OptionsDialog.h"
#include "base/Errors.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/SetOption.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <functional>
#include <memory>

using Key = kestovar::SettingsColor;
using kestovar::ColorValue;

using apptest::Child;

namespace {

// The colour keys that are walked through when one window is compared, key by key, against
// another. Each key is used only to index colorValue and color, so their order carries no meaning.
constexpr Key kAllKeys[] = {Key::Name,
                            Key::Contents,
                            Key::PanelBG,
                            Key::Info,
                            Key::Date,
                            Key::ListBG,
                            Key::ListText,
                            Key::FindBG,
                            Key::FindText,
                            Key::BackGround};

// Returns the current application palette's colour for a role, which is what a system colour value
// must resolve to. It is read at call time, so comparisons follow whatever style the application
// runs with.
QColor Role(QPalette::ColorRole role)
{
    return QApplication::palette().color(role);
}

class OptionsFileTest : public ::testing::Test {
protected:
    // A new window over the folder; not shown, as at the start.
    MainWindow& window()
    {
        // Each call destroys the previous window and builds a new one over the same folder. A
        // reference from an earlier call must therefore not be used after the next call, and the
        // loops rely on this to start every case fresh.
        w = std::make_unique<MainWindow>(folder.path());
        return *w;
    }
    // Writes the bytes exactly as given, so the cases control the line endings and the letter case
    // of section and key names.
    void putIni(const QByteArray& bytes) { folder.writeFile("Kestovar.ini", bytes); }

    // The folder handed to MainWindow; Kestovar.ini is read from and written to it.
    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> w;
};

TEST_F(OptionsFileTest, WithoutAFileTheDesignedValuesStay)
{
    MainWindow& w = window();
    // Taken before loading, so the check at the end shows that with no file the window is not
    // moved.
    const QPoint pos = w.pos();
    // Set to false first so the load is seen to reset it; left at its start value, the check below
    // could not tell a reset from no change.
    apptest::SetOption(w, &kestovar::Options::DeleteCheck, false);
    w.loadOptions();
    // The designed number of each key. Plain numbers hold red in the low byte and blue in the
    // third byte, so Info at 128 is RGB(128, 0, 0) and Name at 8388608, which is 128 times 65536,
    // is RGB(0, 0, 128). The negative ones are system colour values, checked against palette roles
    // below.
    const std::pair<Key, ColorValue> designed[] = {
        {Key::Info, 128},
        {Key::BackGround, -2147483633},
        {Key::PanelBG, -2147483633},
        {Key::ListBG, -2147483643},
        {Key::ListText, -2147483640},
        {Key::Name, 8388608},
        {Key::Contents, 0},
        {Key::Date, 16711680},
        {Key::FindBG, 16777215},
        {Key::FindText, 8388608},
    };
    for (const auto& [key, value] : designed) {
        EXPECT_EQ(w.colorValue(key), value) << int(key);
        // The shown colour must be the one ColorFromValue derives from the stored number, so color
        // and colorValue never disagree.
        EXPECT_EQ(w.color(key), kestovar::ColorFromValue(value)) << int(key);
    }
    // The three system colours resolve to the palette's Button, Base and Text roles.
    EXPECT_EQ(w.color(Key::BackGround), Role(QPalette::Button));
    EXPECT_EQ(w.color(Key::ListBG), Role(QPalette::Base));
    EXPECT_EQ(w.color(Key::ListText), Role(QPalette::Text));
    // DeleteCheck falls back to true, not to what it was.
    EXPECT_TRUE(w.options().DeleteCheck);
    EXPECT_FALSE(w.options().Always);
    EXPECT_FALSE(w.options().Tray);
    EXPECT_EQ(w.options().Day, 0);
    EXPECT_EQ(w.pos(), pos);
    // Loading never creates the file.
    EXPECT_FALSE(QFile::exists(folder.file("Kestovar.ini")));
}

TEST_F(OptionsFileTest, ValuesAsTheyAreRead)
{
    const QColor red(255, 0, 0);
    // One file per case. before runs on the fresh window ahead of loadOptions to put a value in
    // memory that the file may or may not replace, and check runs after the load.
    struct Case {
        const char* file;
        // Left empty for cases that start from the values a new window holds.
        std::function<void(MainWindow&)> before;
        std::function<void(MainWindow&)> check;
    } cases[] = {
        {"[Kestovar]\r\nTray=2\r\n", {}, [](MainWindow& w) { EXPECT_TRUE(w.options().Tray); }},
        {"[Kestovar]\r\nTray=-1\r\n", {}, [](MainWindow& w) { EXPECT_TRUE(w.options().Tray); }},
        {"[Kestovar]\r\nTray=0\r\n",
         [](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, true); },
         [](MainWindow& w) { EXPECT_FALSE(w.options().Tray); }},
        // Not a number: the value held in memory stays.
        {"[Kestovar]\r\nTray=yes\r\n",
         [](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, true); },
         [](MainWindow& w) { EXPECT_TRUE(w.options().Tray); }},
        {"[Kestovar]\r\nTray=yes\r\n", {}, [](MainWindow& w) { EXPECT_FALSE(w.options().Tray); }},
        {"[kestovar]\r\nALWAYS=1\r\n", {}, [](MainWindow& w) { EXPECT_TRUE(w.options().Always); }},
        {"[Kestovar]\r\nDeleteCheck=0\r\n",
         {},
         [](MainWindow& w) { EXPECT_FALSE(w.options().DeleteCheck); }},
        {"[Kestovar]\r\nDeleteCheck=\r\n",
         [](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::DeleteCheck, false); },
         [](MainWindow& w) { EXPECT_TRUE(w.options().DeleteCheck); }},
        {"[Kestovar]\r\nDay=300\r\n", {}, [](MainWindow& w) { EXPECT_EQ(w.options().Day, 44); }},
        {"[Kestovar]\r\nDay=-1\r\n", {}, [](MainWindow& w) { EXPECT_EQ(w.options().Day, 255); }},
        {"[Kestovar]\r\nDay=7 days\r\n",
         [](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Day, 9); },
         [](MainWindow& w) { EXPECT_EQ(w.options().Day, 9); }},
        {"[Kestovar]\r\nLeft=10\r\nTop=$14\r\n",
         {},
         [](MainWindow& w) { EXPECT_EQ(w.pos(), QPoint(10, 20)); }},
        {"[Colors]\r\nListBG=0xFF\r\n",
         {},
         [red](MainWindow& w) {
             // 0xFF and 255 read the same, and since the low byte holds red, 255 is pure red.
             EXPECT_EQ(w.color(Key::ListBG), red);
             EXPECT_EQ(w.colorValue(Key::ListBG), 255);
         }},
        {"[Colors]\r\nListBG=255\r\n",
         {},
         [red](MainWindow& w) {
             EXPECT_EQ(w.color(Key::ListBG), red);
             EXPECT_EQ(w.colorValue(Key::ListBG), 255);
         }},
        {"[Colors]\r\nListBG=red\r\n",
         [](MainWindow& w) { w.setColor(Key::ListBG, Qt::green); },
         [](MainWindow& w) {
             // A colour name that is no number leaves the colour set before the load (here green)
             // and its stored number with it.
             EXPECT_EQ(w.color(Key::ListBG), QColor(Qt::green));
             EXPECT_EQ(w.colorValue(Key::ListBG), kestovar::RgbValue(0, 255, 0));
         }},
        // A system colour shows the palette's colour and keeps its number.
        {"[Colors]\r\nName=-2147483643\r\nContents=0x80000008\r\n",
         {},
         [](MainWindow& w) {
             // Name holds a system colour value: the shown colour is the palette's Base colour,
             // and the number read is kept as it was rather than replaced by that colour's RGB.
             EXPECT_EQ(w.color(Key::Name), Role(QPalette::Base));
             // The colour also reaches the label it paints, as that label's WindowText.
             EXPECT_EQ(Child<QLabel>(w, "lbl_Nik")->palette().color(QPalette::WindowText),
                       Role(QPalette::Base));
             EXPECT_EQ(w.colorValue(Key::Name), -2147483643);
             // Contents, written in hex, resolves to the palette's Text colour and is stored as
             // the same number the designed ListText holds.
             EXPECT_EQ(w.color(Key::Contents), Role(QPalette::Text));
             EXPECT_EQ(w.colorValue(Key::Contents), -2147483640);
         }},
    };
    // In summary, any nonzero Tray counts as true, even -1. A value that is no number keeps what
    // memory holds, but an empty DeleteCheck falls back to true. Section and key names match in
    // any letter case. Day wraps into 0..255, so 300 gives 300 - 256 = 44 and -1 gives 255. A
    // leading $ reads hex, so Top=$14 gives 20.
    for (const Case& c : cases) {
        // Puts the file's text in any failure message, since all cases share one test.
        SCOPED_TRACE(c.file);
        putIni(c.file);
        MainWindow& w = window();
        // Guarded because calling an empty std::function throws.
        if (c.before)
            c.before(w);
        w.loadOptions();
        c.check(w);
    }
}

TEST_F(OptionsFileTest, OnlyTheBackgroundKeyChangesOnlyTheBackground)
{
    // Built over the folder before any file exists, so it holds the values that a load without a
    // file gives.
    MainWindow reference(folder.path());
    reference.loadOptions();

    // A file whose only key is BackGround.
    putIni("[Colors]\r\nBackGround=255\r\n");
    MainWindow& w = window();
    w.loadOptions();
    EXPECT_EQ(w.color(Key::BackGround), QColor(255, 0, 0));
    // The background also becomes the window palette's Window colour.
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(255, 0, 0));
    for (Key key : kAllKeys) {
        if (key == Key::BackGround)
            continue;
        // Every other colour must match the reference both in number and in shown colour.
        EXPECT_EQ(w.colorValue(key), reference.colorValue(key)) << int(key);
        EXPECT_EQ(w.color(key), reference.color(key)) << int(key);
    }
    EXPECT_EQ(w.pos(), reference.pos());
    EXPECT_EQ(w.options().DeleteCheck, reference.options().DeleteCheck);
    EXPECT_EQ(w.options().Always, reference.options().Always);
    EXPECT_EQ(w.options().Tray, reference.options().Tray);
    EXPECT_EQ(w.options().Day, reference.options().Day);
}

// What the save writes, read back as the settings; the bytes of the file
// are the settings tests' matter.
TEST_F(OptionsFileTest, SaveWritesTheOptionsAndColours)
{
    MainWindow& w = window();
    // The aggregate order is DeleteCheck, Always, Tray, Day, as the checks below read them back.
    w.setOptions({false, true, true, 44});
    w.setColor(Key::Info, QColor(1, 2, 3));
    w.saveOptions();
    kestovar::Settings saved;
    // Filled with the opposite of each saved value and with white colours. Any key the save left
    // out then shows as a mismatch instead of passing by chance.
    saved.options = {true, false, false, 0};
    saved.Colors.fill(kestovar::clWhite);
    kestovar::ReadSettings(folder.path(), saved);
    EXPECT_FALSE(saved.options.DeleteCheck);
    EXPECT_TRUE(saved.options.Always);
    EXPECT_TRUE(saved.options.Tray);
    EXPECT_EQ(saved.options.Day, 44);
    // Only Info differs from the designed colours; every other colour is written with its designed
    // number.
    kestovar::ColorValues expected = kestovar::kDesignedColors;
    expected[std::size_t(Key::Info)] = kestovar::RgbValue(1, 2, 3);
    EXPECT_EQ(saved.Colors, expected);
    // A window whose position was never read or stored writes no Left and no Top.
    EXPECT_EQ(saved.Left, std::nullopt);
    EXPECT_EQ(saved.Top, std::nullopt);
}

TEST_F(OptionsFileTest, SaveKeepsWhatItDoesNotOwnAndTheNumbersAsRead)
{
    // Besides the keys loadOptions reads, the file holds LastDate, which it does not read.
    putIni("[Kestovar]\r\n"
           "Left=10\r\n"
           "Top=20\r\n"
           "LastDate=05.03.2001\r\n"
           "Day=300\r\n"
           "\r\n"
           "[Colors]\r\n"
           "ListText=0x8000000D\r\n"
           "FindBG=0xFF\r\n");
    MainWindow& w = window();
    w.loadOptions();
    // The system colour read for ListText resolves to Highlight. This is asserted so the save
    // below starts from a known load.
    ASSERT_EQ(w.color(Key::ListText), Role(QPalette::Highlight));
    w.saveOptions();

    kestovar::Settings saved;
    kestovar::ReadSettings(folder.path(), saved);
    // Left and Top come through the save unchanged.
    EXPECT_EQ(saved.Left, 10);
    EXPECT_EQ(saved.Top, 20);
    // Day is written as held after the read, 44, not as the 300 that was in the file.
    EXPECT_EQ(saved.options.Day, 44);
    EXPECT_TRUE(saved.options.DeleteCheck);
    EXPECT_FALSE(saved.options.Always);
    EXPECT_FALSE(saved.options.Tray);
    // The system colour keeps its index.
    kestovar::ColorValues expected = kestovar::kDesignedColors;
    // The system colour is written back as its own number, not as the RGB it resolved to.
    expected[std::size_t(Key::ListText)] = kestovar::SystemColorValue(13);
    // FindBG, read as 0xFF, is written back as the number 255.
    expected[std::size_t(Key::FindBG)] = 255;
    EXPECT_EQ(saved.Colors, expected);
    // A key that saveOptions does not handle keeps its value; it is read here straight from the
    // file.
    EXPECT_EQ(kestovar::IniFile(folder.path() + "/Kestovar.ini").readString("Kestovar", "LastDate"),
              std::optional<std::string>("05.03.2001"));
}

TEST_F(OptionsFileTest, AFailedWriteNamesTheFile)
{
    // A folder in the file's place: no write can succeed, also for root.
    ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir(QStringLiteral("Kestovar.ini")));
    MainWindow& w = window();
    const std::string path = folder.path() + "/Kestovar.ini";
    // saveOptions must throw KestovarError whose message names the full path with no trailing full
    // stop. Reaching the next line means it did not throw.
    try {
        w.saveOptions();
        ADD_FAILURE() << "no error";
    } catch (const kestovar::KestovarError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    // Reading it gives the defaults.
    apptest::SetOption(w, &kestovar::Options::DeleteCheck, false);
    // Reading a folder in place of the file gives the defaults, so DeleteCheck, set to false
    // above, comes back true.
    w.loadOptions();
    EXPECT_TRUE(w.options().DeleteCheck);
}

TEST(ColorValues, SystemIndexesAndParts)
{
    // System colour values resolve through the palette by index, with 17 taken from the Disabled
    // group's Text. An index with no role, 99, gives black. Plain values hold red in the low byte:
    // 0x000080 is RGB(128, 0, 0) and 0xFF0000 is RGB(0, 0, 255).
    const std::pair<ColorValue, QColor> cases[] = {
        {kestovar::SystemColorValue(15), Role(QPalette::Button)},
        {kestovar::SystemColorValue(5), Role(QPalette::Base)},
        {kestovar::SystemColorValue(8), Role(QPalette::Text)},
        {kestovar::SystemColorValue(13), Role(QPalette::Highlight)},
        {kestovar::SystemColorValue(14), Role(QPalette::HighlightedText)},
        {kestovar::SystemColorValue(18), Role(QPalette::ButtonText)},
        {kestovar::SystemColorValue(23), Role(QPalette::ToolTipText)},
        {kestovar::SystemColorValue(24), Role(QPalette::ToolTipBase)},
        {kestovar::SystemColorValue(16), Role(QPalette::Dark)},
        {kestovar::SystemColorValue(20), Role(QPalette::Light)},
        {kestovar::SystemColorValue(17),
         QApplication::palette().color(QPalette::Disabled, QPalette::Text)},
        {kestovar::SystemColorValue(99), QColor(Qt::black)},
        {0x000080, QColor(128, 0, 0)},
        {0xFF0000, QColor(0, 0, 255)},
        // Another high byte than that of a system colour: the low three bytes.
        {0x020000FF, QColor(255, 0, 0)},
    };
    for (const auto& [value, colour] : cases)
        EXPECT_EQ(kestovar::ColorFromValue(value), colour) << value;
    // clBtnFace is the number that the designed BackGround and PanelBG hold.
    EXPECT_EQ(kestovar::clBtnFace, -2147483633);
    // Blue 128 lands in the third byte: 128 * 65536 = 8388608, the designed Name and FindText
    // number.
    EXPECT_EQ(kestovar::ValueOfColor(QColor(0, 0, 128)), 8388608);
}

}  // namespace
