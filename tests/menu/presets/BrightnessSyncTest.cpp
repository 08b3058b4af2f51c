#include "PresetsRig.h"

#include "app/menu/MonitorCard.h"

#include <QSlider>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

using Writes = std::vector<std::string>;

namespace {

ControlValues brightnessOf(qint64 current, qint64 max) { return {{Control::Brightness, {current, max}}}; }

std::string setTo(qint64 v) { return "set brightness " + std::to_string(v); }

} // namespace

// Each follower takes the leader's fraction of its own maximum, rounded half away from zero,
// and nothing stops a fraction beyond the whole.
struct RangeCase {
    qint64 leaderMax;
    qint64 leaderValue;
    qint64 followerMax;
    qint64 followerGets;
};

TEST(BrightnessSync, FollowersTakeTheSameFractionOfTheirOwnRange)
{
    const RangeCase cases[] = {
        {100, 50, 255, 128}, // 127.5
        {4, 1, 10, 3},       // 2.5
        {100, 57, 10, 6},    {255, 128, 100, 50}, {3, 1, 100, 33},
        {100, 0, 80, 0},     {100, 100, 1, 1},    {100, 150, 255, 383},
    };
    for (const auto& c : cases) {
        PresetsRig rig;
        auto leader = rig.connect("L", brightnessOf(0, c.leaderMax));
        auto follower = rig.connect("F", brightnessOf(0, c.followerMax));
        rig.start().setSyncBrightness(true);
        leader.controller->set(Control::Brightness, double(c.leaderValue), true);
        EXPECT_EQ(follower.writes(), (Writes{setTo(c.followerGets)}))
            << c.leaderValue << "/" << c.leaderMax << " onto " << c.followerMax;
        EXPECT_EQ(leader.writes(), (Writes{setTo(c.leaderValue)}));
    }
}

TEST(BrightnessSync, AnyMonitorLeadsOneStepOnlyAndNothingComesBack)
{
    PresetsRig rig;
    auto a = rig.connect("A", brightnessOf(10, 100));
    auto b = rig.connect("B", brightnessOf(10, 255));
    auto noBrightness = rig.connect("C", {{Control::Volume, {5, 100}}});
    auto d = rig.connect("D", brightnessOf(1, 10));
    Presets& presets = rig.start();

    // Off: only the leader changes.
    a.controller->set(Control::Brightness, 20, true);
    EXPECT_EQ(b.writes().size() + noBrightness.writes().size() + d.writes().size(), 0u);

    presets.setSyncBrightness(true);
    a.controller->set(Control::Brightness, 50, true);
    b.controller->set(Control::Brightness, 255, true);
    rig.clock.advance(60'000);
    EXPECT_EQ(a.writes(), (Writes{setTo(20), setTo(50), setTo(100)}));
    EXPECT_EQ(b.writes(), (Writes{setTo(128), setTo(255)}));
    EXPECT_EQ(d.writes(), (Writes{setTo(5), setTo(10)}));
    // A monitor without a brightness value is skipped; the others are still set.
    EXPECT_TRUE(noBrightness.writes().empty());
    EXPECT_EQ(rig.defaults.boolean(Presets::syncKey), true);
}

// The way a user meets it: dragging one card's slider moves the other monitors' cards, whose
// sliders must not send their new positions back as changes of their own.
TEST(BrightnessSync, DraggingOneCardMovesTheOthersWithoutEcho)
{
    PresetsRig rig;
    auto a = rig.connect("A", brightnessOf(30, 100));
    auto b = rig.connect("B", brightnessOf(30, 255));
    rig.start().setSyncBrightness(true);
    MonitorCard cardA(a.controller, *rig.manager, rig.defaults, nullptr);
    MonitorCard cardB(b.controller, *rig.manager, rig.defaults, nullptr);

    for (int v = 40; v <= 45; ++v)
        cardA.slider(Control::Brightness)->setValue(v);
    EXPECT_EQ(cardB.slider(Control::Brightness)->value(), 115);

    // The connect actions read both monitors back meanwhile: the sliders move again, quietly.
    rig.clock.advance(60'000);
    EXPECT_EQ(a.writes(), (Writes{setTo(40), setTo(41), setTo(42), setTo(43), setTo(44), setTo(45)}));
    EXPECT_EQ(b.writes(), (Writes{setTo(102), setTo(105), setTo(107), setTo(110), setTo(112), setTo(115)}));
}
