#pragma once

#include "platform/HostCounters.h"

namespace kov::test {

// Counters set by the test; a query whose answer is none fails.
class FakeHostCounters final : public HostCounters {
public:
    std::optional<std::vector<ProcessorTicks>> cpus = std::vector<ProcessorTicks>{};
    std::optional<Memory> mem;
    std::optional<std::vector<PowerSource>> power = std::vector<PowerSource>{};
    std::optional<Volume> volume;
    std::optional<std::vector<InterfaceBytes>> net = std::vector<InterfaceBytes>{};
    int asked = 0;

    std::optional<std::vector<ProcessorTicks>> processors() override { return ++asked, cpus; }
    std::optional<Memory> memory() override { return mem; }
    std::optional<std::vector<PowerSource>> powerSources() override { return power; }
    std::optional<Volume> startupVolume() override { return volume; }
    std::optional<std::vector<InterfaceBytes>> networkInterfaces() override { return net; }
};

} // namespace kov::test
