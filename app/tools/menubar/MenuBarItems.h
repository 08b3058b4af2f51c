#pragma once

#include <QCoro/QCoroTask>

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace kov {

class Clock;
class StatusItems;
struct StatusApplication;

// One item another program has in the menu bar, as read at one moment.
struct MenuBarIcon {
    // The program's identity (else its name), "#", and the item's index among the
    // program's items (counted before any were dropped).
    QString id;
    qint32 pid = 0;
    QString appName;
    // What the item itself is, when the program says more than its own name.
    QString label;
    // Global top-left coordinates; empty where the bar tells no positions.
    QRectF frame;
    // The program's icon; null when none is known.
    QImage appIcon;

    bool operator==(const MenuBarIcon& o) const
    {
        return id == o.id && pid == o.pid && appName == o.appName && label == o.label && frame == o.frame;
    }
};

// Reads other programs' menu-bar items, and moves one the way a user does: a Command-drag.
namespace MenuBarItems {

// Never listed: the desktop's own control centre and clock.
inline constexpr const char* controlCenterId = "com.apple.controlcenter";
inline constexpr const char* systemClockId = "com.apple.systemuiserver.clock";

// Every other program's item, left to right; empty when they may not be read.
QList<MenuBarIcon> list(const StatusItems& bar);
// The same from what the desktop described. positions: the bar tells where items are;
// where it does not, every item is kept, in the desktop's order, with an empty frame.
QList<MenuBarIcon> fromApplications(const QList<StatusApplication>& apps, qint32 ownPid, bool positions);

// The points the drag passes, start excluded: twelve equal steps that end exactly on `to`.
QList<QPointF> dragPath(QPointF start, QPointF to);
inline constexpr int dragSteps = 12;

// Command-drags the item in `from` to `to` and puts the pointer back where it was. Returns
// when the whole gesture has been posted (about 0.72 s). Never fails visibly.
QCoro::Task<> drag(StatusItems& bar, Clock& clock, QRectF from, QPointF to);

} // namespace MenuBarItems

} // namespace kov
