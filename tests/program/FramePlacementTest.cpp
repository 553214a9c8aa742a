// Where the dialogs open under a real window manager, which frames them: the
// entry dialog centred on the desktop and About centred over the main window,
// both by their frames, from the first showing on. The test starts an X
// server and a window manager of its own (openbox) before the application,
// and stops them at the end.

#include "support/BookFixture.h"
#include "support/FakeDesktop.h"

#include "app/ui/AboutDialog.h"
#include "app/ui/MainWindow.h"
#include "store/ui/EntryDialog.h"
#include "widgets/Placement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

pid_t Spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd)
                ::close(fd);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// An X server on a free display, its number once it is ready; -1 when it
// cannot be started.
int StartXvfb(pid_t& pid)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    // -noreset: without it the server resets whenever its last client goes,
    // and a window manager that connects just then is refused.
    pid = Spawn({KESTOVAR_XVFB,
                 "-displayfd",
                 std::to_string(fds[1]),
                 "-screen",
                 "0",
                 "1024x768x24",
                 "-nolisten",
                 "tcp",
                 "-noreset"},
                fds[1]);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    return number.empty() ? -1 : std::atoi(number.c_str());
}

// Whether a window manager that follows the EWMH runs on the display.
// Waits until the X server sends d an event, or deadline passes; true for
// an event, which it takes off the queue.
bool NextEvent(Display* d, std::chrono::steady_clock::time_point deadline)
{
    while (!XPending(d)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd connection{ConnectionNumber(d), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(left));
    }
    XEvent event;
    XNextEvent(d, &event);
    return true;
}

bool WindowManagerRunning()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(d,
                                          DefaultRootWindow(d),
                                          XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                                          0,
                                          1,
                                          False,
                                          XA_WINDOW,
                                          &type,
                                          &format,
                                          &items,
                                          &after,
                                          &data) == Success &&
                       items == 1;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return found;
}

// The X server of the test, for looking at what the window manager did.
Display* XServer()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

// The frame that the window manager put around a top-level window, as the
// X server shows it; empty while the window is not in a frame on the
// screen. Qt's frameGeometry() is not used: on a loaded machine About, moved
// while hidden and framed again where it stood, was seen to report its
// client area as its frame for good, although the frame was in place.
QRect FrameOnScreen(const QWidget& w)
{
    Display* const d = XServer();
    const Window root = DefaultRootWindow(d);
    const Window client = w.winId();
    Window top = client;
    for (;;) {
        Window rootOut = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        const bool ok = XQueryTree(d, top, &rootOut, &parent, &children, &count);
        if (children)
            XFree(children);
        if (!ok)
            return {};
        if (parent == root)
            break;
        top = parent;
    }
    XWindowAttributes frame{}, inside{};
    if (top == client || !XGetWindowAttributes(d, top, &frame) ||
        !XGetWindowAttributes(d, client, &inside) || frame.map_state != IsViewable ||
        inside.map_state != IsViewable)
        return {};
    return QRect(frame.x,
                 frame.y,
                 frame.width + 2 * frame.border_width,
                 frame.height + 2 * frame.border_width);
}

// Whether the window manager frames a newly mapped window within timeout.
// It announces itself before it has finished starting, and a window mapped
// in between stays without a frame: so a fresh probe is mapped every half
// second, and the wait ends when any of them has a frame.
bool WindowManagerFrames(std::chrono::milliseconds timeout)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return false;
    const Window root = DefaultRootWindow(d);
    std::vector<Window> probes;
    auto framed = [&] {
        for (const Window probe : probes) {
            Window rootOut = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            const bool ok = XQueryTree(d, probe, &rootOut, &parent, &children, &count);
            if (children)
                XFree(children);
            if (ok && parent != root)
                return true;
        }
        return false;
    };
    // A probe's reparenting into a frame is an event on it: each wait ends
    // with the event, or after half a second with a fresh probe.
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < end) {
        probes.push_back(XCreateSimpleWindow(d, root, 0, 0, 10, 10, 0, 0, 0));
        XSelectInput(d, probes.back(), StructureNotifyMask);
        XMapWindow(d, probes.back());
        XSync(d, False);
        const auto next = std::min(end, std::chrono::steady_clock::now() + 500ms);
        found = framed();
        while (!found && NextEvent(d, next))
            found = framed();
    }
    for (const Window probe : probes)
        XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return found;
}

// Waits until the window manager has framed the window and shows the frame:
// it maps the frame once it has placed it.
bool Settled(const QWidget& w)
{
    return QTest::qWaitFor([&] { return w.isVisible() && !FrameOnScreen(w).isNull(); }, 30000);
}

// Waits until the window manager has let go of a hidden window, so that its
// next showing is framed afresh.
bool Released(const QWidget& w)
{
    return QTest::qWaitFor(
        [&] {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            const bool ok = XQueryTree(XServer(), w.winId(), &root, &parent, &children, &count);
            if (children)
                XFree(children);
            XWindowAttributes a{};
            return ok && parent == root && XGetWindowAttributes(XServer(), w.winId(), &a) &&
                   a.map_state == IsUnmapped;
        },
        30000);
}

class FramePlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!WindowManagerRunning())
            GTEST_SKIP() << "no window manager";
        folder.writeBook({booktest::Contact(QStringLiteral("Иванов"))});
        main = std::make_unique<MainWindow>(folder.path());
        // Owned by the main window, as in the program.
        addEdit = new EntryDialog(main.get());
        about = new AboutDialog(main.get());
        main->setAddEditDialog(addEdit);
        main->setAboutDialog(about);
        main->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return main->bookLoaded(); }, 30000));
        // A window manager that frames nothing cannot show the placement.
        if (!Settled(*main))
            GTEST_SKIP() << "the window manager did not frame the main window";
        // The window places its dialogs by the frame that Qt has learned of,
        // which comes a notice after the frame is on the screen: a user's
        // first click comes later still.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return FrameOnScreen(*main) == main->frameGeometry(); }, 30000));
    }
    void TearDown() override { main.reset(); }

    booktest::ProgramFolder folder;
    apptest::FakeDesktop fake;
    std::unique_ptr<MainWindow> main;
    EntryDialog* addEdit = nullptr;
    AboutDialog* about = nullptr;
};

// The main window's first showing centres its frame on the desktop, as "По
// центру" does, not its client area a title bar lower.
TEST_F(FramePlacementTest, TheMainWindowOpensWithItsFrameCentred)
{
    const QRect f = FrameOnScreen(*main);
    EXPECT_EQ(f.topLeft(), kestovar::CenteredOnDesktop(main->screen()->virtualGeometry(), f.size()))
        << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
    EXPECT_GT(f.height(), main->height());
}

// A stored position is the frame's: a window opened there again stands where
// it stood, not a title bar lower at each start.
TEST_F(FramePlacementTest, TheMainWindowOpensWhereItsPositionWasStored)
{
    const QPoint to(120, 90);
    main->move(to);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return FrameOnScreen(*main).topLeft() == to && main->frameGeometry().topLeft() == to;
        },
        30000));
    main->pmiMemPosClick();
    main.reset();

    MainWindow again(folder.path());
    again.loadOptions();
    again.show();
    ASSERT_TRUE(Settled(again));
    EXPECT_EQ(FrameOnScreen(again).topLeft(), to);
}

TEST_F(FramePlacementTest, DialogsAreCentredByTheirFramesFromTheFirstShowing)
{
    std::vector<QRect> frames;
    QWidget* shown = nullptr;
    fake.modal = [&](QDialog& d) {
        shown = &d;
        d.show();
        EXPECT_TRUE(Settled(d));
        frames.push_back(FrameOnScreen(d));
        d.hide();
        EXPECT_TRUE(Released(d));
        return int(QDialog::Rejected);
    };

    const QRect desktop = main->screen()->virtualGeometry();
    for (int showing = 1; showing <= 3; ++showing) {
        SCOPED_TRACE(showing);
        frames.clear();
        main->bbtnAddEditClick(nullptr);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(shown, addEdit);
        const QRect f = frames[0];
        EXPECT_EQ(f.topLeft(), kestovar::CenteredOnDesktop(desktop, f.size()))
            << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
        // A title bar above the client area: the frame is larger.
        EXPECT_GT(f.height(), addEdit->height());
    }

    // The main window moves; About follows it, each time by its frame.
    for (const QPoint to : {QPoint(40, 30), QPoint(300, 200)}) {
        SCOPED_TRACE(to.x());
        main->move(to);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return FrameOnScreen(*main).topLeft() == to &&
                       main->frameGeometry().topLeft() == to;
            },
            30000));
        frames.clear();
        main->bbtnAboutClick();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(shown, about);
        const QRect f = frames[0];
        EXPECT_EQ(f.topLeft(), kestovar::CenteredOver(FrameOnScreen(*main), f.size()))
            << f.x() << "," << f.y() << " " << f.width() << "x" << f.height();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    pid_t xvfb = -1, wm = -1;
    const int display = StartXvfb(xvfb);
    if (display < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        Stop(xvfb);
        return 1;
    }
    ::setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    wm = Spawn({KESTOVAR_OPENBOX, "--sm-disable"});
    // A first start may build caches (fonts, keymaps) on a loaded machine.
    // The window manager announces itself by a property of the root window.
    if (Display* d = XOpenDisplay(nullptr)) {
        XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
        XSync(d, False);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!WindowManagerRunning() && NextEvent(d, deadline)) {}
        XCloseDisplay(d);
    }
    if (WindowManagerRunning() && !WindowManagerFrames(30s))
        std::fprintf(stderr, "the window manager frames no window\n");

    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    Stop(wm);
    Stop(xvfb);
    return result;
}
