#include "platform/Platform.h"
#include "platform/linux/Desktop.h"

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace kov {

namespace {

bool xDisplayAnswers()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const bool ok = c && !xcb_connection_has_error(c);
    if (c)
        xcb_disconnect(c);
    return ok;
}

// The list for QT_QPA_PLATFORM, tried in this order: the platform asked for (itself possibly
// a list), Wayland, X11, then offscreen, which always starts.
QByteArray guiPlatformOrder(const QByteArray& chosen, bool wayland, bool x11)
{
    QByteArrayList order;
    for (const QByteArray& name : chosen.split(';')) {
        if (!name.trimmed().isEmpty())
            order << name.trimmed();
    }
    if (wayland)
        order << "wayland";
    if (x11)
        order << "xcb";
    order << "offscreen";
    QByteArrayList unique;
    for (const QByteArray& name : order) {
        if (!unique.contains(name))
            unique << name;
    }
    return unique.join(';');
}

} // namespace

bool waylandDisplayAnswers()
{
    // WAYLAND_DISPLAY is a socket's name in the runtime directory, or its whole path.
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    if (name.isEmpty())
        return false;
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + name;
    }
    sockaddr_un address {};
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

bool prepareGuiEnvironment()
{
    // Qt tries the platforms of the list in turn and aborts the program when none starts:
    // the one asked for, Wayland where its compositor answers, X11 where its server does,
    // and in the end no display, which always starts. A plugin that is missing or fails
    // is passed over.
    const bool wayland = waylandDisplayAnswers();
    const bool x11 = xDisplayAnswers();
    const QByteArray order = guiPlatformOrder(qgetenv("QT_QPA_PLATFORM"), wayland, x11);
    qputenv("QT_QPA_PLATFORM", order);
    return !order.startsWith("offscreen") && !order.startsWith("minimal");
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

qint64 privateMemoryKb()
{
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    qint64 kb = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            kb += line.mid(14).trimmed().split(' ').first().toLongLong();
    }
    return kb;
}

} // namespace kov
