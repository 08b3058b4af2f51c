#pragma once

#include "platform/linux/Internal.h"

#include <QByteArray>
#include <QImage>

struct xcb_connection_t;

namespace kov::x11 {

// The window switcher's requests to the window manager and to other programs' windows, on a
// connection the caller owns, with the atoms it interned there once. Each returns false when
// the request could not be sent.

// Raises the window and gives it the focus (_NET_ACTIVE_WINDOW, as a pager asks).
bool activateWindow(xcb_connection_t* c, quint32 root, quint32 window, quint32 activeWindowAtom);
// Asks the program to close the window (WM_DELETE_WINDOW). A window that does not take part
// in that protocol is left alone: the window manager's only answer to it would be killing
// its program.
bool askWindowToClose(xcb_connection_t* c, quint32 window, quint32 protocolsAtom, quint32 deleteWindowAtom);
// The program's icon of the window (_NET_WM_ICON): the smallest one at least `size` wide,
// else the largest; null when there is none.
QImage windowIcon(xcb_connection_t* c, quint32 window, quint32 iconAtom, int size);

// Whether a compositing manager runs on the screen (it owns _NET_WM_CM_Sn): only then does
// every window keep a picture of its own off screen, covered parts included. Without one a
// covered window's picture is what covers it, or black.
bool compositorRunning(xcb_connection_t* c, int screen);

// Takes pictures of windows over one connection of its own, opened at the first picture and
// kept, on whatever thread asks (one at a time).
class WindowCapture {
public:
    explicit WindowCapture(QByteArray displayName);
    ~WindowCapture();
    WindowCapture(const WindowCapture&) = delete;
    WindowCapture& operator=(const WindowCapture&) = delete;

    // The window's picture, with its frame, at most maxWidth pixels wide (never enlarged), as
    // the compositing manager keeps it. Null without a compositing manager, or when the window
    // is not shown or is gone.
    QImage capture(quint32 window, int maxWidth);

private:
    bool connect();

    QByteArray m_displayName;
    xcb_connection_t* m_conn = nullptr;
    quint32 m_selection = 0; // the compositing manager's selection of the screen
};

} // namespace kov::x11
