// The tray on a real X server: the whole program minimised with the Tray
// option on, once with a tray host (trayer) on the desktop and once without.
// There is no window manager, so the test itself does what one does when the
// user minimises a window.

#include "ProgramProcess.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kestovar::test {
namespace {

namespace fs = std::filesystem;

const std::string kTitle = "Кестовар";

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.ok()) << "no X server";
        InstallProgram(program.path());
        std::ofstream(program / "Kestovar.ini", std::ios::binary) << "[Kestovar]\r\nTray=1\r\n";
    }

    void Start(Process& p, const std::string& exe, const std::vector<std::string>& args = {})
    {
        p.Start(exe, args, elsewhere.path(), runtime.path(), elsewhere / "log.txt");
    }
    void StartKestovar(Process& p) { Start(p, program / "Kestovar"); }

    // The main window of the first start, once it is on the screen.
    Window MainWindow(Process& p)
    {
        Window found = None;
        const bool shown = WaitFor(
            [&] {
                const auto w = desktop.topLevel(p.Pid(), kTitle);
                found = w.value_or(None);
                return w && desktop.mapState(*w) == IsViewable;
            },
            20s);
        EXPECT_TRUE(shown) << Log();
        return found;
    }

    std::string Log() { return ProgramOutput(elsewhere / "log.txt"); }

    XDesktop desktop;
    // No tray service runs on it: the icon goes into the X tray.
    SessionBus bus;
    TempFolder program;
    TempFolder runtime;
    TempFolder elsewhere;
};

TEST_F(TrayTest, MinimisedIntoTheTrayAndBackBySecondStart)
{
    const std::string trayer = KESTOVAR_TRAYER;
    if (trayer.empty())
        GTEST_SKIP() << "trayer is not installed";
    Process host;
    Start(host,
          trayer,
          {"--edge",
           "top",
           "--align",
           "right",
           "--widthtype",
           "pixel",
           "--width",
           "64",
           "--heighttype",
           "pixel",
           "--height",
           "24"});
    ASSERT_TRUE(WaitFor([&] { return desktop.trayHostRunning(); }, 10s)) << "trayer did not start";

    Process first;
    StartKestovar(first);
    const Window main = MainWindow(first);
    ASSERT_NE(main, Window(None));
    EXPECT_EQ(desktop.windowsInside(first.Pid(), host.Pid()), 0) << "no icon before the minimise";

    desktop.watchRoot();
    desktop.iconify(main);
    // The program withdraws the window (its taskbar button goes with it) and
    // docks its icon in the tray.
    EXPECT_TRUE(WaitFor([&] { return desktop.windowsInside(first.Pid(), host.Pid()) >= 1; }, 10s))
        << "no icon in the tray\n"
        << Log();
    EXPECT_TRUE(WaitFor([&] { return desktop.withdrawn(main); }, 5s))
        << "the window was not hidden";
    EXPECT_EQ(desktop.mapState(main), IsUnmapped);
    EXPECT_TRUE(first.Running());

    // A second start brings the window back and takes the icon away.
    Process second;
    StartKestovar(second);
    EXPECT_EQ(second.WaitExit(30s), std::optional<int>(0)) << Log();
    EXPECT_TRUE(WaitFor([&] { return desktop.mapState(main) == IsViewable; }, 10s))
        << "the window did not come back\n"
        << Log();
    EXPECT_TRUE(WaitFor([&] { return desktop.windowsInside(first.Pid(), host.Pid()) == 0; }, 10s))
        << "the icon stayed in the tray";
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(host.Running());
}

TEST_F(TrayTest, WithoutATrayTheWindowStaysMinimised)
{
    ASSERT_FALSE(desktop.trayHostRunning());
    Process first;
    StartKestovar(first);
    const Window main = MainWindow(first);
    ASSERT_NE(main, Window(None));

    desktop.watchRoot();
    desktop.iconify(main);
    // The program has nowhere to put an icon: it leaves the window minimised
    // (a taskbar would keep its button) instead of withdrawing it. A second
    // start restores the minimised window; a withdrawn one would not come
    // back this way. Its answer comes through the event loop that handled the
    // minimise long before, so by then a withdrawal would have been seen.
    Process second;
    StartKestovar(second);
    EXPECT_EQ(second.WaitExit(30s), std::optional<int>(0)) << Log();
    EXPECT_TRUE(WaitFor([&] { return desktop.mapState(main) == IsViewable; }, 10s))
        << "the window did not come back\n"
        << Log();
    EXPECT_FALSE(desktop.withdrawn(main));
    EXPECT_TRUE(first.Running()) << Log();
}

}  // namespace
}  // namespace kestovar::test
