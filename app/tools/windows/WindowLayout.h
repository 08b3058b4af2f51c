#pragma once

#include "platform/Windows.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace kov {

// One window of a saved layout.
struct SavedWindow {
    // The program the window belongs to (its window class on Linux).
    QString bundleID;
    // Its title when saved; empty when it had none.
    QString title;
    // Its position (from 0) among its program's windows when saved, counting those that
    // were not saved too.
    int index = 0;
    // Outer frame in global top-left coordinates.
    QRectF frame;
    bool operator==(const SavedWindow&) const = default;
};

// The windows of one monitor setup.
struct SavedLayout {
    QString setup;
    QString name;
    QDateTime savedAt;
    QList<SavedWindow> windows;
    bool operator==(const SavedLayout&) const = default;
};

using SavedLayouts = std::map<QString, SavedLayout>;

namespace WindowLayouts {

// The "windows.layouts" document: one JSON object from setup key to layout. Every field of
// a layout and of a window is required; a frame is [[x, y], [width, height]] and a date is
// seconds since 2001-01-01 00:00:00 UTC. Anything else that does not fit fails the whole
// document (nullopt), so a damaged document is never half read.
QByteArray encode(const SavedLayouts& layouts);
std::optional<SavedLayouts> decode(const QByteArray& json);

// The key of a set of monitors: their monitor keys sorted and joined with "+" (empty for
// none), so the same monitors in any order or arrangement share one layout.
QString setupKey(QStringList monitorKeys);

// A live window of one process, in its program's window order.
struct LiveWindow {
    WindowId id = 0;
    QString title;
};

// Which saved frame each live window of one process takes. A live window with a title takes
// the first unused saved window of that title; failing that (or without a title), the unused
// saved window that had its position. Each saved window goes to one live window of the
// process at most; windows nothing matches are left out.
QList<std::pair<WindowId, QRectF>> match(const QList<SavedWindow>& saved, const QList<LiveWindow>& live);

} // namespace WindowLayouts

} // namespace kov
