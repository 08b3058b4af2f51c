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
// Closes the window as its close button does (_NET_CLOSE_WINDOW).
bool closeWindow(xcb_connection_t* c, quint32 root, quint32 window, quint32 closeWindowAtom);
// Asks the program to close the window (WM_DELETE_WINDOW). A window that does not take part
// in that protocol is left alone: the window manager's only answer to it would be killing
// its program.
bool askWindowToClose(xcb_connection_t* c, quint32 window, quint32 protocolsAtom, quint32 deleteWindowAtom);
// The program's icon of the window (_NET_WM_ICON): the smallest one at least `size` wide,
// else the largest; null when there is none.
QImage windowIcon(xcb_connection_t* c, quint32 window, quint32 iconAtom, int size);

// The window's picture, with its frame, at most maxWidth pixels wide (never enlarged). Where
// a compositing manager runs it is the window's own image (also where other windows cover
// it); else what the screen shows of it. Null when the window is not shown or is gone.
// Opens a connection of its own to displayName ($DISPLAY when empty), so it may run on any
// thread.
QImage captureWindow(const QByteArray& displayName, quint32 window, int maxWidth);

} // namespace kov::x11
