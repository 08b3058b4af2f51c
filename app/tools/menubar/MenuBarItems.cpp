/*
 * Turns the desktop's description of other programs' bar items into a sorted list, and moves one
 * item by posting pointer events. list asks the bar and hands the data to fromApplications, which
 * needs no bar itself; drag follows the points of dragPath with pauses between the events. The
 * drag coroutine holds the bar and the clock by reference, so both must outlive it.
 */
#include "app/tools/menubar/MenuBarItems.h"

#include "platform/Clock.h"
#include "platform/StatusItems.h"

#include <algorithm>

namespace kov::MenuBarItems {

namespace {

// Items lower than this are not in the menu bar.
constexpr double kBarBottom = 40;

QString labelOf(const StatusElement& e, const QString& appName)
{
    // A text that merely repeats the program's name is passed over, so the label can come out
    // empty.
    if (!e.description.isEmpty() && e.description != appName)
        return e.description;
    if (!e.title.isEmpty() && e.title != appName)
        return e.title;
    return {};
}

} // namespace

QList<MenuBarIcon> fromApplications(const QList<StatusApplication>& apps, qint32 ownPid, bool positions)
{
    QList<MenuBarIcon> out;
    for (const StatusApplication& app : apps) {
        // An ownPid of 0 excludes no program.
        if (app.pid == ownPid && ownPid != 0)
            continue;
        if (app.bundleId == QLatin1String(controlCenterId) || app.bundleId == QLatin1String(systemClockId))
            continue;
        const QString appName = !app.localizedName.isEmpty() ? app.localizedName
                                : !app.bundleId.isEmpty()    ? app.bundleId
                                                             : QStringLiteral("?");
        for (qsizetype j = 0; j < app.elements.size(); ++j) {
            const StatusElement& e = app.elements[j];
            QRectF frame;
            if (positions) {
                if (!e.position || !e.size)
                    continue;
                frame = QRectF(*e.position, *e.size);
                if (!(frame.width() > 0 && frame.top() < kBarBottom))
                    continue;
            }
            MenuBarIcon icon;
            // If the middle one of three elements was skipped above, the ids end in #0 and #2, so
            // an item keeps its id when a neighbour is dropped.
            icon.id = (app.bundleId.isEmpty() ? appName : app.bundleId) + u'#' + QString::number(j);
            icon.pid = app.pid;
            icon.appName = appName;
            icon.label = labelOf(e, appName);
            icon.frame = frame;
            icon.appIcon = app.icon;
            out << icon;
        }
    }
    // Without positions each left edge is 0, and a stable sort then leaves the desktop's order as
    // it is.
    std::stable_sort(out.begin(), out.end(),
                     [](const MenuBarIcon& a, const MenuBarIcon& b) { return a.frame.left() < b.frame.left(); });
    return out;
}

QList<MenuBarIcon> list(const StatusItems& bar)
{
    if (!bar.canReadOthers())
        return {};
    return fromApplications(bar.otherApplications(), bar.ownPid(), bar.reportsPositions());
}

QList<QPointF> dragPath(QPointF start, QPointF to)
{
    QList<QPointF> path;
    // From x 100 to x 220 each step is 10: 110, 120 and on to 220.
    for (int i = 1; i <= dragSteps; ++i)
        path << start + (to - start) * i / dragSteps;
    // Set outright, so that rounding cannot leave the last point beside the target.
    path.back() = to;
    return path;
}

QCoro::Task<> drag(StatusItems& bar, Clock& clock, QRectF from, QPointF to)
{
    using T = PointerEvent::Type;
    const QPointF start = from.center();
    // Read before the first event moves the pointer. If the position is unknown, the pointer ends
    // at the item's old centre.
    const QPointF back = bar.pointerPosition().value_or(start);
    bar.postPointerEvent({T::CommandDown, {}, true});
    bar.postPointerEvent({T::Moved, start, true});
    co_await clock.sleep(60);
    bar.postPointerEvent({T::ButtonDown, start, true});
    co_await clock.sleep(150);
    for (const QPointF& p : dragPath(start, to)) {
        bar.postPointerEvent({T::Dragged, p, true});
        co_await clock.sleep(20);
    }
    co_await clock.sleep(120);
    bar.postPointerEvent({T::ButtonUp, to, true});
    bar.postPointerEvent({T::CommandUp, {}, false});
    co_await clock.sleep(150);
    bar.warpPointer(back);
}

} // namespace kov::MenuBarItems
