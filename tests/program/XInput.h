#pragma once
// Typing and clicking on the test's X server as a keyboard and a mouse would,
// through the XTEST extension: the keys reach the window that has the input
// focus, a click the window under the pointer.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kestovar::test {

class XKeyboard {
public:
    explicit XKeyboard(Display* display)
        : display_(display)
    {
    }

    bool available()
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display_ && XTestQueryExtension(display_, &event, &error, &major, &minor);
    }

    // Gives the window the input focus, as a window manager would on a click.
    void focus(Window w)
    {
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    // Presses and releases the key of a keysym (XK_F9, XK_Tab, ...).
    void press(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // Clicks the left button at x, y of the window.
    void click(Window w, int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = None;
        XTranslateCoordinates(
            display_, w, DefaultRootWindow(display_), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

}  // namespace kestovar::test
