/*
 * Answers each host query with a copy of the public field the test last assigned, so changing a
 * field between two samples changes what the next one reads.
 */
#pragma once

#include "platform/HostCounters.h"

namespace kov::test {

// Counters set by the test; a query whose answer is none fails.
class FakeHostCounters final : public HostCounters {
public:
    std::optional<std::vector<ProcessorTicks>> cpus = std::vector<ProcessorTicks>{};
    // Starts as none, so this query fails until the test sets it, while the lists start as
    // answered but empty.
    std::optional<Memory> mem;
    std::optional<std::vector<PowerSource>> power = std::vector<PowerSource>{};
    std::optional<Volume> volume;
    std::optional<std::vector<InterfaceBytes>> net = std::vector<InterfaceBytes>{};
    // Counts processors() alone.
    int asked = 0;
    // Queries of any counter.
    int reads = 0;

    std::optional<std::vector<ProcessorTicks>> processors() override { return ++reads, ++asked, cpus; }
    std::optional<Memory> memory() override { return ++reads, mem; }
    std::optional<std::vector<PowerSource>> powerSources() override { return ++reads, power; }
    std::optional<Volume> startupVolume() override { return ++reads, volume; }
    std::optional<std::vector<InterfaceBytes>> networkInterfaces() override { return ++reads, net; }
};

} // namespace kov::test
