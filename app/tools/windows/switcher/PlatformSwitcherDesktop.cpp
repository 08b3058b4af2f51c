#include "app/tools/windows/switcher/PlatformSwitcherDesktop.h"

#include "platform/Windows.h"

#include <algorithm>

namespace kov {

PlatformSwitcherDesktop::PlatformSwitcherDesktop(Windows& windows)
    : m_windows(windows)
{
}

qint64 PlatformSwitcherDesktop::rowPid(qint64 pid, quint64 window)
{
    return pid > 0 ? pid : -qint64(window & 0x7fffffffffffffffULL);
}

QList<SwitcherWindow> PlatformSwitcherDesktop::listWindows()
{
    QList<WindowInfo> infos = m_windows.list();
    // Front to back.
    std::stable_sort(infos.begin(), infos.end(), [](const WindowInfo& a, const WindowInfo& b) { return a.stacking > b.stacking; });
    QHash<quint64, QImage> icons;
    QList<SwitcherWindow> rows;
    for (const WindowInfo& info : infos) {
        // Shown, ordinary windows larger than a toolbox. The app's own windows (Settings) are
        // among them: they are windows a person works in like any other; the switcher's panel
        // is no managed window and never listed.
        if (!info.ordinary || info.minimized)
            continue;
        if (info.frame.width() <= 80 || info.frame.height() <= 60)
            continue;
        SwitcherWindow row;
        row.id = info.id;
        row.pid = rowPid(info.pid, info.id);
        row.appName = info.appClass;
        row.title = info.title.isEmpty() ? row.appName : info.title;
        const auto known = m_icons.constFind(info.id);
        row.icon = known != m_icons.cend() ? *known : m_windows.icon(info.id, 64);
        icons.insert(info.id, row.icon);
        row.bounds = QRectF(info.frame);
        rows.append(row);
    }
    m_icons = icons;
    return rows;
}

void PlatformSwitcherDesktop::raise(const SwitcherWindow& window) { m_windows.activateWindow(window.id); }

void PlatformSwitcherDesktop::close(const SwitcherWindow& window)
{
    // Asked like Q asks: the window manager's own close ends a program that does not answer.
    m_windows.askToClose(window.id);
}

void PlatformSwitcherDesktop::quit(qint64 pid)
{
    // Every window of the program is asked to close; the program decides.
    for (const WindowInfo& info : m_windows.list()) {
        if (rowPid(info.pid, info.id) == pid)
            m_windows.askToClose(info.id);
    }
}

bool PlatformSwitcherDesktop::previewsAllowed() { return m_windows.previewsAvailable(); }

QFuture<QImage> PlatformSwitcherDesktop::preview(quint64 window, int maxWidth) { return m_windows.preview(window, maxWidth); }

} // namespace kov
