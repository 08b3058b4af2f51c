/*
 * Stands in for a real desktop and keyboard so that a window switcher can be driven without a
 * screen. The rig writes the settings, fills the desktop with four rows, then builds the switcher
 * on simulated keys and a virtual clock and starts it. From there the switcher calls into the
 * desktop, which logs each raise, close and quit as text and drops closed rows from its list.
 * Tests steer it through the public fields and read the log, the preview count and the shown ids
 * afterwards.
 */
#pragma once

#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/SimKeys.h"

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace kov::test {

// A desktop of listed windows that records what the switcher does to them.
class RecordingDesktop final : public SwitcherDesktop {
public:
    QList<SwitcherWindow> rows;
    // In call order. Raise and close carry a window id but quit a process id, so closing window 3
    // logs "close 3" and quitting its program "quit 10".
    QStringList actions;
    bool previews = true;
    int previewsTaken = 0;
    // Windows whose picture cannot be taken.
    QList<quint64> noPreview;
    // Set to make an operation fail as a broken handler would.
    std::function<void()> onClose;
    // Windows whose program refuses to close them; the others close when asked.
    QList<quint64> refuseClose;

    QList<SwitcherWindow> listWindows() override { return rows; }
    void raise(const SwitcherWindow& w) override { actions << QStringLiteral("raise %1").arg(w.id); }
    void close(const SwitcherWindow& w) override
    {
        // Runs before anything is recorded: if it throws, the log and the rows stay as they were.
        if (onClose)
            onClose();
        actions << QStringLiteral("close %1").arg(w.id);
        // The request is logged even when refused; only the row's removal depends on this.
        if (!refuseClose.contains(w.id))
            rows.removeAll(w);
    }
    void quit(qint64 pid) override { actions << QStringLiteral("quit %1").arg(pid); }
    bool previewsAllowed() override { return previews; }
    QFuture<QImage> preview(quint64 window, int maxWidth) override
    {
        // Counts requests, including those answered with a null image.
        ++previewsTaken;
        if (noPreview.contains(window))
            return QtFuture::makeReadyFuture(QImage());
        // 16:10 and at most 640 wide: a maxWidth of 400 gives 400x250, one of 1000 gives 640x400.
        QImage image(std::min(maxWidth, 640), std::min(maxWidth, 640) * 10 / 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromHsv(int(window * 47 % 360), 120, 200));
        return QtFuture::makeReadyFuture(image);
    }
};

// A coloured rounded square standing for an application's icon.
inline QImage testIcon(int hue)
{
    QImage icon(64, 64, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv(hue, 180, 220));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    return icon;
}

inline SwitcherWindow row(quint64 id, qint64 pid, const QString& title, const QString& app)
{
    SwitcherWindow w;
    w.id = id;
    w.pid = pid;
    w.title = title;
    w.appName = app;
    // The hue follows the pid, so windows of one program share an icon colour: pid 10 gives 370 %
    // 360 = 10.
    w.icon = testIcon(int(pid * 37 % 360));
    w.bounds = QRectF(0, 0, 800, 600);
    return w;
}

// The switcher on simulated keys, in virtual time, with the option (Alt) trigger.
struct SwitcherRig {
    // Declared before keys, whose initializer takes its address.
    VirtualClock clock;
    MemoryDefaults defaults;
    SimKeys keys{&clock};
    RecordingDesktop desktop;
    std::unique_ptr<WindowSwitcher> sw;

    explicit SwitcherRig(bool group = false, WindowSwitcher::Trigger trigger = WindowSwitcher::Trigger::option)
    {
        defaults.setBool(QStringLiteral("switcher.enabled"), true);
        defaults.setString(QStringLiteral("switcher.trigger"), WindowSwitcher::rawValue(trigger));
        defaults.setBool(QStringLiteral("switcher.group"), group);
        // Windows 1 and 3 share pid 10, so there is a program with two windows when group is set.
        desktop.rows = {row(1, 10, QStringLiteral("Notes — Editor"), QStringLiteral("Editor")),
                        row(2, 20, QStringLiteral("Terminal"), QStringLiteral("Terminal")),
                        row(3, 10, QStringLiteral("Todo — Editor"), QStringLiteral("Editor")),
                        row(4, 30, QStringLiteral("News — Browser"), QStringLiteral("Browser"))};
        sw = std::make_unique<WindowSwitcher>(keys, defaults, desktop, clock);
        sw->startIfEnabled();
    }
    // The switcher was given references to the other members, so it goes first, whatever order
    // they are declared in.
    ~SwitcherRig() { sw.reset(); }

    QList<quint64> shownIds() const
    {
        QList<quint64> ids;
        for (const SwitcherWindow& w : sw->windows())
            ids.append(w.id);
        return ids;
    }
};

} // namespace kov::test
