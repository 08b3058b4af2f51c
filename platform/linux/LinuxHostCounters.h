#pragma once

#include "platform/linux/Internal.h"

#include "platform/HostCounters.h"

#include <QString>

namespace kov {

// The host's counters from the kernel's files: processor time from /proc/stat, memory from
// /proc/meminfo, batteries from /sys/class/power_supply, network bytes from /proc/net/dev
// (only interfaces with a device behind them in /sys/class/net), and the startup volume
// from statvfs. Every place is a root of its own, so tests point them at fixture trees.
class LinuxHostCounters final : public HostCounters {
public:
    struct Roots {
        QString proc = QStringLiteral("/proc");
        QString sys = QStringLiteral("/sys");
        // The file system whose capacity is the startup volume's.
        QString volume = QStringLiteral("/");
    };

    LinuxHostCounters() : LinuxHostCounters(Roots{}) {}
    explicit LinuxHostCounters(Roots roots);

    std::optional<std::vector<ProcessorTicks>> processors() override;
    std::optional<Memory> memory() override;
    std::optional<std::vector<PowerSource>> powerSources() override;
    std::optional<Volume> startupVolume() override;
    std::optional<std::vector<InterfaceBytes>> networkInterfaces() override;

    const Roots& roots() const { return m_roots; }

private:
    Roots m_roots;
};

} // namespace kov
