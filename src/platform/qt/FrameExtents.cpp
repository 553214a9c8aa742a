#include "platform/qt/FrameExtents.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestovar::platform {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, Free>;

xcb_intern_atom_cookie_t AskAtom(xcb_connection_t* c, const char* name)
{
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
}

xcb_atom_t Atom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether the window manager says that it answers the request: one that does
// not would let every start wait for the whole timeout.
bool Answers(xcb_connection_t* c, xcb_window_t root, xcb_atom_t supported, xcb_atom_t request)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, request) != atoms + count;
}

// The window's _NET_FRAME_EXTENTS: left, right, top, bottom.
std::optional<QMargins> Extents(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

}  // namespace

std::optional<QMargins> AskFrameExtents(unsigned long window, std::chrono::milliseconds timeout)
{
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    // A connection of its own: Qt reads the events of its connection on a
    // thread of its own, and this waits for one event without running Qt's
    // event loop.
    const Connection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get()))
        return std::nullopt;
    const auto w = static_cast<xcb_window_t>(window);
    // All asked at once, answered in one round trip. The geometry also tells
    // that the window is one of this display.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c.get(), w);
    const xcb_intern_atom_cookie_t cookies[] = {AskAtom(c.get(), "_NET_SUPPORTED"),
                                                AskAtom(c.get(), "_NET_REQUEST_FRAME_EXTENTS"),
                                                AskAtom(c.get(), "_NET_FRAME_EXTENTS")};
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c.get(), geometryCookie, nullptr));
    const xcb_atom_t supported = Atom(c.get(), cookies[0]);
    const xcb_atom_t request = Atom(c.get(), cookies[1]);
    const xcb_atom_t extents = Atom(c.get(), cookies[2]);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;
    if (!Answers(c.get(), root, supported, request))
        return std::nullopt;

    // The answer is a change of the window's property, which this connection
    // then hears of; the property may be there already.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c.get(), w, XCB_CW_EVENT_MASK, &mask);
    if (const auto known = Extents(c.get(), w, extents))
        return known;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = request;
    xcb_send_event(c.get(),
                   0,
                   root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c.get());

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            const Reply<xcb_generic_event_t> e(event);
            if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(e.get());
            if (change->window == w && change->atom == extents)
                return Extents(c.get(), w, extents);
        }
        if (xcb_connection_has_error(c.get()))
            return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return std::nullopt;
        pollfd connection{xcb_get_file_descriptor(c.get()), POLLIN, 0};
        ::poll(&connection, 1, static_cast<int>(left));
    }
}

}  // namespace kestovar::platform
