#pragma once

#include "app/monitors/model/Control.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>

namespace kov {

class MonitorController;

// What a controller tells or asks the rest of the app while it writes values and runs
// its connect actions. Each hook may be left empty.
struct ControllerEnvironment {
    // Brightness sync: a user changed this monitor's brightness to fraction (0…1).
    std::function<void(MonitorController&, double fraction)> brightnessChanged;
    // The system volume slider follows the monitor's volume.
    std::function<void()> volumeChanged;
    // The on-screen level indicator on the monitor with that display ID.
    std::function<void(Control, qint64 value, qint64 max, quint32 displayID)> showLevel;
    // Identifiers of the attached USB hubs.
    std::function<QStringList()> currentHubs;
    // Wall-clock time for the last-event line.
    std::function<QDateTime()> now;

    // The app's environment, filled in at start-up by the services that provide the hooks.
    static std::shared_ptr<ControllerEnvironment> standard();
};

} // namespace kov
