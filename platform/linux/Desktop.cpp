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

namespace kov {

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
