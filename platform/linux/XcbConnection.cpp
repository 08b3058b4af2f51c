/*
 * Opens an X connection and steps through its screen list to the one the display name selects,
 * disconnecting again if a later step fails.
 */
#include "platform/linux/XcbConnection.h"

namespace kov {

XcbScreen openXcbScreen(const QByteArray& displayName, QString* problem)
{
    const auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return XcbScreen{};
    };
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    if (name.isEmpty())
        return fail(QStringLiteral("no X11 display (DISPLAY is not set)"));
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect() never returns null: a failed connection is an object too and has to be
    // disconnected.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return fail(QStringLiteral("cannot connect to the X11 display %1").arg(QString::fromLocal8Bit(name)));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // For ":0.1" screenNumber is 1, so one step; rem is 0 once the list runs out.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(c);
        return fail(QStringLiteral("the X11 display has no screen %1").arg(screenNumber));
    }
    return {c, screens.data, screenNumber};
}

} // namespace kov
