#include "app/menu/takeover/BrightnessTakeover.h"

#include "platform/Displays.h"
#include "platform/Platform.h"
#include "platform/SystemBrightness.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

// How far the software value may stray from the park level and still count as parked.
constexpr double kStill = 0.0002;
// Above this, a value read at the park level was pushed to the top.
constexpr double kTop = 0.9992;
// A move whose lowest value stayed at or above this never went down.
constexpr double kNeverDown = 0.9988;
// Within this below the park level, a display counts as still parked when stopping.
constexpr double kParkedAtStop = 0.0005;

} // namespace

BrightnessTakeover::BrightnessTakeover(Platform& platform, Controllers controllers, QObject* parent)
    : QObject(parent), m_platform(platform), m_controllers(std::move(controllers))
{
    // Whatever ends the program, no display stays dimmed by the park level.
    if (QCoreApplication::instance())
        connect(qApp, &QCoreApplication::aboutToQuit, this, &BrightnessTakeover::stop);
    if (m_platform.displays)
        connect(m_platform.displays, &Displays::reconfigured, this, [this] {
            m_builtin.reset();
            m_changeable.clear();
            wake();
        });
}

BrightnessTakeover::~BrightnessTakeover() { stop(); }

void BrightnessTakeover::start()
{
    if (m_on || !m_platform.systemBrightness || !m_platform.clock)
        return;
    m_on = true;
    controllersChanged();
}

void BrightnessTakeover::controllersChanged()
{
    if (m_controllers) {
        for (const MonitorControllerPtr& c : m_controllers()) {
            connect(c.get(), &MonitorController::valuesChanged, this, &BrightnessTakeover::wake, Qt::UniqueConnection);
            connect(c.get(), &MonitorController::activeKindChanged, this, &BrightnessTakeover::wake,
                    Qt::UniqueConnection);
        }
    }
    wake();
}

bool BrightnessTakeover::followable(const MonitorController& c) const
{
    const quint32 id = c.monitor().displayID;
    return c.activeKind() && c.values().contains(Control::Brightness) && !builtin(id) && changeable(id);
}

bool BrightnessTakeover::changeable(quint32 id) const
{
    SystemBrightness* system = m_platform.systemBrightness;
    if (!system)
        return false;
    auto it = m_changeable.constFind(id);
    if (it == m_changeable.constEnd())
        it = m_changeable.insert(id, system->canChange(id));
    return *it;
}

void BrightnessTakeover::wake()
{
    if (!m_on || m_timer || !m_controllers)
        return;
    const QList<MonitorControllerPtr> controllers = m_controllers();
    if (std::none_of(controllers.begin(), controllers.end(), [this](const auto& c) { return followable(*c); }))
        return;
    m_timer = m_platform.clock->repeating(intervalMs, [this] { poll(); });
}

void BrightnessTakeover::stop()
{
    m_on = false;
    m_timer.reset();
    m_gestures.clear();
    const QSet<quint32> seen = std::exchange(m_seen, {});
    const QHash<quint32, double> found = std::exchange(m_found, {});
    SystemBrightness* system = m_platform.systemBrightness;
    if (!system)
        return;
    // Every display parked here gets its value back, also one caught in the middle of a
    // move: a value away from the park level is only ever a move not yet settled.
    for (quint32 id : seen) {
        const auto sys = system->brightness(id);
        if (!sys)
            continue;
        double back = found.value(id, 1.0);
        // Found at the park level (left so by a run that could not give it back) or black:
        // full is what the display is meant to have.
        if (back < 0.05 || std::abs(back - parked) < kParkedAtStop)
            back = 1.0;
        if (std::abs(*sys - back) > 1e-9)
            system->setBrightness(id, back);
    }
}

bool BrightnessTakeover::builtin(quint32 id) const
{
    if (!m_platform.displays)
        return false;
    if (!m_builtin) {
        m_builtin.emplace();
        for (const DisplayInfo& d : m_platform.displays->online()) {
            if (d.builtin)
                m_builtin->insert(d.id);
        }
    }
    return m_builtin->contains(id);
}

void BrightnessTakeover::park(quint32 id) { m_platform.systemBrightness->setBrightness(id, parked); }

void BrightnessTakeover::forgetGone(const QList<MonitorControllerPtr>& controllers)
{
    QSet<quint32> present;
    for (const auto& c : controllers)
        present.insert(c->monitor().displayID);
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (!present.contains(*it)) {
            m_gestures.remove(*it);
            m_last.remove(*it);
            m_found.remove(*it);
            it = m_seen.erase(it);
        } else {
            ++it;
        }
    }
}

void BrightnessTakeover::poll()
{
    SystemBrightness* system = m_platform.systemBrightness;
    if (!system)
        return;
    const QList<MonitorControllerPtr> controllers = m_controllers ? m_controllers() : QList<MonitorControllerPtr>();
    forgetGone(controllers);
    // Nothing to follow (no monitor, or none with a brightness): no wake-ups until one
    // comes. A move under way has ended with its monitor.
    if (std::none_of(controllers.begin(), controllers.end(), [this](const auto& c) { return followable(*c); })) {
        m_timer.reset();
        return;
    }
    const qint64 now = m_platform.clock->monotonicMs();

    for (const MonitorControllerPtr& c : controllers) {
        if (!followable(*c))
            continue;
        const quint32 id = c->monitor().displayID;
        const auto value = c->values().find(Control::Brightness);
        if (value == c->values().end())
            continue;
        const qint64 cur = value->current;
        const qint64 max = value->max;
        // No value also means the software brightness cannot be changed there; a separate
        // check would read the colour curve twice a tick.
        const auto read = system->brightness(id);
        if (!read)
            continue;
        const double sys = *read;

        if (!m_seen.contains(id)) {
            m_seen.insert(id);
            m_found.insert(id, sys);
            park(id);
            continue;
        }
        const qint64 m = max >= 1 ? max : 1;

        auto g = m_gestures.find(id);
        if (g == m_gestures.end()) {
            if (std::abs(sys - parked) <= kStill)
                continue;
            // The new move is followed at once, in this same tick.
            g = m_gestures.insert(id, Gesture{cur, sys, now});
            m_last.insert(id, parked);
        }

        Gesture gesture = *g;
        if (sys > kTop && gesture.minSeen >= kNeverDown && system->tintedAtFull(id)) {
            // A night light re-applying its tint: parking again keeps the new curve, and the
            // monitor stays where it is.
            park(id);
            m_gestures.remove(id);
            continue;
        }
        if (sys > kTop && gesture.minSeen >= kNeverDown) {
            const qint64 step = max >= 16 ? max / 16 : 1;
            c->set(Control::Brightness, double(std::min(gesture.startMonitor + step, m)), true);
            park(id);
            m_gestures.remove(id);
            continue;
        }

        gesture.minSeen = std::min(gesture.minSeen, sys);
        const double n = std::round(double(m) * (sys - parked)); // halves away from zero
        const qint64 target = std::clamp(gesture.startMonitor + qint64(n), qint64(0), m);
        const double prev = m_last.value(id, parked);
        if (std::abs(sys - prev) > kStill)
            gesture.lastMoveMs = now;
        if (cur != target)
            c->set(Control::Brightness, double(target), true);
        if (now - gesture.lastMoveMs > settleMs) {
            park(id);
            m_gestures.remove(id);
        } else {
            m_gestures.insert(id, gesture);
        }
        m_last.insert(id, sys);
    }
}

} // namespace kov
