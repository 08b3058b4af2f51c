#pragma once

#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/ControllerEnvironment.h"
#include "app/monitors/model/Monitor.h"
#include "app/monitors/StartupServices.h"
#include "platform/Displays.h"

#include <QList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kov {

class SettingsStore;

// Decides which displays are monitors, pairs each with its DDC channel, gives it its
// monitor key and keeps one controller per key across reloads.
class MonitorList final : public MonitorListService {
public:
    using Scan = std::function<QList<AVServiceEntry>()>;
    // The desktop's own name for a display, used when its EDID has no product name.
    using ScreenName = std::function<QString(const DisplayInfo&)>;

    MonitorList(Displays& displays, Scan scan, SettingsStore& store, std::shared_ptr<BackendFactory> factory,
                ScreenName screenName = {}, std::shared_ptr<ControllerEnvironment> environment = nullptr);

    void reload(DisplayManager& manager) override;

    // The monitors online now, paired, keyed and sorted (main first, then display ID).
    QList<Monitor> currentMonitors() const;
    static Monitor makeMonitor(const DisplayInfo& display, const AVServiceEntry* entry, const QString& screenName);
    // The name of the Qt screen on that connector, for the fallback above.

private:
    Displays& m_displays;
    Scan m_scan;
    SettingsStore& m_store;
    std::shared_ptr<BackendFactory> m_factory;
    ScreenName m_screenName;
    std::shared_ptr<ControllerEnvironment> m_environment;
};

} // namespace kov
