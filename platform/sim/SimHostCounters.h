#pragma once

#include "platform/sim/Internal.h"

#include "platform/HostCounters.h"

#include <QJsonObject>

namespace kov {

class Clock;

// The host of the simulated desktop: counters that run on with the platform's clock at the
// load and rates the scenario's "host" gives, each member optional:
//   {"processors": n (4), "cpu": busy share 0…1 (0.37), "cpuUser": share of it that is the
//    user's (0.7), "memory": {"total": bytes (16 GiB), "used": bytes (9 GiB),
//    "compressed": bytes (0), "swap": bytes (0)},
//    "battery": {"percent": 0…100 (76), "charging": bool, "onAC": bool, "minutes": n} or
//    false (no battery), "disk": {"total": bytes (500 GB), "free": bytes (180 GB)},
//    "network": {"in": bytes a second (120000), "out": bytes a second (18000)}}
class SimHostCounters final : public HostCounters {
public:
    SimHostCounters(Clock& clock, const QJsonObject& host = {});

    std::optional<std::vector<ProcessorTicks>> processors() override;
    std::optional<Memory> memory() override;
    std::optional<std::vector<PowerSource>> powerSources() override;
    std::optional<Volume> startupVolume() override;
    std::optional<std::vector<InterfaceBytes>> networkInterfaces() override;

    // Changes what the host reports from now on (members as in the scenario).
    void set(const QJsonObject& host);
    // How many times each query was asked (tests and benchmarks).
    int queries() const { return m_queries; }

private:
    Clock& m_clock;
    QJsonObject m_host;
    int m_queries = 0;
};

} // namespace kov
