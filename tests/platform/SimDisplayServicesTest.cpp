/*
 * Builds simulated monitors from a JSON scenario and checks what a display scan reports about
 * them. The scenario fills the display list, the services read that list, and each external
 * display becomes an entry whose bus is the same object that monitor() returns for its id. Tests
 * can therefore change or inspect a monitor directly and compare it with what a later scan yields.
 */
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kov {
namespace {

// The built-in display comes first so that a scan has to skip it rather than merely stop early.
// The external ones cover a full "ddc" block, none at all, and one with a volume of the wrong
// type.
const char* scenarioText = R"({
  "displays": [
    {"id": 5, "connector": "eDP-1", "name": "Built-in", "vendor": 3502, "model": 1, "serial": 0,
     "builtin": true},
    {"id": 1, "connector": "DP-1", "name": "LG ULTRAFINE", "vendor": 7789, "model": 23305, "serial": 7,
     "refresh": 59.95,
     "ddc": {"brightness": [70, 100], "contrast": [40, 80], "input": 144}},
    {"id": 2, "connector": "HDMI-1", "name": "DELL U2720Q", "vendor": 4268, "model": 41291, "serial": 0},
    {"id": 3, "connector": "DP-2", "name": "Quiet", "vendor": 1, "model": 2, "serial": 3,
     "ddc": {"brightness": [1, 2], "silent": true, "volume": "loud"}}
  ]
})";

// Member order matters: services is initialised from the three members above it. The constructor
// body fills displays only afterwards, so the services must pick up the list later than their own
// construction.
struct Fixture {
    SimScenario scenario{QJsonDocument::fromJson(scenarioText).object(), {}};
    SimDisplays displays;
    std::shared_ptr<VirtualSleeper> time = std::make_shared<VirtualSleeper>();
    SimDisplayServices services{&displays, scenario, time};
    Fixture() { displays.setDisplays(scenario.displays()); }
};

TEST(SimDisplayServices, OneEntryPerExternalDisplayWithItsIdentity)
{
    Fixture f;
    const auto entries = f.services.scan();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].bus, f.services.monitor(1));
    EXPECT_EQ(entries[1].bus, f.services.monitor(2));
    EXPECT_EQ(entries[2].bus, f.services.monitor(3));
    EXPECT_EQ(f.services.sleeper(), f.time);

    ASSERT_TRUE(entries[0].attributes);
    const QVariantMap product = entries[0].attributes->value(QStringLiteral("ProductAttributes")).toMap();
    EXPECT_EQ(product.value(QStringLiteral("ProductName")), QStringLiteral("LG ULTRAFINE"));
    // The three letters are packed in the vendor number, five bits each with A as 1: 7789 = 7 *
    // 1024 + 19 * 32 + 13, which gives G, S, M.
    EXPECT_EQ(product.value(QStringLiteral("ManufacturerID")), QStringLiteral("GSM"));
    EXPECT_EQ(product.value(QStringLiteral("LegacyManufacturerID")), qlonglong(7789));
    EXPECT_EQ(product.value(QStringLiteral("ProductID")), qlonglong(23305));
    EXPECT_EQ(product.value(QStringLiteral("SerialNumber")), qlonglong(7));
    // The scenario's 59.95 is rounded to a whole number; a display without a refresh rate has no
    // such key at all.
    EXPECT_EQ(entries[0].attributes->value(QStringLiteral("MaximumRefreshRate")), qlonglong(60));
    EXPECT_FALSE(entries[1].attributes->contains(QStringLiteral("MaximumRefreshRate")));

    ASSERT_TRUE(entries[0].edidUUID);
    EXPECT_NE(entries[0].edidUUID, entries[1].edidUUID);
    // The identifier differs between displays but must stay the same from one scan to the next.
    EXPECT_EQ(f.services.scan()[0].edidUUID, entries[0].edidUUID);
}

TEST(SimDisplayServices, MonitorsFollowTheScenario)
{
    Fixture f;
    f.services.scan();
    using V = SimMccsMonitor::Value;
    const auto lg = f.services.monitor(1);
    // The pair is the current value, then the maximum.
    EXPECT_EQ(lg->value(0x10), (V{70, 100}));
    EXPECT_EQ(lg->value(0x12), (V{40, 80}));
    EXPECT_EQ(lg->value(0x62), std::nullopt); // not listed: this monitor has no volume
    EXPECT_EQ(lg->value(0x60)->current, 144);
    EXPECT_FALSE(lg->faults().silent);

    const auto dell = f.services.monitor(2); // no "ddc": the model's defaults
    EXPECT_EQ(dell->value(0x10), (V{50, 100}));
    EXPECT_EQ(dell->value(0x62), (V{30, 100}));
    EXPECT_EQ(dell->value(0x60)->current, 0x0f);

    const auto quiet = f.services.monitor(3);
    EXPECT_TRUE(quiet->faults().silent);
    // The silent flag does not hide the stored values from value().
    EXPECT_EQ(quiet->value(0x10), (V{1, 2}));
    EXPECT_EQ(quiet->value(0x62), std::nullopt); // malformed value left out
}

TEST(SimDisplayServices, FollowsDisplayChangesAndKeepsMonitorState)
{
    Fixture f;
    // The monitor is available before the first scan.
    const auto lg = f.services.monitor(1);
    // 12 differs from the scenario's 70, so a monitor rebuilt by the next scan would show up.
    lg->setValue(0x10, 12, 100);
    auto displays = f.scenario.displays();
    // Only the copy loses display 2; the scenario still has it and brings it back below.
    displays.removeIf([](const DisplayInfo& d) { return d.id == 2; });
    f.displays.setDisplays(displays);
    auto entries = f.services.scan();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].bus, lg);
    EXPECT_EQ(lg->value(0x10)->current, 12);

    f.displays.setDisplays(f.scenario.displays());
    entries = f.services.scan();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[1].bus, f.services.monitor(2));
}

TEST(SimDisplayServices, BuiltInScenarioMonitorsAnswer)
{
    const SimScenario scenario = SimScenario::builtIn();
    SimDisplays displays;
    displays.setDisplays(scenario.displays());
    SimDisplayServices services(&displays, scenario, std::make_shared<VirtualSleeper>());
    EXPECT_EQ(services.scan().size(), 2);
    EXPECT_TRUE(services.monitor(1)->value(0x10));
}

} // namespace
} // namespace kov
