#pragma once

#include "platform/linux/Internal.h"

#include "platform/Windows.h"

#include <QList>
#include <QMargins>
#include <QSize>

#include <array>
#include <memory>

class QThreadPool;
struct xcb_connection_t;

namespace kov {

namespace x11 {
class WindowCapture;
}

namespace ewmh {

// A dock's claim on the desktop's edges (_NET_WM_STRUT_PARTIAL): the widths reserved from the
// left, right, top and bottom edges of the whole X screen, and the span along each edge the
// claim covers (start and end included). A plain _NET_WM_STRUT spans each edge fully.
struct Strut {
    int left = 0, right = 0, top = 0, bottom = 0;
    int leftStartY = 0, leftEndY = 0, rightStartY = 0, rightEndY = 0;
    int topStartX = 0, topEndX = 0, bottomStartX = 0, bottomEndX = 0;

    // From the property's 12 values (partial) or 4 values (full spans up to the root's size).
    static Strut fromValues(const QList<quint32>& values, const QSize& root);
};

// The part of a monitor that no dock reserves: each strut whose band overlaps the monitor
// pushes that edge inwards. A monitor that struts cover entirely keeps its full rectangle.
QRect visibleArea(const QRect& monitor, const QSize& root, const QList<Strut>& struts);

// What the window's _NET_WM_STATE and _NET_WM_WINDOW_TYPE say about it, by atom names.
struct Kind {
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool ordinary = true;
};
Kind kindOf(const QList<QByteArray>& states, const QList<QByteArray>& types);

// The two strings of WM_CLASS (instance, then class), each ended by a zero byte.
std::array<QString, 2> splitClass(const QByteArray& value);

} // namespace ewmh

// Other programs' windows on X11, through the window manager's EWMH properties on a
// connection of our own: the window list, the active window, frame extents, and moves that
// go through the window manager (_NET_MOVERESIZE_WINDOW) so it keeps control. Screens are the
// RandR monitors less the docks' struts.
class LinuxWindows final : public Windows {
    Q_OBJECT
public:
    // displayName empty means $DISPLAY. Nothing connects before the first call.
    explicit LinuxWindows(QString displayName = {}, QObject* parent = nullptr);
    ~LinuxWindows() override;

    WindowAccess access() const override;
    QString problem() const override;
    QList<WindowInfo> list() const override;
    std::optional<WindowInfo> active() const override;
    QList<ScreenArea> screens() const override;
    bool setFrame(WindowId window, const QRect& frame) override;

    // The window switcher's operations (LinuxWindowSwitching.cpp does the X11 work).
    bool activateWindow(WindowId window) override;
    bool askToClose(WindowId window) override;
    bool previewsAvailable() const override;
    QFuture<QImage> preview(WindowId window, int maxWidth) override;
    QImage icon(WindowId window, int size) const override;

private:
    struct Atoms;
    WindowAccess check(QString* why) const;
    bool connectServer(QString* problem) const;
    void disconnectServer() const;
    QList<WindowInfo> describe(const QList<quint32>& windows) const;
    QList<quint32> rootWindows(quint32 atom) const;

    QString m_displayName;
    mutable xcb_connection_t* m_conn = nullptr;
    mutable quint32 m_root = 0;
    mutable QSize m_rootSize;
    mutable int m_screenNumber = 0;
    mutable std::unique_ptr<Atoms> m_atoms;
    // Pictures are taken one at a time on a worker, over one connection kept for them.
    std::shared_ptr<x11::WindowCapture> m_capture;
    std::unique_ptr<QThreadPool> m_capturePool;
};

} // namespace kov
