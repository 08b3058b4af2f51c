#pragma once

#include "platform/I2cBus.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kov {

// One external display port with a DDC/CI bus, and the identity of the monitor on it.
struct DisplayServiceEntry {
    std::shared_ptr<I2cBus> bus;
    // The port's whole name ("card1-DP-1"), as DisplayInfo::connector gives it; empty
    // where ports have no such name.
    QString connector;
    // Stable for one monitor's EDID; none when the monitor gave no usable EDID.
    std::optional<QString> edidUUID;
    // The monitor's identity and capabilities from its EDID:
    //   "ProductAttributes": {"ProductName" (text), "ManufacturerID" (three letters),
    //                         "YearOfManufacture", "WeekOfManufacture",
    //                         "LegacyManufacturerID" (the vendor number the displays list
    //                         reports), "ProductID", "SerialNumber"},
    //   "MaximumRefreshRate", "SupportsPQEOTF" (0 or 1).
    // Numbers are qlonglong; a member the EDID does not give is left out.
    std::optional<QVariantMap> attributes;
};

// Finds the display ports of the external monitors and their DDC/CI buses.
class DisplayServices {
public:
    virtual ~DisplayServices() = default;

    // Every connected external port that has a bus, in a stable order; built-in panels are
    // left out. Quick enough for the main thread.
    virtual QList<DisplayServiceEntry> scan() = 0;
    // The pauses that go with these buses (real time, or a counted time in tests).
    virtual std::shared_ptr<Sleeper> sleeper() const = 0;
    // Why no port can be found at all; empty when the scan could look.
    virtual QString problem() const { return {}; }
};

} // namespace kov
