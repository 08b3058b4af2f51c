#pragma once

#include "app/tools/windows/switcher/SwitcherWindow.h"

#include <QHash>

namespace kov {

class Windows;

// The switcher's desktop on the platform's window service.
class PlatformSwitcherDesktop final : public SwitcherDesktop {
public:
    explicit PlatformSwitcherDesktop(Windows& windows);

    QList<SwitcherWindow> listWindows() override;
    void raise(const SwitcherWindow& window) override;
    void close(const SwitcherWindow& window) override;
    void quit(qint64 pid) override;
    bool previewsAllowed() override;
    QFuture<QImage> preview(quint64 window, int maxWidth) override;

    // The row key of a window whose program does not say its process: a number of its own
    // (negative, so it never meets a real process), so the window is an application alone.
    static qint64 rowPid(qint64 pid, quint64 window);

private:
    Windows& m_windows;
    // Icons by window, read once; windows that are gone are dropped at each listing.
    QHash<quint64, QImage> m_icons;
};

} // namespace kov
