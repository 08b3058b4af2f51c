#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <set>

namespace kov {

// The statistics, in the order every list and loop over them follows.
enum class StatKind { Cpu, Memory, Battery, Disk, Network };

namespace StatKinds {
constexpr std::array<StatKind, 5> all{StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Disk,
                                      StatKind::Network};
// "cpu", "memory", "battery", "disk", "network".
QString rawValue(StatKind kind);
// Exact and case-sensitive.
std::optional<StatKind> fromRawValue(const QString& text);
} // namespace StatKinds

using StatKindSet = std::set<StatKind>;

// One sample of the host.
struct StatsSnapshot {
    // Shares of all processors' time, 0 to 1: busy, the user's (with nice), the system's.
    double cpu = 0;
    double cpuUser = 0;
    double cpuSystem = 0;
    quint64 memUsed = 0;
    quint64 memTotal = 0;
    // Held compressed in memory.
    quint64 memCompressed = 0;
    quint64 swapUsed = 0;
    // The internal battery's charge in percent; none without one.
    std::optional<int> battery;
    bool charging = false;
    bool onAC = false;
    // Minutes to empty (discharging) or to full (charging); none without an estimate.
    std::optional<int> timeRemaining;
    // The startup volume: bytes an ordinary program may still write, and its size.
    quint64 diskFree = 0;
    quint64 diskTotal = 0;
    // Bytes a second through the counted interfaces, and the sums of their counters.
    double netIn = 0;
    double netOut = 0;
    quint64 netInTotal = 0;
    quint64 netOutTotal = 0;

    bool operator==(const StatsSnapshot&) const = default;
};

} // namespace kov
