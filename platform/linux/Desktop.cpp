#include "platform/Platform.h"

#include <xcb/xcb.h>

namespace kov {

bool prepareGuiEnvironment()
{
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty() && chosen != "xcb")
        return chosen != "offscreen" && chosen != "minimal";
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const bool ok = c && !xcb_connection_has_error(c);
        if (c)
            xcb_disconnect(c);
        if (ok)
            return true;
    }
    if (chosen.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return false;
}

} // namespace kov

#include <QFile>
#include <QGuiApplication>

namespace kov {

bool compositingActive()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    // Under X11 a compositing manager owns the _NET_WM_CM_S<screen> selection.
    static const bool active = [] {
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            return false;
        }
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        auto cookie = xcb_intern_atom(c, 1, name.size(), name.constData());
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, cookie, nullptr);
        bool owned = false;
        if (atom && atom->atom != XCB_ATOM_NONE) {
            auto reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = reply && reply->owner != XCB_WINDOW_NONE;
            free(reply);
        }
        free(atom);
        xcb_disconnect(c);
        return owned;
    }();
    return active;
}

qint64 residentMemoryKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace kov
