#pragma once

#include "platform/sim/Internal.h"

#include "platform/Windows.h"

#include <QJsonObject>
#include <QMargins>
#include <QSize>

#include <map>
#include <vector>

namespace kov {

// The windows of the simulated desktop: a small model that tests and scenarios fill and that
// a window manager of its own keeps. Moves happen at once; a window may have a smallest size
// it accepts, which it keeps however small it is asked to be.
class SimWindows final : public Windows {
    Q_OBJECT
public:
    // windows: the scenario's "windows" member (see SimScenario):
    //   {"access": "granted" | "unsupported" | "unavailable", "problem": text, "screens": [{"name", "x", "y", "width", "height",
    //                                  "top", "bottom", "left", "right"  (reserved edges)}, ...],
    //    "windows": [{"class", "instance", "pid", "title", "x", "y", "width", "height",
    //                 "minimized", "ordinary", "desktop"}, ...], "active": position in "windows"}
    // Without screens there is one 1920x1080 screen with a 32-pixel panel at its top; without
    // windows the desktop has none. Entries that cannot be read are left out.
    explicit SimWindows(const QJsonObject& windows = {}, QObject* parent = nullptr);

    WindowAccess access() const override { return m_access; }
    QString problem() const override { return m_problem; }
    QList<WindowInfo> list() const override;
    std::optional<WindowInfo> active() const override;
    QList<ScreenArea> screens() const override { return m_access == WindowAccess::Granted ? m_screens : QList<ScreenArea>{}; }
    bool setFrame(WindowId window, const QRect& frame) override;

    // The window switcher's operations: closing removes the window; asking to close removes
    // it unless it refuses; pictures are drawn from the window's frame and title.
    bool activateWindow(WindowId window) override;
    bool askToClose(WindowId window) override;
    bool previewsAvailable() const override { return m_previews && m_problem.isEmpty(); }
    QFuture<QImage> preview(WindowId window, int maxWidth) override;
    QImage icon(WindowId window, int size) const override;
    void setPreviewsAvailable(bool available) { m_previews = available; }
    // The window's program answers a request to close it by staying (it asks its user).
    void setRefusesToClose(WindowId window, bool refuses);
    int closeRequests() const { return m_closeRequests; }

    // access Granted clears the problem.
    void setAccess(WindowAccess access, const QString& problem = {})
    {
        m_access = access;
        m_problem = access == WindowAccess::Granted ? QString() : problem;
    }
    void setScreens(const QList<ScreenArea>& screens) { m_screens = screens; }
    // A screen whose visible area is its frame less the reserved edges.
    static ScreenArea screen(const QString& name, const QRect& frame, const QMargins& reserved = {}, bool primary = false);

    // A new window in front of the others; its id is returned. Its frame is its geometry
    // grown by the decorations (none by default). info.id and info.stacking are chosen here.
    WindowId add(WindowInfo info, const QMargins& decorations = {});
    void remove(WindowId window);
    // Brings the window to the front and gives it the focus; 0 leaves no window focused.
    void activate(WindowId window);
    void setTitle(WindowId window, const QString& title);
    void setMinimized(WindowId window, bool minimized);
    void setMaximized(WindowId window, bool maximized);
    // The smallest client size the window accepts.
    void setMinimumSize(WindowId window, const QSize& size);
    // Moves the window as its user would, without any request of the app.
    void place(WindowId window, const QRect& frame);

    std::optional<WindowInfo> window(WindowId window) const;
    // How many setFrame requests reached a window.
    int requests() const { return m_requests; }

private:
    struct Entry {
        WindowInfo info;
        QMargins decorations;
        QSize minimum;
    };
    Entry* find(WindowId window);
    const Entry* find(WindowId window) const;
    void restack(WindowId front);

    WindowAccess m_access = WindowAccess::Granted;
    QString m_problem;
    QList<ScreenArea> m_screens;
    std::vector<Entry> m_windows; // in the order they appeared
    WindowId m_active = 0;
    WindowId m_nextId = 0x400001;
    int m_requests = 0;
    bool m_previews = true;
    QList<WindowId> m_refusing;
    int m_closeRequests = 0;
};

} // namespace kov
