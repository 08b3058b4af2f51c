/*
 * Works out host readings on demand from the scenario's JSON object and the clock. Processor and
 * network totals are the elapsed time multiplied by a rate, so nothing is accumulated between
 * calls; memory, battery and disk come straight from the object. Missing members take defaults
 * through member(), and set() replaces the whole object, so members it leaves out return to their
 * defaults. One query counter is shared by the five queries.
 */
#include "platform/sim/SimHostCounters.h"

#include "platform/Clock.h"

#include <QJsonValue>

#include <algorithm>

namespace kov {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// A member of the wrong type, such as a number written as text, counts as missing.
double member(const QJsonObject& o, const char* name, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isDouble() ? v.toDouble() : fallback;
}

QJsonObject object(const QJsonObject& o, const char* name) { return o.value(QLatin1String(name)).toObject(); }

} // namespace

SimHostCounters::SimHostCounters(Clock& clock, const QJsonObject& host)
    : m_clock(clock)
    , m_host(host)
{
}

void SimHostCounters::set(const QJsonObject& host) { m_host = host; }

std::optional<std::vector<HostCounters::ProcessorTicks>> SimHostCounters::processors()
{
    ++m_queries;
    // A hundred ticks a second per processor, split at the scenario's load.
    const int count = std::max(1, int(member(m_host, "processors", 4)));
    const double busy = std::clamp(member(m_host, "cpu", 0.37), 0.0, 1.0);
    const double userShare = std::clamp(member(m_host, "cpuUser", 0.7), 0.0, 1.0);
    // One tick is 10 ms. After 10 seconds at the defaults, 1000 ticks split into 259 user, 111
    // system and 630 idle. Each part is cut to a whole number, so their sum can fall slightly
    // short.
    const double ticks = double(m_clock.monotonicMs()) / 10.0;
    std::vector<ProcessorTicks> list(static_cast<size_t>(count));
    for (auto& t : list) {
        t.user = quint64(ticks * busy * userShare);
        t.sys = quint64(ticks * busy * (1.0 - userShare));
        t.idle = quint64(ticks * (1.0 - busy));
    }
    return list;
}

std::optional<HostCounters::Memory> SimHostCounters::memory()
{
    ++m_queries;
    const QJsonObject m = object(m_host, "memory");
    Memory memory;
    memory.physical = quint64(member(m, "total", 16 * kGiB));
    // Used memory is capped at the total because the unsigned subtraction would wrap. With the
    // defaults, 16 GiB less 9 GiB leaves 7 GiB.
    memory.available = memory.physical - std::min(memory.physical, quint64(member(m, "used", 9 * kGiB)));
    memory.compressed = quint64(member(m, "compressed", 0));
    memory.swapUsed = quint64(member(m, "swap", 0));
    return memory;
}

std::optional<std::vector<HostCounters::PowerSource>> SimHostCounters::powerSources()
{
    ++m_queries;
    std::vector<PowerSource> sources;
    const QJsonValue battery = m_host.value(QLatin1String("battery"));
    // No battery is an empty list, not an empty optional. Any value other than false, even a
    // missing one, gives a battery.
    if (battery.isBool() && !battery.toBool())
        return sources;
    const QJsonObject b = battery.toObject();
    PowerSource s;
    s.internalBattery = true;
    s.currentCapacity = qint64(member(b, "percent", 76));
    s.maxCapacity = 100;
    s.charging = b.value(QLatin1String("charging")).toBool(false);
    // A charging battery is on AC unless the scenario says otherwise.
    s.onAC = b.value(QLatin1String("onAC")).toBool(s.charging);
    const qint64 minutes = qint64(member(b, "minutes", 254));
    (s.charging ? s.minutesToFull : s.minutesToEmpty) = minutes;
    sources.push_back(s);
    return sources;
}

std::optional<HostCounters::Volume> SimHostCounters::startupVolume()
{
    ++m_queries;
    const QJsonObject d = object(m_host, "disk");
    Volume v;
    v.total = quint64(member(d, "total", 500e9));
    v.available = qint64(member(d, "free", 180e9));
    return v;
}

std::optional<std::vector<HostCounters::InterfaceBytes>> SimHostCounters::networkInterfaces()
{
    ++m_queries;
    const QJsonObject n = object(m_host, "network");
    // After 10 seconds the default rates give 1200000 bytes received and 180000 sent.
    const double seconds = double(m_clock.monotonicMs()) / 1000.0;
    InterfaceBytes i;
    i.name = QStringLiteral("sim0");
    i.received = quint64(seconds * member(n, "in", 120000));
    i.sent = quint64(seconds * member(n, "out", 18000));
    return std::vector<InterfaceBytes>{i};
}

} // namespace kov
