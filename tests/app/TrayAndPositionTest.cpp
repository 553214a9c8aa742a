// The main window's places: minimised, in the tray and back; the stored
// position, centring on the desktop, and dialogs centred over the window.

#include "widgets/Dialogs.h"
#include "support/FakeDesktop.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/TrayIcon.h"
#include "widgets/ClickLabel.h"
#include "app/ui/MainWindow.h"
#include "widgets/Placement.h"
#include "settings/Settings.h"
#include "settings/ui/OptionsDialog.h"

#include "support/BookFixture.h"
#include "support/Child.h"
#include "support/SetOption.h"
#include "support/UntilIdle.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using booktest::Contact;
using kestovar::BoxButton;
using kestovar::BoxRequest;
using State = MainWindow::ShowState;

using apptest::Child;

namespace {

// Counts the tooltip requests that reach a widget.
class ToolTipProbe : public QObject {
public:
    // Incremented on each ToolTip event that reaches the filtered object.
    int seen = 0;

protected:
    // Returns false so the event goes on to its target; the probe only counts and never blocks.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip)
            ++seen;
        return false;
    }
};

class TrayAndPositionTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration. Without this reset, the window,
    // declared before the fake desktop, would outlive it.
    void TearDown() override { window.reset(); }

    // A window as the start makes it: settings loaded, then shown.
    MainWindow& open(const std::function<void(MainWindow&)>& before = {})
    {
        // Replaces, and so destroys, any window from an earlier call.
        window = std::make_unique<MainWindow>(folder.path());
        // before runs after construction and ahead of loadOptions, so what it sets is the value
        // held in memory when the file is read.
        if (before)
            before(*window);
        window->loadOptions();
        window->show();
        // Waits up to five seconds after show for bookLoaded, recording a failed expectation if it
        // never comes.
        EXPECT_TRUE(QTest::qWaitFor([this] { return window->bookLoaded(); }, 5000));
        return *window;
    }
    // The window's minimise, then whatever the program does after it.
    void minimise()
    {
        window->showMinimized();
        // Lets pending events run, so whatever the program does in answer to the minimise, such as
        // going to the tray, is done before the caller checks.
        apptest::UntilIdle();
    }
    void expectNormal(const char* what)
    {
        // The label names the route back in any failure.
        SCOPED_TRACE(what);
        EXPECT_EQ(window->showState(), State::Normal);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        // Normal means all of these at once: shown, not minimised, no active tray icon and the
        // program's tooltips on.
        EXPECT_FALSE(Child<kestovar::TrayIcon>(*window, "RxTrayIcon")->active());
        EXPECT_TRUE(window->tooltipsEnabled());
    }

    booktest::ProgramFolder folder;
    std::unique_ptr<MainWindow> window;
    apptest::FakeDesktop desktop;  // answers the message boxes
    // Every message box the program raises is recorded here, in order.
    std::vector<BoxRequest>& boxes = desktop.boxes;
    // emplace creates the tray flag inside the fake desktop and binds a reference to it. desktop
    // is declared above these members, so it is built first and the references are valid. Cases
    // assign through the reference before opening a window.
    bool& trayAvailable = desktop.tray.emplace(true);
    // Starts as one screen of 1024 by 768; tests assign other layouts before open.
    QList<QRect>& screens = desktop.screenRects.emplace(QList<QRect>{QRect(0, 0, 1024, 768)});
};

TEST_F(TrayAndPositionTest, TrayIconAsDesigned)
{
    MainWindow& w = open();
    // The icon is inactive until the window goes to the tray, but its hint and menu are set from
    // the start.
    const kestovar::TrayIcon* icon = Child<kestovar::TrayIcon>(w, "RxTrayIcon");
    EXPECT_FALSE(icon->active());
    EXPECT_EQ(icon->hint(), QStringLiteral("Kestovar"));
    EXPECT_EQ(icon->popupMenu(), Child<QMenu>(w, "pmKestovarTray"));
    QList<QSize> sizes = icon->icon().availableSizes();
    // Sorted by width so the comparison does not depend on the order in which the icon lists its
    // sizes.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, QList<QSize>({QSize(16, 16), QSize(32, 32)}));
    expectNormal("at start");
}

TEST_F(TrayAndPositionTest, MinimiseFollowsTheTrayOptionAndTheDesktop)
{
    // Going to the tray needs both the Tray option and a desktop that has a tray; with either
    // missing, the minimise is a plain one.
    const struct {
        bool trayOption;
        bool trayAvailable;
        State state;
    } cases[] = {
        {false, true, State::Minimized},
        {true, true, State::InTray},
        // No tray on the desktop: the window stays on the taskbar.
        {true, false, State::Minimized},
        {false, false, State::Minimized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Tray " << c.trayOption << ", tray there " << c.trayAvailable);
        // Set before open, so the window sees this desktop from its creation.
        trayAvailable = c.trayAvailable;
        MainWindow& w = open(
            [&](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, c.trayOption); });
        minimise();
        EXPECT_EQ(w.showState(), c.state);
        // In the tray, the window is hidden, the icon is active and tooltips are off. A plain
        // minimise leaves the window visible.
        const bool inTray = c.state == State::InTray;
        EXPECT_EQ(w.isVisible(), !inTray);
        EXPECT_EQ(Child<kestovar::TrayIcon>(w, "RxTrayIcon")->active(), inTray);
        EXPECT_EQ(w.tooltipsEnabled(), !inTray);
        // The offscreen desktop has no tray: nothing is shown anywhere.
        EXPECT_FALSE(Child<kestovar::TrayIcon>(w, "RxTrayIcon")->shownOnDesktop());
    }
}

TEST_F(TrayAndPositionTest, TheOptionCountsAtTheMinimise)
{
    // Opened with Tray off, as a window with no file holds it.
    MainWindow& w = open();
    minimise();
    ASSERT_EQ(w.showState(), State::Minimized);
    w.setWindowState(Qt::WindowNoState);  // restored from the taskbar
    expectNormal("restored from the taskbar");
    // The options dialog switches the option on while the program runs.
    apptest::SetOption(w, &kestovar::Options::Tray, true);
    // The option is read when the minimise happens, not when the window opened, so the same window
    // now goes to the tray.
    minimise();
    EXPECT_EQ(w.showState(), State::InTray);
}

TEST_F(TrayAndPositionTest, WaysBackFromTheTray)
{
    // The routes back from the tray. Each must end in the normal state.
    const struct {
        const char* what;
        std::function<void(MainWindow&)> act;
    } ways[] = {
        {"left click",
         [](MainWindow& w) {
             Child<kestovar::TrayIcon>(w, "RxTrayIcon")->activate(QSystemTrayIcon::Trigger);
         }},
        {"Восстановить", [](MainWindow& w) { Child<QAction>(w, "pmiRestore")->trigger(); }},
        {"double click",
         [](MainWindow& w) {
             Child<kestovar::TrayIcon>(w, "RxTrayIcon")->activate(QSystemTrayIcon::DoubleClick);
         }},
        {"second start", [](MainWindow& w) { w.WMRestoreApp(); }},
    };
    // A new window for each route, so one route's leftovers cannot help the next.
    for (const auto& way : ways) {
        MainWindow& w =
            open([](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, true); });
        minimise();
        ASSERT_EQ(w.showState(), State::InTray) << way.what;
        // The right and the middle button bring nothing back.
        Child<kestovar::TrayIcon>(w, "RxTrayIcon")->activate(QSystemTrayIcon::Context);
        Child<kestovar::TrayIcon>(w, "RxTrayIcon")->activate(QSystemTrayIcon::MiddleClick);
        // Neither the context button nor the middle button changed the state.
        ASSERT_EQ(w.showState(), State::InTray) << way.what;

        way.act(w);
        // Restoring may finish through queued events, so they run before the check.
        apptest::UntilIdle();
        expectNormal(way.what);
    }
}

TEST_F(TrayAndPositionTest, SecondStartWhileMinimisedRestores)
{
    // Without the Tray option, the minimise only minimises.
    MainWindow& w = open();
    minimise();
    ASSERT_EQ(w.showState(), State::Minimized);
    // A second start restores a minimised window just as it restores one in the tray.
    w.WMRestoreApp();
    apptest::UntilIdle();
    expectNormal("second start");
    // And once more while normal: it stays so.
    w.WMRestoreApp();
    // No UntilIdle here: a second start on a normal window must leave it normal straight away.
    expectNormal("second start while normal");
}

TEST_F(TrayAndPositionTest, NoTooltipsOfTheProgramWhileInTheTray)
{
    MainWindow& w =
        open([](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, true); });
    // A dialog owned by the window, with a label that can show a tooltip.
    AboutDialog about(&w);
    // One probe counts tooltips on the program's label, the other on a widget outside the program.
    ToolTipProbe onAbout, onStranger;
    Child<kestovar::ClickLabel>(about, "lblEMail")->installEventFilter(&onAbout);
    // A window the program does not own, as the tray icon's own is.
    QWidget stranger;
    stranger.installEventFilter(&onStranger);
    // Sends one tooltip request to each widget directly, with the label's point mapped to global
    // coordinates as a real hover would give.
    auto ask = [&] {
        QHelpEvent aboutTip(
            QEvent::ToolTip,
            QPoint(1, 1),
            Child<kestovar::ClickLabel>(about, "lblEMail")->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(Child<kestovar::ClickLabel>(about, "lblEMail"), &aboutTip);
        QHelpEvent strangerTip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
        QApplication::sendEvent(&stranger, &strangerTip);
    };

    minimise();
    ASSERT_EQ(w.showState(), State::InTray);
    ask();
    // In the tray, the program's label receives none, while the foreign widget still gets its one.
    EXPECT_EQ(onAbout.seen, 0);
    EXPECT_EQ(onStranger.seen, 1);

    Child<QAction>(w, "pmiRestore")->trigger();
    ask();
    // After restoring, tooltips reach the label again; each count has grown by one.
    EXPECT_EQ(onAbout.seen, 1);
    EXPECT_EQ(onStranger.seen, 2);
}

TEST_F(TrayAndPositionTest, ExitFromTheTrayEndsTheProgram)
{
    MainWindow& w =
        open([](MainWindow& w) { apptest::SetOption(w, &kestovar::Options::Tray, true); });
    minimise();
    ASSERT_EQ(w.showState(), State::InTray);
    // The tray menu's "В&ыход" while the event loop runs; the program's
    // loop must end with 0, not by the guard.
    QTimer::singleShot(0, &w, [&w] { Child<QAction>(w, "pmiExitT")->trigger(); });
    // The guard ends the loop with 99 after five seconds. A menu command that fails to quit then
    // cannot hang the test and shows up as a wrong exit code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    // exec returns the code the loop ended with; 0 means the menu command quit it.
    EXPECT_EQ(QApplication::exec(), 0);
    // Exiting also deactivates the tray icon and leaves the window hidden.
    EXPECT_FALSE(Child<kestovar::TrayIcon>(w, "RxTrayIcon")->active());
    EXPECT_FALSE(w.isVisible());
}

// ---- Position ------------------------------------------------------------------

TEST_F(TrayAndPositionTest, StoringThePositionWritesTheFrameEdges)
{
    // One window serves both cases; only the file changes between them.
    MainWindow& w = open();
    const struct {
        QPoint place;
        QByteArray before;
        bool tray;  // what the file held before stays
    } cases[] = {
        {{-20, -7}, {}, false},
        {{130, 2}, "[Colors]\r\nInfo=255\r\n[Kestovar]\r\nTray=1\r\nTop=5\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.toStdString());
        // Removed first, so the first case starts with no file at all.
        QFile::remove(folder.file("Kestovar.ini"));
        if (!c.before.isEmpty())
            folder.writeFile("Kestovar.ini", c.before);
        // Negative coordinates are kept as given, so a window standing partly off the screen is
        // stored as it stands.
        w.move(c.place);
        ASSERT_EQ(w.pos(), c.place);
        // Storing writes Left and Top only. The Tray and Info the file held before keep their
        // values, and without a file Info reads back as its designed number.
        Child<QAction>(w, "pmiMemPos")->trigger();
        kestovar::Settings saved;
        kestovar::ReadSettings(folder.path(), saved);
        EXPECT_EQ(saved.Left, c.place.x());
        EXPECT_EQ(saved.Top, c.place.y());
        EXPECT_EQ(saved.options.Tray, c.tray);
        EXPECT_EQ(saved.Colors[std::size_t(kestovar::SettingsColor::Info)],
                  c.tray ? 255
                         : kestovar::kDesignedColors[std::size_t(kestovar::SettingsColor::Info)]);
    }
    // Neither store raised a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TrayAndPositionTest, AFailedWriteOfThePositionShowsTheError)
{
    MainWindow& w = open();
    // A folder in the file's place: no write can succeed, also for root.
    ASSERT_TRUE(QDir(QString::fromStdString(folder.path())).mkdir(QStringLiteral("Kestovar.ini")));
    // The store fails with a folder in the file's place. Unlike saveOptions, which throws, this
    // command shows the error in a box.
    Child<QAction>(w, "pmiMemPos")->trigger();
    // One error: the command ended at "Left".
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, kestovar::BoxKind::Error);
    // The box text ends with a full stop, unlike the message of the exception that saveOptions
    // throws.
    EXPECT_EQ(boxes[0].text,
              QStringLiteral("Unable to write to %1/Kestovar.ini.")
                  .arg(QString::fromStdString(folder.path())));
}

TEST_F(TrayAndPositionTest, CentringOnTheDesktop)
{
    // Centring uses the rectangle spanning all screens: screens 1024 and 1280 wide side by side
    // span 2304, and the height is that of the taller, 1024. Where the window is larger than the
    // desktop in a direction, that coordinate is 0 rather than negative.
    const struct {
        const char* what;
        QList<QRect> screens;
        std::function<QPoint(QSize)> expected;
    } cases[] = {
        {"one screen",
         {QRect(0, 0, 1024, 768)},
         [](QSize s) { return QPoint((1024 - s.width()) / 2, (768 - s.height()) / 2); }},
        {"two screens side by side",
         {QRect(0, 0, 1024, 768), QRect(1024, 0, 1280, 1024)},
         [](QSize s) { return QPoint((2304 - s.width()) / 2, (1024 - s.height()) / 2); }},
        {"a desktop smaller than the window",
         {QRect(0, 0, 400, 300)},
         [](QSize) { return QPoint(0, 0); }},
        {"narrower only",
         {QRect(0, 0, 500, 1000)},
         [](QSize s) { return QPoint(0, (1000 - s.height()) / 2); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before open, so the new window sees this layout.
        screens = c.screens;
        MainWindow& w = open();
        // Moved off centre first, so the command has something to change.
        w.move(37, 41);
        // The frame size, so the title bar and borders count in the centring.
        const QSize size = w.frameGeometry().size();
        Child<QAction>(w, "pmiFormCenter")->trigger();
        EXPECT_EQ(w.pos(), c.expected(size));
        // Centring moves the window without resizing it.
        EXPECT_EQ(w.frameGeometry().size(), size);
    }
    // Nothing is written.
    EXPECT_FALSE(QFile::exists(folder.file("Kestovar.ini")));
}

TEST_F(TrayAndPositionTest, AStoredPositionOpensTheWindowWhenItLiesOnAScreen)
{
    // Two screens side by side, the second smaller: the desktop spans 1024 + 800 = 1824 wide and
    // 768 high.
    screens = {QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600)};
    const struct {
        QByteArray file;
        bool stored;  // else centred
        QPoint place;
    } cases[] = {
        {"[Kestovar]\r\nLeft=10\r\nTop=20\r\n", true, {10, 20}},
        {"[Kestovar]\r\nLeft=1100\r\nTop=100\r\n", true, {1100, 100}},
        // Only one key: the other edge is the designed one.
        {"[Kestovar]\r\nLeft=0\r\n", true, {0, 104}},
        {"[Kestovar]\r\nLeft=5000\r\nTop=5000\r\n", false, {}},
        {"[Kestovar]\r\nLeft=-20\r\nTop=-7\r\n", false, {}},
        // Across the border of the two screens: on neither wholly.
        {"[Kestovar]\r\nLeft=700\r\nTop=10\r\n", false, {}},
        // Lower on the smaller screen than it reaches.
        {"[Kestovar]\r\nLeft=1100\r\nTop=400\r\n", false, {}},
        {"[Kestovar]\r\nLeft=abc\r\n", false, {}},
        {"", false, {}},
    };
    // A stored position is used only when the whole frame lies on one screen. Otherwise, or with
    // no usable Left, the window opens centred on the desktop. Left=0 alone keeps the designed Top
    // of 104.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // An empty entry means no file at all, so the window opens centred.
        if (c.file.isEmpty())
            QFile::remove(folder.file("Kestovar.ini"));
        else
            folder.writeFile("Kestovar.ini", c.file);
        MainWindow& w = open();
        // The expected centre is computed from the window's own frame size over the span of both
        // screens.
        const QPoint centred =
            kestovar::CenteredOnDesktop(QRect(0, 0, 1824, 768), w.frameGeometry().size());
        EXPECT_EQ(w.pos(), c.stored ? c.place : centred);
    }
}

TEST_F(TrayAndPositionTest, DialogsCentredOverTheWindow)
{
    // The dialog goes at the owner's position plus half the size difference, each coordinate
    // raised to at least 0. For 607 by 384 and 273 by 145, (607 - 273) / 2 = 167 and 239 / 2 =
    // 119. At -300, -200 that gives -133 and -81, both raised to 0. For 100 by 100 and 51 by 51,
    // 49 / 2 = 24, so 10 + 24 = 34.
    const struct {
        QRect owner;
        QSize dialog;
        QPoint place;
    } cases[] = {
        {{100, 50, 607, 384}, {273, 145}, {100 + 167, 50 + 119}},
        {{0, 0, 607, 384}, {273, 145}, {167, 119}},
        // Raised to 0 near the top left corner of the screen.
        {{-300, -200, 607, 384}, {273, 145}, {0, 0}},
        {{-100, 10, 100, 50}, {273, 145}, {0, 0}},
        // Odd room: the division rounds toward zero.
        {{10, 10, 100, 100}, {51, 51}, {34, 34}},
    };
    // The owner's left edge tells the cases apart in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(kestovar::CenteredOver(c.owner, c.dialog), c.place) << c.owner.x();
}

TEST_F(TrayAndPositionTest, AboutOpensCentredOverTheWindowWhereverItStands)
{
    MainWindow& w = open();
    // A dialog of its own handed to the window, so both the button and the menu item open this
    // one.
    AboutDialog about(&w);
    w.setAboutDialog(&about);
    std::vector<QPoint> shownAt;
    // Called for each modal run: it checks it is the About dialog, records where the dialog stands
    // when shown and accepts it at once.
    desktop.modal = [&](QDialog& d) {
        EXPECT_EQ(&d, &about);
        shownAt.push_back(d.pos());
        return int(QDialog::Accepted);
    };
    const QSize aboutSize = about.frameGeometry().size();
    // Recomputed at each call from where the window stands at that moment.
    auto expected = [&] { return kestovar::CenteredOver(w.frameGeometry(), aboutSize); };

    w.move(120, 80);
    Child<QPushButton>(w, "bbtnAbout")->click();
    w.move(300, 10);
    // Taken after the move and before the menu item, so it reflects the new place.
    const QPoint second = expected();
    Child<QAction>(w, "pmiAbout")->trigger();
    ASSERT_EQ(shownAt.size(), 2u);
    // The first showing, through the button, worked out by hand: the window's place plus half the
    // difference of the frame sizes.
    EXPECT_EQ(shownAt[0],
              QPoint(120 + (w.frameGeometry().width() - aboutSize.width()) / 2,
                     80 + (w.frameGeometry().height() - aboutSize.height()) / 2));
    EXPECT_EQ(shownAt[1], second);

    // From the tray: over the hidden window's place.
    apptest::SetOption(w, &kestovar::Options::Tray, true);
    // The option is set after open, and the minimise reads it, so the window goes to the tray.
    minimise();
    ASSERT_EQ(w.showState(), MainWindow::ShowState::InTray);
    Child<QAction>(w, "pmiAbout")->trigger();
    ASSERT_EQ(shownAt.size(), 3u);
    // The hidden window keeps its place, so About is centred over where it stood, the same as the
    // second showing. Opening About does not bring the window back.
    EXPECT_EQ(shownAt[2], second);
    EXPECT_EQ(w.showState(), MainWindow::ShowState::InTray);
}

}  // namespace
