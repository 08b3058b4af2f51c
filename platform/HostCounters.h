#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kov {

// The host's own counters: processor time, memory, power sources, the startup volume and
// network traffic. Each query reads the system once and returns what it found, or nothing
// when the system could not be asked; it never keeps state between calls.
class HostCounters {
public:
    // Time each processor has spent in each state since boot, in ticks of the system's unit.
    struct ProcessorTicks {
        quint64 user = 0;
        quint64 sys = 0;
        quint64 idle = 0;
        quint64 nice = 0;
    };

    struct Memory {
        // Bytes of physical memory.
        quint64 physical = 0;
        // Bytes that programs could still be given without swapping (free memory and caches
        // the system can drop); physical − available is what is in use.
        quint64 available = 0;
        // Bytes the system holds compressed in memory (0 when it compresses nothing).
        quint64 compressed = 0;
        // Bytes of swap in use; nothing when swap could not be read.
        std::optional<quint64> swapUsed;
    };

    // One source of power, in the terms of the system's power-source list.
    struct PowerSource {
        // A battery that powers this computer (not one of a mouse or a keyboard).
        bool internalBattery = false;
        std::optional<qint64> currentCapacity;
        std::optional<qint64> maxCapacity;
        bool charging = false;
        // The computer runs on an outside supply.
        bool onAC = false;
        // The system's estimates in minutes; −1 or nothing while it has none.
        std::optional<qint64> minutesToFull;
        std::optional<qint64> minutesToEmpty;
    };

    struct Volume {
        // Bytes an ordinary program may still write; nothing when not known.
        std::optional<qint64> available;
        std::optional<quint64> total;
    };

    // Bytes through one interface since it came up.
    struct InterfaceBytes {
        QString name;
        quint64 received = 0;
        quint64 sent = 0;
    };

    virtual ~HostCounters() = default;

    virtual std::optional<std::vector<ProcessorTicks>> processors() = 0;
    virtual std::optional<Memory> memory() = 0;
    virtual std::optional<std::vector<PowerSource>> powerSources() = 0;
    virtual std::optional<Volume> startupVolume() = 0;
    // Only interfaces that reach a network through hardware of their own: never the
    // loopback, bridges or virtual ones, which carry the same bytes a second time.
    virtual std::optional<std::vector<InterfaceBytes>> networkInterfaces() = 0;
};

} // namespace kov
