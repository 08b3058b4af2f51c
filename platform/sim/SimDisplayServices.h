#pragma once

#include "platform/sim/Internal.h"

#include "platform/DisplayServices.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QHash>
#include <QJsonObject>

namespace kov {

class Displays;
struct SimScenario;

// DDC/CI ports of the simulated desktop: one simulated monitor per online display that is
// not built in, identified from the display list and the scenario. A display object of
// the scenario may describe its monitor under "ddc":
//   {"brightness": [current, max], "contrast": [...], "volume": [...], "input": code,
//    "silent": true}
// With "ddc" the monitor knows exactly the values given there; without it, it has the
// model's defaults. A monitor keeps its state across scans, as a real one would.
class SimDisplayServices final : public DisplayServices {
public:
    SimDisplayServices(const Displays* displays, const SimScenario& scenario,
                       std::shared_ptr<Sleeper> sleeper = std::make_shared<SystemSleeper>());

    QList<DisplayServiceEntry> scan() override;
    std::shared_ptr<Sleeper> sleeper() const override { return m_sleeper; }

    // The simulated monitor of a display (made on first use), for demos and tests.
    std::shared_ptr<SimMccsMonitor> monitor(quint32 displayId);

    // Sets a monitor up from a scenario "ddc" object.
    static void configure(SimMccsMonitor& monitor, const QJsonObject& ddc);

private:
    const Displays* m_displays;
    QHash<quint32, QJsonObject> m_scenario; // display objects by id
    std::shared_ptr<Sleeper> m_sleeper;
    QHash<quint32, std::shared_ptr<SimMccsMonitor>> m_monitors;
};

} // namespace kov
