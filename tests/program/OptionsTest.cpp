// The options dialog in the whole program on a real X server: F9 opens it,
// the keyboard turns on the check at log-on and the mouse presses "Ok"; the
// autostart entry and the settings file show the result.

#include "ProgramProcess.h"
#include "support/SessionBus.h"
#include "support/TempFolder.h"
#include "XDesktop.h"
#include "XInput.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kestovar::test {
namespace {

namespace fs = std::filesystem;

TEST(OptionsTest, F9TheLogOnCheckAndOk)
{
    XDesktop desktop;
    ASSERT_TRUE(desktop.ok()) << "no X server";
    XKeyboard keyboard(desktop.display());
    if (!keyboard.available())
        GTEST_SKIP() << "the X server has no XTEST extension";

    SessionBus bus;
    TempFolder program, runtime, config, elsewhere;
    const std::string exe = InstallProgram(program.path());

    Process p;
    p.Start(exe,
            {},
            {{"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", config.path()}},
            elsewhere.path(),
            elsewhere / "log.txt");
    const auto log = [&] { return ProgramOutput(elsewhere / "log.txt"); };

    // The program's window with the title, once it is on the screen.
    const auto shown = [&](const std::string& title, std::chrono::seconds timeout) {
        Window found = None;
        WaitFor(
            [&] {
                const auto w = desktop.topLevel(p.Pid(), title);
                found = w && desktop.mapState(*w) == IsViewable ? *w : None;
                return found != None;
            },
            timeout);
        return found;
    };
    const Window main = shown("Кестовар", 20s);
    ASSERT_NE(main, Window(None)) << log();
    // The book is loaded at the first activation; then F9.
    keyboard.focus(main);
    keyboard.press(XK_F9);
    const Window dialog = shown("Параметры", 10s);
    ASSERT_NE(dialog, Window(None)) << log();
    keyboard.focus(dialog);
    // From the pages' tabs: the confirmation, the tray, then the log-on check.
    for (int i = 0; i < 3; ++i)
        keyboard.press(XK_Tab);
    keyboard.press(XK_space);
    const std::string entry = config / "autostart/Kestovar.desktop";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(entry); }, 5s)) << log();
    // The dialog has no default button: "Ok" is clicked.
    keyboard.click(dialog, 224 + 75 / 2, 208 + 25 / 2);

    const std::string ini = program / "Kestovar.ini";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(ini).find("FindText=") != std::string::npos; }, 5s))
        << log();
    EXPECT_TRUE(WaitFor([&] { return desktop.mapState(dialog) != IsViewable; }, 5s));
    const std::string options =
        "[Kestovar]\r\nDeleteCheck=1\r\nAlways=0\r\nTray=0\r\nDay=1\r\n[Colors]\r\n";
    EXPECT_EQ(ReadFile(ini).substr(0, options.size()), options);
    const std::string exec = "Exec=\"" + program.path() + "/Kestovar\" /check";
    EXPECT_NE(ReadFile(entry).find(exec), std::string::npos) << ReadFile(entry);
    EXPECT_TRUE(p.Running()) << log();
}

}  // namespace
}  // namespace kestovar::test
