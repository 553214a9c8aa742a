#pragma once
// Typing on the test's X server as a keyboard would, through the XTEST
// extension: the keys reach the window that has the input focus.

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

private:
    Display* display_;
};

}  // namespace kestovar::test
