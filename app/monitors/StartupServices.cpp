/*
 * Keeps registered work in one flat vector and picks out a phase by scanning it, so insertion
 * order doubles as run order.
 */
#include "app/monitors/StartupServices.h"

namespace kov {

void StartupList::add(StartupPhase phase, QString name, std::function<void()> run)
{
    m_units.push_back({phase, std::move(name), std::move(run)});
}

void StartupList::run(StartupPhase phase) const
{
    // A unit must not call add() on this list while it runs, since growing the vector would
    // invalidate this loop.
    for (const Unit& unit : m_units) {
        if (unit.phase == phase && unit.run)
            unit.run();
    }
}

QStringList StartupList::names(StartupPhase phase) const
{
    QStringList out;
    for (const Unit& unit : m_units) {
        if (unit.phase == phase)
            out.append(unit.name);
    }
    return out;
}

StartupServices StartupServices::empty()
{
    StartupServices s;
    s.monitorList = std::make_shared<EmptyMonitorList>();
    s.discovery = std::make_shared<EmptyNetworkDiscovery>();
    s.usbHubTrigger = std::make_shared<EmptyUsbHubTrigger>();
    return s;
}

} // namespace kov
