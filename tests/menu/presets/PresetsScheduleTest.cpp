#include "PresetsRig.h"

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

const QTimeZone berlin("Europe/Berlin");

QDateTime berlinTime(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), berlin); }

// One monitor, a day preset (brightness 90) and a night preset (brightness 10), and a
// record of which one was applied at which local time.
struct ScheduleRig : PresetsRig {
    FakeMonitor monitor;
    Preset day = makePreset("day", {{"A", entry(90)}});
    Preset night = makePreset("night", {{"A", entry(10)}});
    std::vector<std::string> applied;

    explicit ScheduleRig(const QDateTime& startLocal, ScheduleRule rule = {true, std::nullopt, std::nullopt, 480, 1200},
                         bool interactive = true)
        : PresetsRig(startLocal, interactive)
    {
        monitor = connect("A", {{Control::Brightness, {50, 100}}});
        // Every set lands in the monitor's settings; reading the monitor back does not.
        QObject::connect(monitor.controller.get(), &MonitorController::settingsChanged, [this] {
            const qint64 b = monitor.controller->settings().brightness.value_or(-1);
            applied.push_back((b == 90 ? "day " : b == 10 ? "night " : "other ")
                              + localNow().toString("yyyy-MM-dd HH:mm").toStdString());
        });
        rule.dayPreset = rule.dayPreset.value_or(day.id);
        rule.nightPreset = rule.nightPreset.value_or(night.id);
        storePresets({day, night});
        storeSchedule(rule);
        start();
    }
};

} // namespace

struct PeriodCase {
    qint64 dayStart;
    qint64 nightStart;
    int hour;
    int minute;
    ScheduleRule::Period expected;
};

TEST(ScheduleRulePeriods, ByTheStartTimes)
{
    using P = ScheduleRule::Period;
    const PeriodCase cases[] = {
        {480, 1200, 7, 59, P::Night},  {480, 1200, 8, 0, P::Day},     {480, 1200, 19, 59, P::Day},
        {480, 1200, 20, 0, P::Night},  {480, 1200, 0, 0, P::Night},   {1320, 360, 5, 59, P::Day},
        {1320, 360, 6, 0, P::Night},   {1320, 360, 21, 59, P::Night}, {1320, 360, 22, 0, P::Day},
        {600, 600, 10, 0, P::Night},   {600, 600, 3, 0, P::Night},    {600, 600, 23, 59, P::Night},
        {-10, 5000, 0, 0, P::Day},     {2000, -1, 12, 0, P::Night},   {2000, -1, 23, 59, P::Night},
    };
    for (const auto& c : cases) {
        ScheduleRule rule;
        rule.dayStart = c.dayStart;
        rule.nightStart = c.nightStart;
        EXPECT_EQ(rule.periodAt(c.hour * 60 + c.minute), c.expected)
            << c.dayStart << "/" << c.nightStart << " at " << c.hour << ":" << c.minute;
    }
    EXPECT_EQ(ScheduleRule::slot(P::Night, QDate(2026, 3, 9)), "night-2026-03-09");
}

TEST(PresetsSchedule, DueAtStartThenSwitchesAtTheBoundaryOnce)
{
    ScheduleRig rig(berlinTime(2026, 1, 5, 19, 58));
    // Construction applies nothing; start-up's first look does.
    EXPECT_TRUE(rig.applied.empty());
    rig.clock.runPending();
    EXPECT_EQ(rig.applied, (std::vector<std::string>{"day 2026-01-05 19:58"}));

    rig.clock.advance(60'000);
    EXPECT_EQ(rig.applied.size(), 1u);
    rig.clock.advance(60'000);
    EXPECT_EQ(rig.applied.back(), "night 2026-01-05 20:00");
    // The rest of the evening leaves the user's own changes alone...
    rig.monitor.controller->set(Control::Brightness, 33, false);
    rig.clock.advance(3 * 3600'000);
    EXPECT_EQ(rig.monitor.brightness(), 33);
    // ...until the date in the period changes at midnight.
    rig.clock.advance(60 * 60'000);
    EXPECT_EQ(rig.applied.back(), "night 2026-01-06 00:00");
    EXPECT_EQ(rig.monitor.writes(),
              (std::vector<std::string>{"set brightness 90", "set brightness 10", "set brightness 33", "set brightness 10"}));
}

TEST(PresetsSchedule, BoundaryCrossedInSleepIsCaughtOnWake)
{
    ScheduleRig rig(berlinTime(2026, 1, 5, 19, 0));
    rig.clock.runPending();
    ASSERT_EQ(rig.applied, (std::vector<std::string>{"day 2026-01-05 19:00"}));

    rig.clock.advance(30'000);
    rig.sleepFor(2 * 3600'000);
    rig.displays.simulateWake();
    rig.clock.runPending(); // no timer has fired since
    EXPECT_EQ(rig.applied, (std::vector<std::string>{"day 2026-01-05 19:00", "night 2026-01-05 21:00"}));
    rig.clock.advance(10 * 60'000);
    EXPECT_EQ(rig.applied.size(), 2u);
}

TEST(PresetsSchedule, ZoneChangeIsLookedAtOnce)
{
    ScheduleRig rig(berlinTime(2026, 1, 5, 19, 30));
    rig.clock.runPending();
    rig.zone.setZone(QTimeZone("Asia/Tokyo")); // 03:30 there, the next day
    EXPECT_EQ(rig.applied, (std::vector<std::string>{"day 2026-01-05 19:30", "night 2026-01-06 03:30"}));
    EXPECT_EQ(rig.presets->lastScheduledSlot(), "night-2026-01-06");
}

// Days of 23 and 25 hours: the switch comes at the local time, not after a fixed span.
struct DaylightCase {
    const char* name;
    QDateTime start;
    qint64 dayStart;
    std::vector<std::string> applied; // over the next 20 hours
    friend void PrintTo(const DaylightCase& c, std::ostream* os) { *os << c.name; }
};

class PresetsDaylightSaving : public ::testing::TestWithParam<DaylightCase> {};

TEST_P(PresetsDaylightSaving, SwitchesAtLocalTime)
{
    const auto& c = GetParam();
    ScheduleRig rig(c.start, {true, std::nullopt, std::nullopt, c.dayStart, 1200});
    rig.clock.runPending();
    rig.clock.advance(20 * 3600'000);
    EXPECT_EQ(rig.applied, c.applied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetsDaylightSaving,
    ::testing::Values(
        DaylightCase{"springForward", berlinTime(2026, 3, 29, 1, 0), 480,
                     {"night 2026-03-29 01:00", "day 2026-03-29 08:00", "night 2026-03-29 20:00"}},
        // Day begins at 02:30, a time this date does not have: it comes with 03:00.
        DaylightCase{"startInTheSkippedHour", berlinTime(2026, 3, 29, 1, 0), 150,
                     {"night 2026-03-29 01:00", "day 2026-03-29 03:00", "night 2026-03-29 20:00"}},
        DaylightCase{"fallBack", berlinTime(2026, 10, 25, 1, 0), 480,
                     {"night 2026-10-25 01:00", "day 2026-10-25 08:00", "night 2026-10-25 20:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PresetsSchedule, EveryChangeOfTheRuleLooksAgainAtOnce)
{
    ScheduleRig rig(berlinTime(2026, 1, 5, 12, 0), {false, std::nullopt, std::nullopt, 480, 1200});
    Presets& presets = *rig.presets;
    rig.clock.runPending();
    rig.clock.advance(3600'000);
    // Off: nothing is applied and nothing looks at the clock.
    EXPECT_TRUE(rig.applied.empty());
    EXPECT_FALSE(presets.ticking());
    presets.tick();
    EXPECT_TRUE(rig.applied.empty());

    ScheduleRule rule = presets.schedule();
    rule.enabled = true;
    presets.setSchedule(rule); // on during the day: the day preset at once
    EXPECT_EQ(rig.applied.size(), 1u);
    EXPECT_TRUE(presets.ticking());

    rule.nightPreset.reset();
    presets.setSchedule(rule); // another night preset: the day preset again, at once
    EXPECT_EQ(rig.applied.size(), 2u);

    // The same period twice: the second look applies nothing, whatever the user did between.
    rig.monitor.controller->set(Control::Brightness, 33, false);
    presets.tick();
    EXPECT_EQ(rig.monitor.brightness(), 33);

    // No day preset: the period is recorded and nothing applied; choosing one applies it.
    rule.dayPreset.reset();
    presets.setSchedule(rule);
    EXPECT_EQ(presets.lastScheduledSlot(), "day-2026-01-05");
    EXPECT_EQ(rig.monitor.brightness(), 33);
    rule.dayPreset = rig.day.id;
    presets.setSchedule(rule);
    EXPECT_EQ(rig.monitor.brightness(), 90);

    // A preset id the list does not have: recorded, nothing applied, not tried again.
    rule.dayPreset = QUuid::createUuid();
    rig.monitor.controller->set(Control::Brightness, 33, false);
    presets.setSchedule(rule);
    EXPECT_EQ(presets.lastScheduledSlot(), "day-2026-01-05");
    EXPECT_EQ(rig.monitor.brightness(), 33);

    // Off again: the periodic look stops.
    rule.enabled = false;
    presets.setSchedule(rule);
    EXPECT_FALSE(presets.ticking());
    EXPECT_EQ(rig.clock.pendingCount(), 0);
}
