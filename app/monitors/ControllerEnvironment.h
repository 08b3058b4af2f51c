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
};

} // namespace kov
