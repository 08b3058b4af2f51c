/*
 * Answers two questions about the X session by asking the server: whether other windows can be
 * controlled, and whether the Composite extension is there. Both answers are false in a Wayland
 * session or when no connection can be opened. They share one connection, opened at first use,
 * kept between calls and closed by the destructor. The window control check first makes sure that
 * a live window manager is present, then reads the list of features it advertises.
 */
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/XcbConnection.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kov {

namespace {

// accessibility() interns these in this order after two other atoms, so the name at k belongs to
// atoms[k + 2].
constexpr const char* kWindowControlAtoms[] = {
    "_NET_ACTIVE_WINDOW",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_WM_MOVERESIZE",
    "_NET_CLIENT_LIST",
};

// The XWayland server of a Wayland session sees only X clients, so neither other windows
// nor their images are reachable there.
bool waylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Reads a single window id from a property. A property that is missing, of another type or too
// short gives XCB_NONE, as does a window that no longer exists.
xcb_window_t windowProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    const auto cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

} // namespace

LinuxPermissions::LinuxPermissions(QString displayName, QObject* parent)
    : Permissions(parent)
    , m_displayName(std::move(displayName))
{
}

LinuxPermissions::~LinuxPermissions()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

xcb_connection_t* LinuxPermissions::connection() const
{
    if (m_conn && !xcb_connection_has_error(m_conn))
        return m_conn;
    // A lost connection (server restarted) is replaced rather than reported forever.
    if (m_conn) {
        xcb_disconnect(m_conn);
        // Cleared before the new attempt: if that fails, the destructor must not disconnect the
        // old pointer a second time.
        m_conn = nullptr;
    }
    const XcbScreen opened = openXcbScreen(m_displayName.toLocal8Bit());
    if (!opened.connection)
        return nullptr;
    m_conn = opened.connection;
    // Kept with the connection, since the root window belongs to the screen just opened.
    m_root = opened.screen->root;
    return m_conn;
}

// Activating and listing are both required, while either of the two ways to move a window is
// enough.
bool LinuxPermissions::supportsWindowControl(const QSet<QByteArray>& supported)
{
    return supported.contains("_NET_ACTIVE_WINDOW") && supported.contains("_NET_CLIENT_LIST")
        && (supported.contains("_NET_MOVERESIZE_WINDOW") || supported.contains("_NET_WM_MOVERESIZE"));
}

bool LinuxPermissions::accessibility() const
{
    if (waylandSession())
        return false;
    xcb_connection_t* c = connection();
    if (!c)
        return false;

    // Atoms nobody interned cannot be advertised, so only existing ones are asked for.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    // All requests go out before the first reply is awaited, so the six names cost about one round
    // trip. The 1 asks for existing atoms only.
    auto intern = [&](const char* name) { cookies.push_back(xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name)); };
    intern("_NET_SUPPORTING_WM_CHECK");
    intern("_NET_SUPPORTED");
    for (const char* name : kWindowControlAtoms)
        intern(name);
    std::vector<xcb_atom_t> atoms;
    for (const auto& cookie : cookies) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
        // A failed reply still takes its place as NONE, which keeps the later positions in step
        // with the names.
        atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    const xcb_atom_t check = atoms[0];
    const xcb_atom_t supportedAtom = atoms[1];
    if (check == XCB_ATOM_NONE || supportedAtom == XCB_ATOM_NONE)
        return false;

    // A window manager that died leaves its root property behind; the check window of a
    // live one exists and points at itself.
    const xcb_window_t wmWindow = windowProperty(c, m_root, check);
    if (wmWindow == XCB_NONE || windowProperty(c, wmWindow, check) != wmWindow)
        return false;

    // The length is in units of 32 bits, so up to 4096 atoms are read.
    const auto cookie = xcb_get_property(c, 0, m_root, supportedAtom, XCB_ATOM_ATOM, 0, 4096);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value's length is in bytes and an atom takes four: 40 bytes are 10 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    QSet<QByteArray> supported;
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k < std::size(kWindowControlAtoms); ++k) {
            // The NONE check keeps a zero in the list from matching a name that was never
            // interned.
            if (atoms[k + 2] != XCB_ATOM_NONE && list[i] == atoms[k + 2])
                supported.insert(kWindowControlAtoms[k]);
        }
    }
    return supportsWindowControl(supported);
}

bool LinuxPermissions::screenRecording() const
{
    if (waylandSession())
        return false;
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // XCB caches this answer and keeps ownership of it, so it is not put into a Reply, which would
    // free it.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
    return ext && ext->present;
}

} // namespace kov
