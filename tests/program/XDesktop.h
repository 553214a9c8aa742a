#pragma once
// The X server of a whole-program test, looked at and acted on through Xlib:
// finding a program's windows, their map state, the icons docked in a tray,
// and the part of a window manager that minimises a window. The tests run
// without a window manager, so the test does that part itself.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

namespace kestovar::test {

class XDesktop {
public:
    XDesktop()
        : display_(XOpenDisplay(nullptr))
    {
        // Windows come and go while the tree is read: an error about one
        // that has gone is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XDesktop()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool ok() const { return display_ != nullptr; }
    Display* display() const { return display_; }

    // Whether a tray host owns the tray selection of the screen.
    bool trayHostRunning()
    {
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
        return XGetSelectionOwner(display_, atom(name.c_str())) != None;
    }

    // The top-level window of process pid with the title.
    std::optional<Window> topLevel(pid_t pid, const std::string& title)
    {
        for (Window w : children(DefaultRootWindow(display_))) {
            if (pidOf(w) == pid && titleOf(w) == title)
                return w;
        }
        return std::nullopt;
    }

    // The top-level window of process pid with the title that is on the
    // screen: Qt also makes hidden windows that carry the application's title.
    std::optional<Window> shownTopLevel(pid_t pid, const std::string& title)
    {
        for (Window w : children(DefaultRootWindow(display_))) {
            if (pidOf(w) == pid && titleOf(w) == title && mapState(w) == IsViewable)
                return w;
        }
        return std::nullopt;
    }

    // How many top-level windows with the title are on the screen, whichever
    // process shows them.
    int shownTitled(const std::string& title)
    {
        int count = 0;
        for (Window w : children(DefaultRootWindow(display_)))
            count += titleOf(w) == title && mapState(w) == IsViewable;
        return count;
    }

    // IsUnmapped, IsUnviewable or IsViewable; -1 for a window that has gone.
    int mapState(Window w)
    {
        XWindowAttributes a;
        XSync(display_, False);
        if (!XGetWindowAttributes(display_, w, &a))
            return -1;
        return a.map_state;
    }

    // How many windows of process client stand inside the top-level windows
    // of process host: the icons that a tray host has docked.
    int windowsInside(pid_t client, pid_t host)
    {
        int count = 0;
        for (Window top : children(DefaultRootWindow(display_))) {
            if (pidOf(top) == host)
                count += countOf(top, client);
        }
        return count;
    }

    // From here on, what happens to the root window's children is recorded.
    void watchRoot()
    {
        XSelectInput(display_, DefaultRootWindow(display_), kRootEvents);
        XSync(display_, False);
        drain();
        withdrawn_.clear();
        watching_ = true;
    }

    // Whether the program withdrew the window since watchRoot: a withdrawing
    // client sends the root a synthetic UnmapNotify (ICCCM 4.1.4), unlike an
    // unmap by someone else.
    bool withdrawn(Window w)
    {
        XSync(display_, False);
        drain();
        return withdrawn_.count(w) > 0;
    }

    // Whether the program of window w answers a ping (_NET_WM_PING) within
    // timeout, as a window manager asks to see that a program is alive. The
    // answer comes from the program's event loop once it has read everything
    // that the X server sent it before the ping.
    bool answersPing(Window w, std::chrono::milliseconds timeout)
    {
        // The answer is sent to the root window.
        XSelectInput(display_, DefaultRootWindow(display_), kRootEvents);
        const long token = ++pings_;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom("_NET_WM_PING"));
        e.xclient.data.l[1] = token;
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(display_, w, False, NoEventMask, &e);
        XSync(display_, False);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            drain();
            if (pongs_.count(token))
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    // What a window manager does on the user's minimise: the window's state
    // becomes Iconic and it leaves the screen.
    void iconify(Window w)
    {
        const Atom wmState = atom("WM_STATE");
        const long data[2] = {IconicState, None};
        XChangeProperty(display_,
                        w,
                        wmState,
                        wmState,
                        32,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data),
                        2);
        XUnmapWindow(display_, w);
        XSync(display_, False);
    }

    // What a window manager does when the user closes a window from its
    // title bar: asks the program to close it (ICCCM WM_DELETE_WINDOW).
    void askToClose(Window w)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom("WM_PROTOCOLS");
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XSync(display_, False);
    }

private:
    // Qt sends the answer to a ping to whoever selects StructureNotify on the
    // root window (or redirects it, as a window manager does).
    static constexpr long kRootEvents = SubstructureNotifyMask | StructureNotifyMask;

    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    std::vector<Window> children(Window w)
    {
        Window root = None, parent = None;
        Window* list = nullptr;
        unsigned int n = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, w, &root, &parent, &list, &n) && list) {
            out.assign(list, list + n);
            XFree(list);
        }
        return out;
    }

    int countOf(Window w, pid_t pid)
    {
        int count = 0;
        for (Window c : children(w))
            count += (pidOf(c) == pid) + countOf(c, pid);
        return count;
    }

    std::optional<std::string> property(Window w, Atom name, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(
                display_, w, name, 0, 1024, False, type, &actual, &format, &items, &after, &data) !=
                Success ||
            !data)
            return std::nullopt;
        std::string out;
        if (actual == type)
            out.assign(reinterpret_cast<const char*>(data), items * (format / 8));
        XFree(data);
        if (actual != type)
            return std::nullopt;
        return out;
    }

    pid_t pidOf(Window w)
    {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = -1;
        if (XGetWindowProperty(display_,
                               w,
                               atom("_NET_WM_PID"),
                               0,
                               1,
                               False,
                               XA_CARDINAL,
                               &actual,
                               &format,
                               &items,
                               &after,
                               &data) == Success &&
            data) {
            if (actual == XA_CARDINAL && format == 32 && items == 1)
                pid = pid_t(*reinterpret_cast<const long*>(data));
            XFree(data);
        }
        return pid;
    }

    std::string titleOf(Window w)
    {
        if (auto utf8 = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING")))
            return *utf8;
        return property(w, XA_WM_NAME, XA_STRING).value_or(std::string());
    }

    void drain()
    {
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
            if (watching_ && e.type == UnmapNotify && e.xunmap.send_event)
                withdrawn_.insert(e.xunmap.window);
            if (e.type == ClientMessage && e.xclient.message_type == atom("WM_PROTOCOLS") &&
                e.xclient.data.l[0] == static_cast<long>(atom("_NET_WM_PING")))
                pongs_.insert(e.xclient.data.l[1]);
        }
    }

    Display* display_;
    bool watching_ = false;
    std::set<Window> withdrawn_;
    long pings_ = 0;
    std::set<long> pongs_;
};

}  // namespace kestovar::test
