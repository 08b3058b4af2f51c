/*
 * Lists, describes and moves other programs' windows and works out the usable part of each
 * monitor, by reading properties from the X server and sending messages. A public call first
 * passes through check() or connectServer(), which opens or replaces the connection and fills in
 * the root window, its size and the atoms that the later steps use untested. Properties are then
 * requested in batches and the replies parsed by the ewmh functions, which touch no connection.
 * Changes are requests only, so a call can return before the window has moved. Previews alone run
 * on a worker thread.
 */
#include "platform/linux/LinuxWindows.h"
#include "platform/linux/LinuxWindowSwitching.h"
#include "platform/linux/XcbConnection.h"

#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kov {

namespace {

constexpr const char* kAtomNames[] = {
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_NET_FRAME_EXTENTS", "_NET_WM_STATE",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_DESKTOP", "_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT",
    "_NET_MOVERESIZE_WINDOW", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_FULLSCREEN", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_ICON",
};
// Each value is the position of its name in kAtomNames, so a new atom goes at the same place in
// both lists, before AtomCount.
enum AtomIndex {
    SupportingWmCheck, ClientList, ClientListStacking, ActiveWindow, WmPid, WmName, Utf8String,
    FrameExtents, WmState, WmWindowType, WmDesktop, StrutPartial, StrutFull, MoveResizeWindow,
    MaximizedVert, MaximizedHorz, Fullscreen, WmProtocols, WmDeleteWindow, WmIcon, AtomCount
};
// Catches an entry missing from one list, but not two entries in a different order.
static_assert(std::size(kAtomNames) == AtomCount);

// Copies a 32-bit property out of the reply, which the caller may then free. It serves window ids
// and atoms as well as numbers. A missing property or one of another format gives an empty list,
// so callers test the size and not the reply.
QList<quint32> cardinals(xcb_get_property_reply_t* reply)
{
    QList<quint32> out;
    if (!reply || reply->format != 32)
        return out;
    // The length is in bytes: the 48 bytes of a partial strut make 12 values.
    const int n = xcb_get_property_value_length(reply) / 4;
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(reply));
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(v[i]);
    return out;
}

// Copies an 8-bit property by its length and not up to the first zero, since WM_CLASS has a zero
// byte between its two strings.
QByteArray bytes(xcb_get_property_reply_t* reply)
{
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

// The widths of the borders around the client area. QRect's right() and bottom() are one short in
// both rectangles, so the difference is exact: a client at x 105, 800 wide, in a frame at x 100,
// 810 wide, gives 5 on the left and 909 - 904 = 5 on the right.
QMargins decorationsOf(const WindowInfo& w)
{
    return QMargins(w.geometry.left() - w.frame.left(), w.geometry.top() - w.frame.top(),
                    w.frame.right() - w.geometry.right(), w.frame.bottom() - w.geometry.bottom());
}

} // namespace

namespace ewmh {

Strut Strut::fromValues(const QList<quint32>& v, const QSize& root)
{
    Strut s;
    // Too few values give a strut of zeros, which reserves nothing.
    if (v.size() < 4)
        return s;
    s.left = int(v[0]);
    s.right = int(v[1]);
    s.top = int(v[2]);
    s.bottom = int(v[3]);
    if (v.size() >= 12) {
        s.leftStartY = int(v[4]);
        s.leftEndY = int(v[5]);
        s.rightStartY = int(v[6]);
        s.rightEndY = int(v[7]);
        s.topStartX = int(v[8]);
        s.topEndX = int(v[9]);
        s.bottomStartX = int(v[10]);
        s.bottomEndX = int(v[11]);
    } else {
        // The ends are inclusive and the starts stay 0: a root of 1920x1080 gives spans 0 to 1079
        // down the sides and 0 to 1919 along the top and bottom.
        s.leftEndY = s.rightEndY = root.height() - 1;
        s.topEndX = s.bottomEndX = root.width() - 1;
    }
    return s;
}

// Struts count from the edges of the whole root, not of the monitor. With two 1920x1080 monitors
// side by side, a right strut of 60 ends the usable area at 3840 - 60 = 3780: the first monitor,
// ending at 1920, is untouched and the second becomes 1860 wide. Several docks on one edge do not
// add up; the one reaching furthest in wins.
QRect visibleArea(const QRect& monitor, const QSize& root, const QList<Strut>& struts)
{
    // Edges kept as numbers: QRect's right() and bottom() are one short of the far edge.
    int left = monitor.left(), top = monitor.top();
    int right = monitor.left() + monitor.width(), bottom = monitor.top() + monitor.height();
    // The strut's end is inclusive and the monitor's is not: a span of 0 to 1919 misses a monitor
    // that starts at 1920.
    auto spans = [](int start, int end, int from, int to) { return start < to && end >= from; };
    for (const Strut& s : struts) {
        if (s.left > monitor.left() && spans(s.leftStartY, s.leftEndY, monitor.top(), monitor.top() + monitor.height()))
            left = std::max(left, s.left);
        // The test for zero matters when a monitor reaches past the known root size: a strut that
        // reserves nothing on this edge would otherwise cut it.
        if (s.right > 0 && root.width() - s.right < monitor.left() + monitor.width()
            && spans(s.rightStartY, s.rightEndY, monitor.top(), monitor.top() + monitor.height()))
            right = std::min(right, root.width() - s.right);
        if (s.top > monitor.top() && spans(s.topStartX, s.topEndX, monitor.left(), monitor.left() + monitor.width()))
            top = std::max(top, s.top);
        if (s.bottom > 0 && root.height() - s.bottom < monitor.top() + monitor.height()
            && spans(s.bottomStartX, s.bottomEndX, monitor.left(), monitor.left() + monitor.width()))
            bottom = std::min(bottom, root.height() - s.bottom);
    }
    if (right <= left || bottom <= top)
        return monitor;
    return QRect(left, top, right - left, bottom - top);
}

// Works on atom names so that it needs no server. One maximised direction is enough to count as
// maximised. A window is ordinary when it is a normal window or a dialog, or has no type, and does
// not ask to be kept off the taskbar.
Kind kindOf(const QList<QByteArray>& states, const QList<QByteArray>& types)
{
    Kind k;
    k.minimized = states.contains("_NET_WM_STATE_HIDDEN");
    k.maximized = states.contains("_NET_WM_STATE_MAXIMIZED_VERT") || states.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
    k.fullscreen = states.contains("_NET_WM_STATE_FULLSCREEN");
    const bool skipped = states.contains("_NET_WM_STATE_SKIP_TASKBAR");
    // The first type the window manager knows is the window's type; none means normal.
    bool typed = types.isEmpty();
    for (const QByteArray& t : types) {
        if (t == "_NET_WM_WINDOW_TYPE_NORMAL" || t == "_NET_WM_WINDOW_TYPE_DIALOG") {
            typed = true;
            break;
        }
        // A known type that is neither normal nor dialog settles it: a dock followed by normal is
        // not ordinary. Names without this prefix, including the empty name of an atom that could
        // not be looked up, are passed over and the next type is tried.
        if (t.startsWith("_NET_WM_WINDOW_TYPE_"))
            break;
    }
    k.ordinary = typed && !skipped;
    return k;
}

// "xterm\0XTerm\0" gives "xterm" and "XTerm". Without any zero byte the whole value is the
// instance and the class is empty.
std::array<QString, 2> splitClass(const QByteArray& value)
{
    const qsizetype end = value.indexOf('\0');
    const QByteArray instance = end < 0 ? value : value.left(end);
    QByteArray cls = end < 0 ? QByteArray() : value.mid(end + 1);
    if (const qsizetype z = cls.indexOf('\0'); z >= 0)
        cls.truncate(z);
    return {QString::fromLocal8Bit(instance), QString::fromLocal8Bit(cls)};
}

} // namespace ewmh

// Atom numbers hold only for the server that gave them, so this is thrown away together with the
// connection. The array is indexed by AtomIndex.
struct LinuxWindows::Atoms {
    xcb_atom_t at[AtomCount] = {};
    // Names of other atoms met in states and types, asked once each.
    mutable QHash<xcb_atom_t, QByteArray> names;
};

LinuxWindows::LinuxWindows(QString displayName, QObject* parent)
    : Windows(parent)
    , m_displayName(std::move(displayName))
{
}

LinuxWindows::~LinuxWindows()
{
    // The pool exists only once a preview has been asked for; pictures still queued are finished
    // first.
    if (m_capturePool)
        m_capturePool->waitForDone();
    disconnectServer();
}

// May be called with nothing open. The atoms go too, so a pointer into them must not be kept
// across a call that can reconnect.
void LinuxWindows::disconnectServer() const
{
    if (m_conn)
        xcb_disconnect(m_conn);
    m_conn = nullptr;
    m_atoms.reset();
}

// On true, m_conn, m_root, m_rootSize, m_screenNumber and m_atoms are all set. It costs no round
// trip while the connection is healthy, so callers can ask each time.
bool LinuxWindows::connectServer(QString* problem) const
{
    if (m_conn && !xcb_connection_has_error(m_conn))
        return true;
    // A lost connection (server restarted) is replaced rather than reported forever.
    disconnectServer();
    const XcbScreen opened = openXcbScreen(m_displayName.toLocal8Bit(), problem);
    if (!opened.connection)
        return false;
    xcb_connection_t* c = opened.connection;
    m_conn = c;
    m_root = opened.screen->root;
    m_rootSize = QSize(opened.screen->width_in_pixels, opened.screen->height_in_pixels);
    m_screenNumber = opened.number;
    m_atoms = std::make_unique<Atoms>();
    // All names are sent before the first reply is read, so the atoms cost about one round trip
    // instead of one each.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* atom : kAtomNames)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(std::strlen(atom)), atom));
    for (int i = 0; i < AtomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[std::size_t(i)], nullptr));
        // The request creates names the server does not know yet, so XCB_ATOM_NONE here means that
        // the request failed.
        m_atoms->at[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    return true;
}

// Granted also promises an open connection and filled atoms, which list(), active() and setFrame()
// rely on. The Wayland test comes first because an XWayland server would accept the connection all
// the same.
WindowAccess LinuxWindows::check(QString* why) const
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        *why = QStringLiteral("a Wayland session lets no program move or list other programs' windows");
        return WindowAccess::Unsupported;
    }
    if (!connectServer(why))
        return WindowAccess::Unavailable;
    // A window manager that follows EWMH names a check window on the root.
    Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, m_root, m_atoms->at[SupportingWmCheck], XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (cardinals(check.get()).isEmpty()) {
        *why = QStringLiteral("no window manager that supports EWMH is running");
        return WindowAccess::Unavailable;
    }
    return WindowAccess::Granted;
}

WindowAccess LinuxWindows::access() const
{
    QString why;
    return check(&why);
}

// Runs the whole check again rather than keeping a message, so the answer fits the present state.
QString LinuxWindows::problem() const
{
    QString why;
    check(&why);
    return why;
}

// Needs an open connection. The limit counts 32-bit units, so up to 65536 windows are read; a
// property that is not set gives an empty list.
QList<quint32> LinuxWindows::rootWindows(quint32 atom) const
{
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, m_root, atom, XCB_ATOM_WINDOW, 0, 65536), nullptr));
    return cardinals(r.get());
}

// Keeps the order asked for but leaves out windows that have gone, so the result can be shorter
// than the input and callers must test for empty. The stacking position is left for the caller to
// fill in.
QList<WindowInfo> LinuxWindows::describe(const QList<quint32>& windows) const
{
    // Every request first, then every reply: one wait for the whole list.
    struct Pending {
        xcb_window_t id;
        xcb_get_property_cookie_t cls, pid, netName, name, extents, state, type, desktop;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    const xcb_atom_t* a = m_atoms->at;
    std::vector<Pending> pending;
    pending.reserve(std::size_t(windows.size()));
    for (quint32 w : windows) {
        Pending p;
        p.id = w;
        // Lengths are in units of four bytes: 256 reads up to 1024 bytes here, and 1024 up to 4096
        // bytes of a title.
        p.cls = xcb_get_property(m_conn, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
        p.pid = xcb_get_property(m_conn, 0, w, a[WmPid], XCB_ATOM_CARDINAL, 0, 1);
        p.netName = xcb_get_property(m_conn, 0, w, a[WmName], a[Utf8String], 0, 1024);
        p.name = xcb_get_property(m_conn, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024);
        p.extents = xcb_get_property(m_conn, 0, w, a[FrameExtents], XCB_ATOM_CARDINAL, 0, 4);
        p.state = xcb_get_property(m_conn, 0, w, a[WmState], XCB_ATOM_ATOM, 0, 64);
        p.type = xcb_get_property(m_conn, 0, w, a[WmWindowType], XCB_ATOM_ATOM, 0, 64);
        p.desktop = xcb_get_property(m_conn, 0, w, a[WmDesktop], XCB_ATOM_CARDINAL, 0, 1);
        p.geometry = xcb_get_geometry(m_conn, w);
        // A window manager usually puts the window inside a frame window, which makes its own x
        // and y relative to that frame. Translating its corner (0, 0) to the root gives the
        // position on the screen.
        p.origin = xcb_translate_coordinates(m_conn, w, m_root, 0, 0);
        pending.push_back(p);
    }
    auto prop = [this](xcb_get_property_cookie_t c) {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(m_conn, c, nullptr));
    };
    QList<xcb_atom_t> unnamed;
    struct Read {
        WindowInfo info;
        QList<quint32> states, types;
    };
    std::vector<Read> read;
    for (const Pending& p : pending) {
        Read r;
        WindowInfo& info = r.info;
        info.id = p.id;
        const auto cls = ewmh::splitClass(bytes(prop(p.cls).get()));
        info.instance = cls[0];
        info.appClass = cls[1];
        const QList<quint32> pid = cardinals(prop(p.pid).get());
        info.pid = pid.isEmpty() ? 0 : qint64(pid[0]);
        const QByteArray netName = bytes(prop(p.netName).get());
        info.title = netName.isEmpty() ? QString::fromLatin1(bytes(prop(p.name).get())) : QString::fromUtf8(netName);
        const QList<quint32> extents = cardinals(prop(p.extents).get());
        r.states = cardinals(prop(p.state).get());
        r.types = cardinals(prop(p.type).get());
        const QList<quint32> desktop = cardinals(prop(p.desktop).get());
        // 0xFFFFFFFF is EWMH's value for a window on all desktops; it and a missing property both
        // become -1.
        info.desktop = desktop.isEmpty() || desktop[0] == 0xFFFFFFFFu ? -1 : int(desktop[0]);
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_conn, p.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(m_conn, p.origin, nullptr));
        if (!geometry || !origin)
            continue; // gone meanwhile
        info.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        // The property runs left, right, top, bottom but QMargins takes left, top, right, bottom:
        // {5, 5, 30, 5} becomes a top of 30 and 5 elsewhere. Without exactly four values the frame
        // equals the client area.
        const QMargins frame = extents.size() == 4
            ? QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]))
            : QMargins();
        info.frame = info.geometry.marginsAdded(frame);
        // Only atoms not met before are gathered, so a later listing usually asks for no names at
        // all.
        for (quint32 atom : r.states + r.types) {
            if (!m_atoms->names.contains(atom) && !unnamed.contains(atom))
                unnamed.append(atom);
        }
        read.push_back(std::move(r));
    }
    std::vector<xcb_get_atom_name_cookie_t> nameCookies;
    for (xcb_atom_t atom : unnamed)
        nameCookies.push_back(xcb_get_atom_name(m_conn, atom));
    for (qsizetype i = 0; i < unnamed.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(m_conn, nameCookies[std::size_t(i)], nullptr));
        // A failed lookup is stored as an empty name, which matches nothing in kindOf() and is not
        // asked for again.
        m_atoms->names.insert(unnamed[i],
                              r ? QByteArray(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
                                : QByteArray());
    }
    // Errors of windows that went meanwhile land in the event queue, which nothing else reads.
    while (Reply<xcb_generic_event_t> stale{xcb_poll_for_event(m_conn)}) {
    }
    QList<WindowInfo> out;
    // A second pass, because the states and types can be judged only once the names of all atoms
    // are in.
    for (Read& r : read) {
        QList<QByteArray> states, types;
        for (quint32 atom : r.states)
            states.append(m_atoms->names.value(atom));
        for (quint32 atom : r.types)
            types.append(m_atoms->names.value(atom));
        const ewmh::Kind kind = ewmh::kindOf(states, types);
        r.info.minimized = kind.minimized;
        r.info.maximized = kind.maximized;
        r.info.fullscreen = kind.fullscreen;
        r.info.ordinary = kind.ordinary;
        out.append(r.info);
    }
    return out;
}

QList<WindowInfo> LinuxWindows::list() const
{
    if (access() != WindowAccess::Granted)
        return {};
    QList<WindowInfo> out = describe(rootWindows(m_atoms->at[ClientList]));
    const QList<quint32> stacking = rootWindows(m_atoms->at[ClientListStacking]);
    // EWMH lists the stacking order from bottom to top, so 0 is the lowest window; one that is
    // missing from that list gets -1.
    for (WindowInfo& w : out)
        w.stacking = int(stacking.indexOf(quint32(w.id)));
    return out;
}

std::optional<WindowInfo> LinuxWindows::active() const
{
    if (access() != WindowAccess::Granted)
        return std::nullopt;
    const QList<quint32> active = rootWindows(m_atoms->at[ActiveWindow]);
    // The property can be present and hold no window, for example when nothing has the focus.
    if (active.isEmpty() || active[0] == XCB_NONE)
        return std::nullopt;
    const QList<quint32> stacking = rootWindows(m_atoms->at[ClientListStacking]);
    QList<WindowInfo> info = describe({active[0]});
    // The window can close between the two requests.
    if (info.isEmpty())
        return std::nullopt;
    info[0].stacking = int(stacking.indexOf(active[0]));
    return info[0];
}

// Needs only a connection, not a window manager: without one the struts are left out and each
// monitor's full rectangle is usable. Once connected, the result holds at least one screen, and
// the first is primary.
QList<ScreenArea> LinuxWindows::screens() const
{
    QString why;
    if (!connectServer(&why))
        return {};
    // The root's size may have changed since the connection was made.
    Reply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, m_root), nullptr));
    if (root)
        m_rootSize = QSize(root->width, root->height);

    QList<ScreenArea> screens;
    Reply<xcb_randr_get_monitors_reply_t> monitors(
        xcb_randr_get_monitors_reply(m_conn, xcb_randr_get_monitors(m_conn, m_root, 1), nullptr));
    if (monitors) {
        // The names are requested while walking the monitors and read afterwards, so they share
        // one wait.
        std::vector<std::pair<xcb_get_atom_name_cookie_t, ScreenArea>> pending;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it)) {
            ScreenArea s;
            s.frame = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
            s.primary = it.data->primary;
            pending.emplace_back(xcb_get_atom_name(m_conn, it.data->name), s);
        }
        for (auto& [cookie, s] : pending) {
            Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(m_conn, cookie, nullptr));
            if (r)
                s.name = QString::fromLatin1(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()));
            screens.append(s);
        }
    }
    // No monitors from RandR: the whole root stands as a single screen.
    if (screens.isEmpty()) {
        ScreenArea s;
        s.frame = QRect(QPoint(0, 0), m_rootSize);
        s.primary = true;
        screens.append(s);
    }
    // The primary screen leads, as the desktop's own list does; the others keep their order.
    std::stable_partition(screens.begin(), screens.end(), [](const ScreenArea& s) { return s.primary; });
    if (!screens.first().primary)
        screens.first().primary = true;

    // Docks reserve edges through properties of their windows, which the window manager lists.
    QList<ewmh::Strut> struts;
    if (access() == WindowAccess::Granted) {
        // Taken after access(), which may have replaced the atoms along with the connection.
        const xcb_atom_t* a = m_atoms->at;
        const QList<quint32> clients = rootWindows(a[ClientList]);
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        for (quint32 w : clients)
            cookies.emplace_back(xcb_get_property(m_conn, 0, w, a[StrutPartial], XCB_ATOM_CARDINAL, 0, 12),
                                 xcb_get_property(m_conn, 0, w, a[StrutFull], XCB_ATOM_CARDINAL, 0, 4));
        for (auto& [partial, full] : cookies) {
            Reply<xcb_get_property_reply_t> p(xcb_get_property_reply(m_conn, partial, nullptr));
            Reply<xcb_get_property_reply_t> f(xcb_get_property_reply(m_conn, full, nullptr));
            QList<quint32> values = cardinals(p.get());
            // The partial strut is preferred because it says which stretch of the edge is claimed;
            // the plain one reserves the edge of the whole root. Fewer than four values there mean
            // that the window reserves nothing.
            if (values.size() < 12)
                values = cardinals(f.get());
            if (values.size() >= 4)
                struts.append(ewmh::Strut::fromValues(values, m_rootSize));
        }
    }
    for (ScreenArea& s : screens)
        s.visible = ewmh::visibleArea(s.frame, m_rootSize, struts);
    return screens;
}

// The frame is the outer rectangle, decorations included. True means that the request was sent,
// not that the window manager followed it. For a maximised or fullscreen window the call can block
// for about a quarter of a second.
bool LinuxWindows::setFrame(WindowId window, const QRect& frame)
{
    if (access() != WindowAccess::Granted || !window)
        return false;
    QList<WindowInfo> info = describe({quint32(window)});
    if (info.isEmpty())
        return false;
    WindowInfo w = info.first();
    const xcb_atom_t* a = m_atoms->at;
    // Sent to the root with the substructure masks, which is where the window manager listens; the
    // window it is about is named inside the event. Clearing the event first keeps stray memory
    // out of the unused fields.
    auto send = [&](xcb_atom_t type, std::array<quint32, 5> data) {
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = xcb_window_t(window);
        e.type = type;
        std::copy(data.begin(), data.end(), e.data.data32);
        xcb_send_event(m_conn, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&e));
    };
    // Source 2: a pager or tool acting for the user, which window managers obey.
    constexpr quint32 kRemove = 0, kSourceTool = 2;
    if (w.maximized || w.fullscreen) {
        // One state message can carry two atoms, so both directions go together; fullscreen leaves
        // the second place 0.
        if (w.maximized)
            send(a[WmState], {kRemove, a[MaximizedVert], a[MaximizedHorz], kSourceTool, 0});
        if (w.fullscreen)
            send(a[WmState], {kRemove, a[Fullscreen], 0, kSourceTool, 0});
        xcb_flush(m_conn);
        // The decorations change with the state (a maximised window loses its borders), and
        // the frame asked for must hold the ones it will have. Window managers change the
        // state first and the decorations a moment later, within milliseconds; one that keeps
        // the same decorations costs this wait once, when a maximised window is moved.
        const QMargins before = decorationsOf(w);
        // Ends when the state is gone and the decorations differ from before, or when the time is
        // up; either way the last description read is the one used. A window that closes meanwhile
        // ends the call with false.
        QDeadlineTimer deadline(250);
        for (;;) {
            info = describe({quint32(window)});
            if (info.isEmpty())
                return false;
            const WindowInfo& now = info.first();
            const bool left = !now.maximized && !now.fullscreen;
            if ((left && decorationsOf(now) != before) || deadline.hasExpired())
                break;
            QThread::msleep(2);
        }
        w = info.first();
    }

    // North-west gravity: x and y place the frame's top-left corner; the size is the client's.
    const QMargins decorations = decorationsOf(w);
    // A frame of 810x635 with borders of 5 and a title bar of 30 asks for a client of 800x600. The
    // lower bound of 1 is there because X allows no window of zero or negative size.
    const int width = std::max(1, frame.width() - decorations.left() - decorations.right());
    const int height = std::max(1, frame.height() - decorations.top() - decorations.bottom());
    constexpr quint32 kNorthWest = 1;
    // Bits 8 to 11 say that x, y, width and height are all given. With the gravity in the low byte
    // and the source from bit 12 up, the first value is 0x2F01.
    constexpr quint32 kAll = (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);
    // The cast keeps the bits of a negative position, so x = -100 travels as 0xFFFFFF9C and reads
    // as -100 again when taken as signed.
    send(a[MoveResizeWindow], {kNorthWest | kAll | (kSourceTool << 12), quint32(frame.x()), quint32(frame.y()),
                               quint32(width), quint32(height)});
    xcb_flush(m_conn);
    qCDebug(lcPlatformWindows) << "asked for" << frame << "of window" << Qt::hex << window;
    return true;
}

// ---- The window switcher's operations ----

bool LinuxWindows::activateWindow(WindowId window)
{
    QString why;
    // The full check, because it is the window manager that carries out this request.
    if (check(&why) != WindowAccess::Granted)
        return false;
    return x11::activateWindow(m_conn, m_root, quint32(window), m_atoms->at[ActiveWindow]);
}

bool LinuxWindows::askToClose(WindowId window)
{
    QString why;
    // A connection is enough here: the request goes to the window's own program, not through the
    // window manager.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !connectServer(&why))
        return false;
    const bool asked = x11::askWindowToClose(m_conn, quint32(window), m_atoms->at[WmProtocols], m_atoms->at[WmDeleteWindow]);
    if (!asked)
        qCDebug(lcPlatformWindows) << "window" << Qt::hex << window << "cannot be asked to close; left alone";
    return asked;
}

bool LinuxWindows::previewsAvailable() const
{
    // Only a compositing manager keeps each window's own picture; the screen shows covered
    // windows as what covers them, or black. XWayland shows no other program's windows.
    QString why;
    // The order matters: connectServer() sets the connection and the screen number that the last
    // test uses.
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && connectServer(&why)
        && x11::compositorRunning(m_conn, m_screenNumber);
}

// When the session or the server rules a preview out, the future is already finished and holds a
// null image, so callers need no separate error path.
QFuture<QImage> LinuxWindows::preview(WindowId window, int maxWidth)
{
    QString why;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !connectServer(&why))
        return QtFuture::makeReadyFuture(QImage());
    if (!m_capture) {
        // Created at the first preview and then kept, with the display name it was given then.
        m_capture = std::make_shared<x11::WindowCapture>(m_displayName.isEmpty() ? qgetenv("DISPLAY")
                                                                                 : m_displayName.toLocal8Bit());
        m_capturePool = std::make_unique<QThreadPool>();
        // WindowCapture takes one picture at a time, and a single thread is what keeps to that. It
        // does not expire when idle.
        m_capturePool->setMaxThreadCount(1);
        m_capturePool->setExpiryTimeout(-1);
    }
    // Read and scaled on the worker: the main thread never waits for a picture, and pictures
    // asked together queue on the one connection rather than racing for the server.
    return QtConcurrent::run(m_capturePool.get(),
                             [capture = m_capture, id = quint32(window), maxWidth] { return capture->capture(id, maxWidth); });
}

// Answers on the calling thread over the main connection, unlike preview(); null when there is no
// connection.
QImage LinuxWindows::icon(WindowId window, int size) const
{
    QString why;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !connectServer(&why))
        return {};
    return x11::windowIcon(m_conn, quint32(window), m_atoms->at[WmIcon], size);
}

} // namespace kov
