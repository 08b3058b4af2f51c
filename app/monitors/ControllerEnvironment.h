#pragma once

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>

namespace kov {

// What a controller asks of the rest of the app while it runs its connect actions; the
// application's assembly fills it in. What a controller tells others goes out as its
// signals instead. An empty query counts as "none" (no hubs; the system clock).
struct ControllerEnvironment {
    // Identifiers of the attached USB hubs.
    std::function<QStringList()> currentHubs;
    // Wall-clock time for the last-event line.
    std::function<QDateTime()> now;
    // Whether this computer drives a display over USB-C: only then may the connect actions
    // guess that a monitor's USB-C input shows it. Empty: no guess.
    std::function<bool()> usbCDisplay;
};

} // namespace kov
