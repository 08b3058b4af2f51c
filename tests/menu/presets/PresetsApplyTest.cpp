#include "PresetsRig.h"

#include "app/core/Localization.h"

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

using Writes = std::vector<std::string>;

namespace {

const ControlValues levels{{Control::Brightness, {50, 100}}, {Control::Contrast, {50, 100}}, {Control::Volume, {20, 100}}};

} // namespace

// Three monitors, the second of which takes no write and no input switch: the others are
// still set, and the failure shows on that monitor's own status line, nowhere else.
TEST(PresetsApply, EveryConnectedMonitorIsSetAndAFailureStaysWithItsMonitor)
{
    PresetsRig rig;
    auto a = rig.connect("A", levels, QStringLiteral("0x0F"));
    auto b = rig.connect("B", levels, QStringLiteral("0x0F"), [](FakeBackend& f) {
        f.failSets = 100;
        f.failSwitch = true;
    });
    auto c = rig.connect("C", levels); // its current input is not known
    Presets& presets = rig.start();
    presets.setSyncBrightness(true);
    QStringList statusOfB;
    QObject::connect(b.controller.get(), &MonitorController::statusChanged, [&] {
        if (statusOfB.isEmpty() || statusOfB.last() != b.controller->status())
            statusOfB << b.controller->status();
    });

    const Preset preset = makePreset("Evening", {{"A", entry(10, 20, 30, QStringLiteral("0x0F"))},
                                                 {"B", entry(70, std::nullopt, std::nullopt, QStringLiteral("0x11"))},
                                                 {"C", entry(std::nullopt, std::nullopt, 5, QStringLiteral("0x12"))},
                                                 {"away", entry(1, 1, 1, QStringLiteral("0x01"))}});
    presets.apply(preset);
    rig.clock.runPending();

    // In the order brightness, contrast, volume; A is on the stored input already.
    EXPECT_EQ(a.writes(), (Writes{"set brightness 10", "set contrast 20", "set volume 30"}));
    EXPECT_EQ(b.writes(), (Writes{"set brightness 70", "switch 0x11"}));
    // With no current input known the switch is made.
    EXPECT_EQ(c.writes(), (Writes{"set volume 5", "switch 0x12"}));
    EXPECT_EQ(c.controller->currentInput(), "0x12");

    EXPECT_EQ(a.controller->status(), "");
    EXPECT_EQ(c.controller->status(), "");
    EXPECT_EQ(statusOfB, (QStringList{L10n::format(L10n::text("Write error: %@"), {"set failed"}),
                                      L10n::format(L10n::text("Input switch failed: %@"), {"switch failed"})}));
    EXPECT_EQ(b.controller->currentInput(), "0x0F");
    // Applied without propagation: brightness sync, though on, moved nothing else.
    EXPECT_EQ(a.brightness(), 10);
    EXPECT_EQ(c.brightness(), 50);
    // The store itself is not changed by applying.
    EXPECT_TRUE(presets.presets().isEmpty());
}

TEST(PresetsApply, ValuesGoAsStoredAndMissingMonitorsChangeNothing)
{
    PresetsRig rig;
    auto a = rig.connect("A", {{Control::Brightness, {50, 100}}});
    Presets& presets = rig.start();

    presets.apply(makePreset("elsewhere", {{"B", entry(1, 2, 3, QStringLiteral("0x11"))}}));
    EXPECT_TRUE(a.writes().empty());

    // Beyond the maximum and a control the monitor does not report: the controller's business.
    presets.apply(makePreset("loud", {{"A", entry(250, std::nullopt, 40)}}));
    EXPECT_EQ(a.writes(), (Writes{"set brightness 250", "set volume 40"}));
}
