/*
 * Answers questions about the login item, running programs and display brightness from values held
 * in memory, which tests and scenarios set. Brightness calls pass through online() first: a
 * display missing from the list has no value and refuses writes. Unreadable and tinted displays
 * are kept as sets of ids beside the values.
 */
#include "platform/sim/SimDesktopServices.h"

#include <QJsonObject>

#include <algorithm>

namespace kov {

bool SimLoginItem::setEnabled(bool on, QString* error)
{
    // Failed tries are counted too.
    ++m_changes;
    if (!m_failure.isEmpty()) {
        if (error)
            *error = m_failure;
        return false;
    }
    m_enabled = on;
    return true;
}

SimProcesses::SimProcesses(const QJsonArray& processes, QObject* parent) : Processes(parent)
{
    for (const QJsonValue& v : processes) {
        const QJsonObject o = v.toObject();
        RunningProcess p;
        p.pid = o.value(QStringLiteral("pid")).toInteger();
        p.name = o.value(QStringLiteral("name")).toString();
        // A missing executable takes the name, so an entry is dropped below when both are empty.
        p.executable = o.value(QStringLiteral("executable")).toString(p.name);
        p.parentPid = o.value(QStringLiteral("parent")).toInteger();
        if (!p.name.isEmpty() || !p.executable.isEmpty())
            m_processes.append(p);
    }
}

SimSystemBrightness::SimSystemBrightness(const Displays* displays, QObject* parent)
    : SystemBrightness(parent), m_displays(displays)
{
}

bool SimSystemBrightness::online(quint32 displayId) const
{
    // Without a display list, each id counts as online.
    if (!m_displays)
        return true;
    const QList<DisplayInfo> list = m_displays->online();
    return std::any_of(list.begin(), list.end(), [&](const DisplayInfo& d) { return d.id == displayId; });
}

bool SimSystemBrightness::canChange(quint32 displayId) const { return online(displayId); }

std::optional<double> SimSystemBrightness::brightness(quint32 displayId) const
{
    if (!online(displayId) || m_unreadable.contains(displayId))
        return std::nullopt;
    return m_values.value(displayId, 1.0);
}

bool SimSystemBrightness::setBrightness(quint32 displayId, double value)
{
    if (!online(displayId))
        return false;
    ++m_writes;
    // A value of 1.7 is stored as 1.0. The write also ends a tint, and it succeeds even while
    // reads of the display fail.
    m_values[displayId] = std::clamp(value, 0.0, 1.0);
    m_tinted.remove(displayId);
    return true;
}

bool SimSystemBrightness::tintedAtFull(quint32 displayId) const
{
    // An empty optional compares as less than 1.0, so an offline or unreadable display gives false
    // here.
    return m_tinted.contains(displayId) && brightness(displayId) >= 1.0;
}

void SimSystemBrightness::setUnreadable(quint32 displayId, bool unreadable)
{
    if (unreadable)
        m_unreadable.insert(displayId);
    else
        m_unreadable.remove(displayId);
}

} // namespace kov
