#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>

#include <optional>

namespace kov {

// The desktop's id of a top-level window (an X11 window id on Linux). 0 is no window.
using WindowId = quint64;

// One top-level window of a program, as the desktop lists it. Rectangles are in global
// coordinates with the origin at the top-left corner of the whole desktop and y growing
// downward (the X server's own), in pixels.
struct WindowInfo {
    WindowId id = 0;
    // The program's class (on X11 the class part of WM_CLASS, e.g. "firefox"); windows of one
    // program share it, so it stands for the program where a name is wanted.
    QString appClass;
    // The instance part of WM_CLASS (often the program's command name); may be empty.
    QString instance;
    // The process that owns the window; 0 when the window does not say.
    qint64 pid = 0;
    // Its title; empty when it has none.
    QString title;
    // The outer frame: the window with the decorations the window manager draws around it.
    QRect frame;
    // The program's own part of it, inside the decorations.
    QRect geometry;
    // Place in the stacking order: 0 is the bottom-most window, higher ones are in front.
    int stacking = 0;
    // The virtual desktop it is on; -1 when it shows on all of them or the desktop has none.
    int desktop = -1;
    // Hidden by the user (minimised, iconified).
    bool minimized = false;
    // Maximised in either direction by the window manager.
    bool maximized = false;
    // Covering its whole screen without decorations.
    bool fullscreen = false;
    // A window a person works in (a normal window or a dialog), not a dock, desktop, menu,
    // tool palette or splash, and not one that asks to be left out of task lists.
    bool ordinary = true;
};

// One monitor's area of the desktop, in the same global coordinates.
struct ScreenArea {
    // The screen's name (an XRandR output name such as "DP-1").
    QString name;
    // The whole screen.
    QRect frame;
    // The part windows should use: the screen less the panels and docks that reserve an edge.
    QRect visible;
    bool primary = false;
};

// Whether the app may read and move other programs' windows.
enum class WindowAccess {
    Granted,
    Unsupported, // the session never lets a program do it (Wayland)
    Unavailable, // not now: no display, or no window manager that says what it supports
};

// Other programs' windows: listing them, the one with the focus, moving and resizing them.
// Everything is asked anew at each call (the desktop changes under the app), synchronously
// on the main thread.
class Windows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual WindowAccess access() const = 0;
    // Why access() is not Granted, for the log; empty when it is.
    virtual QString problem() const = 0;

    // Every managed top-level window, in the order they appeared (oldest first); their
    // front-to-back order is `stacking`. Empty when problem() is not.
    virtual QList<WindowInfo> list() const = 0;
    // The window with the keyboard focus (the desktop's active window); none when no window
    // has it or it cannot be read.
    virtual std::optional<WindowInfo> active() const = 0;
    // The screens in the desktop's order, the primary one first.
    virtual QList<ScreenArea> screens() const = 0;

    // Asks the window manager to give the window this outer frame (decorations included).
    // A maximised or full-screen window leaves that state first, or the move would be undone. The window
    // manager has the last word (a window may refuse a size), and it may apply the change a
    // moment later. False when the request could not be sent (unknown window, no desktop).
    virtual bool setFrame(WindowId window, const QRect& frame) = 0;

    // ---- What the window switcher asks (activating, closing, pictures) ----

    // Brings the window to the front and gives it the focus, showing its virtual desktop.
    virtual bool activateWindow(WindowId window) = 0;
    // Asks the program to close the window, as its close button does; it may ask its user
    // first or refuse. A window that cannot be asked is left alone: the window manager's
    // other ways of closing end the whole program, which nothing here may do.
    virtual bool askToClose(WindowId window) = 0;
    // Whether pictures of windows can be taken here (previews).
    virtual bool previewsAvailable() const = 0;
    // The window's picture at most maxWidth pixels wide (never enlarged), taken off the main
    // thread; the future holds a null image when none could be taken.
    virtual QFuture<QImage> preview(WindowId window, int maxWidth) = 0;
    // The program's icon of the window, the size nearest to `size` at or above it; null when
    // it has none.
    virtual QImage icon(WindowId window, int size) const = 0;
};

} // namespace kov
