#pragma once

#include "app/monitors/StartupServices.h"
#include "app/monitors/model/Control.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kov {

class BackendFactory;
class Clock;
class SettingsStore;

// The second way a monitor gets its input: a network monitor that is not connected is
// switched over the network as soon as a USB hub it was seen with is attached again
// (the hub usually sits in the monitor or its dock, so the monitor is about to be used).
class UsbHubTrigger final : public UsbHubTriggerService {
public:
    UsbHubTrigger(SettingsStore& store, std::shared_ptr<BackendFactory> factory, Clock& clock);

    // Goes through the stored monitors one at a time, never in parallel; failures of a
    // monitor are ignored and the next one is handled.
    QCoro::Task<> hubsAttached(const QSet<QString>& newHubs, DisplayManager& manager) override;

    // The input to switch to: the preferred one when the monitor lists it, else the
    // first USB-C input; none when neither is there.
    static std::optional<InputOption> target(const QList<InputOption>& inputs,
                                             const std::optional<QString>& preferredId);

private:
    QCoro::Task<> switchMonitor(MonitorSettings settings);

    SettingsStore& m_store;
    std::shared_ptr<BackendFactory> m_factory;
    Clock& m_clock;
};

} // namespace kov
