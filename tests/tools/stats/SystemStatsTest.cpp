/*
 * Drives the statistics model through a fake host, an in-memory settings store and a clock that
 * moves only when told, so sampling is exact and needs no waiting. A test sets the fake's
 * counters, shows a statistic or advances the clock, and then reads the snapshot, the history, or
 * the looks that recording items wrote into a shared record. Values that depend on a difference,
 * such as load and network rates, need one sample as a baseline before the counters are changed.
 * The later tests on texts skip sampling and write into the model's snapshot directly.
 */
#include "app/tools/stats/SystemStats.h"
#include "platform/Defaults.h"
#include "tools/stats/FakeHostCounters.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kov {
namespace {

using test::FakeHostCounters;
using Mode = SystemStats::ValueMode;

// A stand-in for the menu bar that keeps what each item was last told to show.
struct RecordedItems {
    // An item's destructor erases its entry, so the size of this map counts the living items that
    // have been drawn at least once.
    std::map<StatKind, StatItemLook> looks;
    // Creation order, never shortened: a kind switched off and on again appears twice.
    std::vector<StatKind> made;
    int resized = 0;
};

// Writes into a record that it shares with the rig, because the model owns the items and destroys
// them while the test still needs to see what happened.
class RecordingItem final : public StatItem {
public:
    RecordingItem(StatKind kind, std::shared_ptr<RecordedItems> record) : m_kind(kind), m_record(std::move(record)) {}
    // Erases by kind, not by item. If a replacement of the same kind were drawn before the old
    // item was destroyed, this would remove the new item's look.
    ~RecordingItem() override { m_record->looks.erase(m_kind); }
    void show(const StatItemLook& look) override { m_record->looks[m_kind] = look; }
    void detailResized() override { ++m_record->resized; }

private:
    StatKind m_kind;
    std::shared_ptr<RecordedItems> m_record;
};

// Everything one model needs. The model works on the rig's own defaults, clock and host, so it is
// declared last and destroyed first, while they still exist.
struct StatsRig {
    MemoryDefaults defaults;
    VirtualClock clock;
    FakeHostCounters host;
    std::shared_ptr<RecordedItems> items = std::make_shared<RecordedItems>();
    std::unique_ptr<SystemStats> stats;

    // Kept apart from the rig's construction so that a test can store settings before the model
    // exists. A second call would destroy the first model and leave references to it dangling.
    SystemStats& make()
    {
        stats = std::make_unique<SystemStats>(defaults, clock, host);
        // The factory holds its own share of the record, so items can write to it for as long as
        // the model lives. It is set before any sync, since that is when items are made.
        stats->setItemFactory([record = items](StatKind kind) {
            record->made.push_back(kind);
            return std::make_unique<RecordingItem>(kind, record);
        });
        return *stats;
    }
};

// Counts are running totals, not loads: a load comes only from the difference between two of
// these. Mind the order, idle is third and nice comes last.
HostCounters::ProcessorTicks ticks(quint64 user, quint64 sys, quint64 idle, quint64 nice = 0)
{
    return {user, sys, idle, nice};
}

// An absent capacity or estimate stands for a value the system did not report, which is different
// from a reported 0. External power simply follows the charging flag here.
HostCounters::PowerSource battery(std::optional<qint64> current, std::optional<qint64> max, bool charging = false,
                                  std::optional<qint64> toEmpty = std::nullopt, std::optional<qint64> toFull = std::nullopt)
{
    HostCounters::PowerSource s;
    s.internalBattery = true;
    s.currentCapacity = current;
    s.maxCapacity = max;
    s.charging = charging;
    s.onAC = charging;
    s.minutesToEmpty = toEmpty;
    s.minutesToFull = toFull;
    return s;
}

} // namespace

// ---- settings ----------------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    // Raw JSON rather than typed values, so that a case can store the wrong type under a key.
    std::map<QString, QJsonValue> stored;
    StatKindSet shown;
    Mode memory;
    Mode disk;
    bool icons;
    // Makes a failing case print its name; without it the test library would dump the bytes of the
    // struct.
    friend void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }
};

class StatsSettingsReading : public ::testing::TestWithParam<SettingsCase> {};

// Values go into the store before the model is made, and the getters must answer from them without
// a sync().
TEST_P(StatsSettingsReading, StoredValuesOrTheDefaults)
{
    StatsRig rig;
    for (const auto& [key, value] : GetParam().stored)
        rig.defaults.setValue(key, value);
    SystemStats& s = rig.make();
    EXPECT_EQ(s.shown(), GetParam().shown);
    EXPECT_EQ(s.memoryMode(), GetParam().memory);
    EXPECT_EQ(s.diskMode(), GetParam().disk);
    EXPECT_EQ(s.showIcons(), GetParam().icons);
    // Reading starts nothing and makes no item.
    EXPECT_FALSE(s.sampling());
    EXPECT_TRUE(rig.items->made.empty());
}

// The expected values after the stored ones are shown, memory, disk and icons. An unknown string
// in the list is dropped alone, but an element that is not a string voids the whole list: {"cpu",
// 3} shows nothing, not the processor. A mode that is not matched exactly falls back to its own
// default, so "FREE" gives UsedPercent for memory while "used" gives Free for the disk.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsSettingsReading,
    ::testing::Values(
        SettingsCase{"nothingStored", {}, {}, Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"unknownKindDropped",
                     {{"stats.shown", QJsonArray{"cpu", "disk", "gpu"}}},
                     {StatKind::Cpu, StatKind::Disk},
                     Mode::UsedPercent,
                     Mode::Free,
                     true},
        SettingsCase{"kindsAreCaseSensitive", {{"stats.shown", QJsonArray{"CPU", "network"}}}, {StatKind::Network},
                     Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"shownNotAList", {{"stats.shown", "cpu"}}, {}, Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"shownListWithANumber", {{"stats.shown", QJsonArray{"cpu", 3}}}, {}, Mode::UsedPercent,
                     Mode::Free, true},
        SettingsCase{"memoryModeUpperCase", {{"stats.memoryMode", "FREE"}}, {}, Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"memoryModeFree", {{"stats.memoryMode", "free"}}, {}, Mode::Free, Mode::Free, true},
        SettingsCase{"diskModeUsed", {{"stats.diskMode", "usedPercent"}}, {}, Mode::UsedPercent, Mode::UsedPercent,
                     true},
        SettingsCase{"diskModeOther", {{"stats.diskMode", "used"}}, {}, Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"iconsAsText", {{"stats.icons", "no"}}, {}, Mode::UsedPercent, Mode::Free, true},
        SettingsCase{"iconsOff", {{"stats.icons", false}}, {}, Mode::UsedPercent, Mode::Free, false}));

TEST(StatsSettingsWriting, EveryChangeIsSavedThenApplied)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    QSignalSpy changed(&s, &SystemStats::changed);

    // Given in one order and saved in another: the stored list follows the order of the kinds, so
    // equal sets are always written alike.
    s.setShown({StatKind::Network, StatKind::Cpu});
    EXPECT_EQ(rig.defaults.stringList("stats.shown"), QStringList({"cpu", "network"}));
    EXPECT_TRUE(s.sampling());
    EXPECT_EQ(rig.items->looks.size(), 2u);

    s.setMemoryMode(Mode::Free);
    s.setDiskMode(Mode::UsedPercent);
    s.setShowIcons(false);
    EXPECT_EQ(rig.defaults.string("stats.memoryMode"), QString("free"));
    EXPECT_EQ(rig.defaults.string("stats.diskMode"), QString("usedPercent"));
    EXPECT_EQ(rig.defaults.boolean("stats.icons"), false);
    // The items were drawn again: icons off leaves the cpu item without its symbol.
    EXPECT_FALSE(rig.items->looks.at(StatKind::Cpu).symbol);

    // The same value again is still written (and applied).
    rig.defaults.remove("stats.icons");
    // The key was removed first, so finding it again proves that the setter wrote it instead of
    // returning early on an equal value.
    s.setShowIcons(false);
    EXPECT_EQ(rig.defaults.boolean("stats.icons"), false);
    // Five setter calls were made: one for the kinds, two for the modes and two for the icons.
    // More signals are allowed, since applying a change may report as well.
    EXPECT_GE(changed.count(), 5);

    // A fresh model reads back what was saved.
    SystemStats again(rig.defaults, rig.clock, rig.host);
    // This second model has no item factory and is never synced; only its settings are read.
    EXPECT_EQ(again.shown(), StatKindSet({StatKind::Cpu, StatKind::Network}));
    EXPECT_EQ(again.memoryMode(), Mode::Free);
    EXPECT_EQ(again.diskMode(), Mode::UsedPercent);
    EXPECT_FALSE(again.showIcons());
}

// ---- the sampler -------------------------------------------------------------------------

TEST(StatsSampler, SamplesOnlyWhileAStatisticIsShown)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    s.sync();
    // Time for five intervals of 2000 ms, had a timer been running.
    rig.clock.advance(10000);
    EXPECT_EQ(rig.host.asked, 0);
    EXPECT_FALSE(s.sampling());

    // Switching one on samples at once, then once every interval.
    s.setShown(StatKind::Cpu, true);
    EXPECT_EQ(rig.host.asked, 1);
    // One millisecond short of the interval, then exactly on it, which pins the interval at 2000
    // ms counted from the moment of switching on.
    rig.clock.advance(1999);
    EXPECT_EQ(rig.host.asked, 1);
    rig.clock.advance(1);
    EXPECT_EQ(rig.host.asked, 2);
    // Two whole intervals in one step: the clock must fire the timer twice, taking the count from
    // 2 to 4.
    rig.clock.advance(4000);
    EXPECT_EQ(rig.host.asked, 4);

    // Switching the last off removes the item and stops the timer.
    s.setShown(StatKind::Cpu, false);
    EXPECT_FALSE(s.sampling());
    EXPECT_TRUE(rig.items->looks.empty());
    rig.clock.advance(20000);
    EXPECT_EQ(rig.host.asked, 4);

    // On again: a new item, sampled at once.
    s.setShown(StatKind::Cpu, true);
    EXPECT_EQ(rig.host.asked, 5);
    // Two entries show that the old item was destroyed and a new one made, not hidden and brought
    // back.
    EXPECT_EQ(rig.items->made, std::vector<StatKind>({StatKind::Cpu, StatKind::Cpu}));
}

// Only the counters of the statistics shown are read, and none while no bar shows the items
// (no tray on the desktop); when one comes, sampling starts again at once.
TEST(StatsSampler, ReadsOnlyWhatIsShownAndNothingWithoutABar)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    // Each of these counters is given values other than zero, so a statistic read without being
    // shown would betray itself in the snapshot. Used memory is the total less the second value:
    // 1000 - 400 = 600.
    rig.host.mem = HostCounters::Memory{1000, 400, 50, 70};
    rig.host.volume = HostCounters::Volume{300, 1000};
    rig.host.power = std::vector{battery(42, 100)};
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 1000, 500}};
    s.setShown({StatKind::Disk});
    EXPECT_EQ(s.snap().diskFree, 300u);
    EXPECT_EQ(s.snap().memUsed, 0u);
    EXPECT_EQ(s.snap().battery, std::nullopt);
    EXPECT_EQ(s.snap().netInTotal, 0u);
    EXPECT_TRUE(s.cpuHistory().isEmpty());

    s.setBarShowsItems(false);
    EXPECT_FALSE(s.sampling());
    // Counts the single counters read, so it can tell one statistic's query from another's being
    // added. The checks below compare against it instead of a fixed number.
    const int reads = rig.host.reads;
    rig.clock.advance(60000);
    EXPECT_EQ(rig.host.reads, reads);
    // Settings changed meanwhile make the items, still without reading.
    s.setShown({StatKind::Disk, StatKind::Memory});
    EXPECT_FALSE(s.sampling());
    EXPECT_EQ(rig.host.reads, reads);
    // A look is recorded even though memory was never read: a new item is drawn at once with what
    // the snapshot holds.
    EXPECT_EQ(rig.items->looks.count(StatKind::Memory), 1u);

    s.setBarShowsItems(true);
    EXPECT_TRUE(s.sampling());
    EXPECT_EQ(rig.host.reads, reads + 2) << "the disk and the memory, once";
    EXPECT_EQ(s.snap().memUsed, 600u);
    // The item was made before there was a memory reading, so a matching title proves it was drawn
    // again after the sample.
    EXPECT_EQ(rig.items->looks[StatKind::Memory].title, s.text(StatKind::Memory));
}

// The stored order is memory, network, cpu, and has no say in the result. As creation runs from
// right to left, the processor's item is made last and ends up leftmost.
TEST(StatsSampler, ItemsOfOneSyncAreMadeRightToLeft)
{
    StatsRig rig;
    rig.defaults.setStringList("stats.shown", {"memory", "network", "cpu"});
    SystemStats& s = rig.make();
    s.sync();
    EXPECT_EQ(rig.items->made, std::vector<StatKind>({StatKind::Network, StatKind::Memory, StatKind::Cpu}));
    // A second sync with nothing changed makes nothing and keeps one timer.
    s.sync();
    EXPECT_EQ(rig.items->made.size(), 3u);
    // One interval adds one sample to the one taken by the first sync, giving 2. A second timer
    // started by the second sync would give 3.
    rig.clock.advance(2000);
    EXPECT_EQ(rig.host.asked, 2);
}

TEST(StatsSampler, FirstSampleMeasuresNoLoadAndTheHistoryKeepsSixty)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    // Each processor starts with 150 busy ticks out of 1000. Treating those totals as a
    // measurement would report a load of 0.15 since the machine started; the first sample must
    // report 0 and serve as baseline only.
    rig.host.cpus = std::vector{ticks(100, 50, 850), ticks(100, 50, 850)};
    s.setShown(StatKind::Cpu, true);
    EXPECT_EQ(s.snap().cpu, 0.0);
    EXPECT_EQ(s.cpuHistory(), QList<double>({0.0}));

    // One interval later each processor was busy three quarters of the time: two thirds of
    // that the user's, the rest the system's.
    rig.host.cpus = std::vector{ticks(200, 100, 900), ticks(200, 100, 900)};
    rig.clock.advance(2000);
    // Per processor the differences are 100 user, 50 system and 50 idle, 200 in all: 150 / 200 =
    // 0.75, of which 100 / 200 = 0.5 is the user's and 50 / 200 = 0.25 the system's.
    EXPECT_DOUBLE_EQ(s.snap().cpu, 0.75);
    EXPECT_DOUBLE_EQ(s.snap().cpuUser, 0.5);
    EXPECT_DOUBLE_EQ(s.snap().cpuSystem, 0.25);
    EXPECT_EQ(s.cpuHistory(), QList<double>({0.0, 0.75}));

    // Two samples exist already, so 59 more make 61, one above the limit of sixty.
    for (int i = 0; i < 59; ++i)
        rig.clock.advance(2000);
    // One sample past the history's length pushes the oldest out.
    EXPECT_EQ(s.cpuHistory().size(), SystemStats::historyLength);
    // The 0.0 of the first sample is the one that was dropped, which leaves the second sample at
    // the front.
    EXPECT_DOUBLE_EQ(s.cpuHistory().front(), 0.75);
    EXPECT_GT(rig.items->resized, 0);
}

TEST(StatsSampler, ProcessorCountChangeSkipsOneSampleAndCountersThatGoBackAreNoTime)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    // A baseline of zeros makes the next counters equal to their differences: (30 + 10) / 100 =
    // 0.4.
    rig.host.cpus = std::vector{ticks(0, 0, 0)};
    s.setShown(StatKind::Cpu, true);
    rig.host.cpus = std::vector{ticks(30, 10, 60)};
    rig.clock.advance(2000);
    EXPECT_DOUBLE_EQ(s.snap().cpu, 0.4);

    // A second processor came online: the load stays for this sample.
    rig.host.cpus = std::vector{ticks(90, 10, 100), ticks(5, 5, 5)};
    rig.clock.advance(2000);
    // The load is kept, yet the counters of this sample become the new baseline for both
    // processors; the numbers of the next step only work out from there.
    EXPECT_DOUBLE_EQ(s.snap().cpu, 0.4);

    // The kernel's idle count of one processor went back a little: that processor's idle
    // time counts as none, never as a wrap-around of the counter (which would read as an idle machine).
    rig.host.cpus = std::vector{ticks(100, 20, 90), ticks(15, 5, 15)};
    rig.clock.advance(2000);
    // The first processor gained 10 user and 10 system ticks and its idle count fell by 10, which
    // counts as 0: 20 busy of 20. The second gained 10 user and 10 idle: 10 busy of 20. Together
    // 30 of 40.
    EXPECT_DOUBLE_EQ(s.snap().cpu, 30.0 / 40.0);
    EXPECT_LE(s.snap().cpu, 1.0);

    // A failed query changes nothing.
    rig.host.cpus.reset();
    rig.clock.advance(2000);
    EXPECT_DOUBLE_EQ(s.snap().cpu, 30.0 / 40.0);
}

struct BatteryCase {
    const char* name;
    std::vector<HostCounters::PowerSource> sources;
    // Empty means that no internal battery was found, as opposed to a battery at 0 percent.
    std::optional<int> percent;
    bool charging;
    // Minutes to empty, or to full while charging; empty when there is no usable estimate.
    std::optional<int> remaining;
    friend void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }
};

class StatsBattery : public ::testing::TestWithParam<BatteryCase> {};

// Calls the battery step alone on a fresh snapshot, with nothing shown and no timer, so no value
// can be left over from an earlier sample.
TEST_P(StatsBattery, ChargeStateAndEstimate)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    rig.host.power = GetParam().sources;
    StatsSnapshot snap;
    s.sampleBattery(snap);
    EXPECT_EQ(snap.battery, GetParam().percent);
    EXPECT_EQ(snap.charging, GetParam().charging);
    EXPECT_EQ(snap.timeRemaining, GetParam().remaining);
}

// It carries a valid charge of 5 of 100, so a model that took it for the computer's own battery
// would report 5 instead of none.
HostCounters::PowerSource mouse()
{
    HostCounters::PowerSource s = battery(5, 100);
    s.internalBattery = false;
    return s;
}

// A missing maximum is taken as 100, so 80 stays 80. 199 of 200 is 99.5 percent and rounds to 100.
// A maximum of 0 gives 0 and must not lead to a division by zero. Estimates of -1 and 0 minutes
// both become no estimate. While charging, the 45 minutes to full are used and the 300 to empty
// ignored. With two internal batteries the values are not added up: the last one in the list
// counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatsBattery,
    ::testing::Values(BatteryCase{"noBattery", {}, std::nullopt, false, std::nullopt},
                      BatteryCase{"onlyAMouseBattery", {mouse()}, std::nullopt, false, std::nullopt},
                      BatteryCase{"noMaxCapacity", {battery(80, std::nullopt, false, 200)}, 80, false, 200},
                      BatteryCase{"halfRoundsAwayFromZero", {battery(199, 200)}, 100, false, std::nullopt},
                      BatteryCase{"maxBelowOne", {battery(0, 0)}, 0, false, std::nullopt},
                      BatteryCase{"stillCalculating", {battery(50, 100, false, -1)}, 50, false, std::nullopt},
                      BatteryCase{"zeroMinutes", {battery(50, 100, false, 0)}, 50, false, std::nullopt},
                      BatteryCase{"chargingUsesTimeToFull", {battery(40, 100, true, 300, 45)}, 40, true, 45},
                      BatteryCase{"laterBatteryWins", {battery(10, 100), battery(90, 100)}, 90, false, std::nullopt}));

TEST(StatsSampler, FailedQueriesKeepTheLastValues)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    rig.host.mem = HostCounters::Memory{1000, 400, 50, 70};
    rig.host.volume = HostCounters::Volume{300, 1000};
    rig.host.power = std::vector{battery(42, 100, true, std::nullopt, 30)};
    s.setShown({StatKind::Memory, StatKind::Disk, StatKind::Battery});
    // A copy, because snap() gives access to the model's own snapshot, which later samples
    // overwrite.
    const StatsSnapshot first = s.snap();
    EXPECT_EQ(first.memUsed, 600u);
    EXPECT_EQ(first.memCompressed, 50u);
    EXPECT_EQ(first.swapUsed, 70u);
    EXPECT_EQ(first.diskFree, 300u);
    EXPECT_EQ(first.battery, 42);

    // An empty optional is how the fake reports a failed query; this differs from a query that
    // succeeds and returns an empty list.
    rig.host.mem.reset();
    rig.host.volume.reset();
    rig.host.power.reset();
    rig.clock.advance(2000);
    EXPECT_EQ(s.snap().memUsed, 600u);
    EXPECT_EQ(s.snap().diskTotal, 1000u);
    EXPECT_EQ(s.snap().battery, 42);

    // The battery went away (a list without one): none, but the charging state of the
    // last battery seen stays.
    rig.host.power = std::vector<HostCounters::PowerSource>{};
    // This query succeeds with odd contents, so the old values are replaced: negative free space
    // becomes 0, which an unsigned field could not otherwise hold sensibly, and a missing total
    // becomes 0 too.
    rig.host.volume = HostCounters::Volume{-5, std::nullopt};
    rig.clock.advance(2000);
    EXPECT_EQ(s.snap().battery, std::nullopt);
    EXPECT_TRUE(s.snap().charging);
    EXPECT_EQ(s.snap().diskFree, 0u);
    EXPECT_EQ(s.snap().diskTotal, 0u);
}

TEST(StatsSampler, NetworkRatesOverTheTimeBetweenSamples)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    // Sets both interfaces each time, so the set of names stays the same and only the counters
    // move.
    const auto net = [&](quint64 in, quint64 out, quint64 in2 = 0, quint64 out2 = 0) {
        rig.host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", in, out}, {"wlan0", in2, out2}};
    };
    net(1000, 500);
    s.setShown(StatKind::Network, true);
    // Without an earlier sample there is no span to divide by, so the rate is 0 while the total is
    // already right.
    EXPECT_EQ(s.snap().netIn, 0.0);
    EXPECT_EQ(s.snap().netInTotal, 1000u);

    net(5000, 1500, 1000, 0);
    rig.clock.advance(2000);
    // Differences are summed over the interfaces: 4000 on eth0 and 1000 on wlan0 in 2 seconds make
    // 2500 per second. Sent: 1000 / 2 = 500.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 2500.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 500.0);
    EXPECT_EQ(s.snap().netOutTotal, 1500u);

    // Samples closer together than a tenth of a second count as that far apart.
    net(5100, 1500, 1000, 0);
    rig.clock.advance(50);
    // Called by hand, as the timer is not due for another 1950 ms. The 100 new bytes are divided
    // by 0.1 s rather than 0.05 s, giving 1000 and not 2000.
    s.sample();
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 0.0);

    // One interface's sent counter started again (its driver reloaded): the rates stay,
    // the totals follow the new sums.
    net(5200, 0, 1000, 0);
    // Completes the timer's interval, so its regular sample comes now. The 100 bytes received
    // since would make about 51 per second; a value still at 1000 shows that both directions are
    // left alone when one counter goes back.
    rig.clock.advance(1950);
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 0.0);
    EXPECT_EQ(s.snap().netOutTotal, 0u);

    // An interface that appears with years of traffic behind it is no burst.
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{
        {"eth0", 5400, 200}, {"usb0", 900000000000, 900000000000}, {"wlan0", 1000, 0}};
    rig.clock.advance(2000);
    // The whole sample is passed over, not just the new interface: eth0 alone received 200 bytes
    // and sent 200, which would give 100 per second each way.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 0.0);
    // From the next sample on it counts.
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{
        {"eth0", 5400, 200}, {"usb0", 900000002000, 900000000000}, {"wlan0", 1000, 0}};
    rig.clock.advance(2000);
    // The new interface now has a baseline: its 2000 bytes in 2 seconds are the entire traffic.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);

    // No physical interface left: a reading of nothing, so the rates fall to none rather than
    // repeating the last ones for ever.
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{};
    // Two samples are taken: the first sees the set of interfaces change, the second compares an
    // empty list with an empty list.
    rig.clock.advance(2000);
    rig.clock.advance(2000);
    EXPECT_EQ(s.snap().netIn, 0.0);
    EXPECT_EQ(s.snap().netInTotal, 0u);

    // A failed query changes nothing.
    rig.host.net.reset();
    rig.clock.advance(2000);
    EXPECT_EQ(s.snap().netInTotal, 0u);
}

TEST(StatsSampler, PauseIsCoveredByTheFirstRateAfterARestart)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 0, 0}};
    s.setShown(StatKind::Network, true);
    s.setShown(StatKind::Network, false);
    rig.clock.advance(10000);
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 100000, 0}};
    s.setShown(StatKind::Network, true);
    // The baseline survives switching off, and the span is the true 10 seconds: 100000 / 10 =
    // 10000. Dividing by one interval would give 50000, forgetting the baseline would give 0.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 10000.0);
}

// ---- texts and looks ---------------------------------------------------------------------

TEST(StatsTexts, TitlesModesAndCriticalLevels)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    // Writes into the model's own snapshot to reach values without sampling. No statistic is shown
    // in this test, so no sample overwrites them.
    StatsSnapshot& snap = const_cast<StatsSnapshot&>(s.snap());
    // With a total of 0 no share can be worked out, so memory and disk show no text at all,
    // whereas the battery has a dash for not known.
    EXPECT_EQ(s.text(StatKind::Memory), QString());
    EXPECT_EQ(s.text(StatKind::Disk), QString());
    EXPECT_EQ(s.text(StatKind::Battery), QString(" \u2013"));
    EXPECT_EQ(s.text(StatKind::Network), QString("\u2191 0 B/s  \u2193 0 B/s"));

    snap.cpu = 0.949;
    EXPECT_EQ(s.text(StatKind::Cpu), QString(" 95%"));
    // The limit is compared with the exact load, not the rounded text: 0.949 reads as 95% but is
    // still below 0.95.
    EXPECT_FALSE(s.isCritical(StatKind::Cpu));
    snap.cpu = 0.95;
    EXPECT_TRUE(s.isCritical(StatKind::Cpu));

    snap.memTotal = 16'000'000'000;
    // More used than there is in total: the percentage may pass 100 (17 / 16 = 106.25), but the
    // free amount is held at 0, since an unsigned subtraction would wrap to a huge number.
    snap.memUsed = 17'000'000'000;
    EXPECT_EQ(s.text(StatKind::Memory), QString(" 106%"));
    EXPECT_TRUE(s.isCritical(StatKind::Memory));
    s.setMemoryMode(Mode::Free);
    EXPECT_EQ(s.text(StatKind::Memory), QString(" 0 B"));

    snap.diskTotal = 1000;
    snap.diskFree = 30;
    EXPECT_EQ(s.text(StatKind::Disk), QString(" 30 B"));
    s.setDiskMode(Mode::UsedPercent);
    // 970 of 1000 used. The choice of mode changes only the text, from the free amount to the used
    // share.
    EXPECT_EQ(s.text(StatKind::Disk), QString(" 97%"));
    EXPECT_TRUE(s.isCritical(StatKind::Disk));

    snap.battery = 10;
    EXPECT_EQ(s.text(StatKind::Battery), QString(" 10%"));
    EXPECT_TRUE(s.isCritical(StatKind::Battery));
    EXPECT_EQ(s.batteryIcon(), QString("battery.0percent"));
    snap.charging = true;
    EXPECT_FALSE(s.isCritical(StatKind::Battery));
    // While charging the full symbol with the bolt is used even at 10 percent, and a low level is
    // no longer critical.
    EXPECT_EQ(s.batteryIcon(), QString("battery.100percent.bolt"));
    EXPECT_FALSE(s.isCritical(StatKind::Network));
}

TEST(StatsTexts, BatterySymbolSteps)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    StatsSnapshot& snap = const_cast<StatsSnapshot&>(s.snap());
    // Pairs on both sides of a border: 12 and 13, 60 and 61, 85 and 86. A change of rounding or of
    // a comparison by one shows up here.
    const std::pair<int, const char*> steps[] = {{12, "battery.0percent"},  {13, "battery.25percent"},
                                                 {36, "battery.50percent"}, {60, "battery.50percent"},
                                                 {61, "battery.75percent"}, {85, "battery.75percent"},
                                                 {86, "battery.100percent"}};
    for (const auto& [percent, symbol] : steps) {
        snap.battery = percent;
        EXPECT_EQ(s.batteryIcon(), QString(symbol)) << percent;
    }
    snap.battery.reset();
    EXPECT_EQ(s.batteryIcon(), QString("battery.0percent"));
}

TEST(StatsTexts, RatesAndByteCounts)
{
    EXPECT_EQ(SystemStats::rate(0), QString("0 B/s"));
    EXPECT_EQ(SystemStats::rate(1023.4), QString("1023 B/s"));
    EXPECT_EQ(SystemStats::rate(1024), QString("1 KB/s"));
    // Rates use steps of 1024, and the unit is chosen before rounding: 1048575 is just below a
    // megabyte, so it stays in KB and rounds up to 1024.
    EXPECT_EQ(SystemStats::rate(1048575), QString("1024 KB/s"));
    EXPECT_EQ(SystemStats::rate(1048576), QString("1.0 MB/s"));
    // Byte counts use steps of 1000, unlike the rates, and keep up to three significant digits
    // without trailing zeros: 12345678 becomes 12.3 MB, but 2000000 becomes 2 MB.
    EXPECT_EQ(SystemStats::bytes(999), QString("999 B"));
    EXPECT_EQ(SystemStats::bytes(1000), QString("1 KB"));
    EXPECT_EQ(SystemStats::bytes(12'345'678), QString("12.3 MB"));
    EXPECT_EQ(SystemStats::bytes(180'000'000'000), QString("180 GB"));
    EXPECT_EQ(SystemStats::bytes(9'660'000'000), QString("9.66 GB"));
    EXPECT_EQ(SystemStats::bytes(2'000'000), QString("2 MB"));
}

TEST(StatsLooks, IconsNetworkImageAndRedItems)
{
    StatsRig rig;
    SystemStats& s = rig.make();
    StatsSnapshot& snap = const_cast<StatsSnapshot&>(s.snap());
    snap.cpu = 0.37;
    StatItemLook cpu = s.look(StatKind::Cpu);
    EXPECT_EQ(cpu.title, QString(" 37%"));
    EXPECT_EQ(cpu.symbol, QString("cpu"));
    EXPECT_EQ(cpu.symbolDescription, QString("CPU"));
    EXPECT_FALSE(cpu.critical);

    s.setShowIcons(false);
    // A look is a value built at the time of the call, so it has to be fetched again after a
    // setting changes.
    cpu = s.look(StatKind::Cpu);
    EXPECT_EQ(cpu.title, QString(" 37%"));
    EXPECT_FALSE(cpu.symbol);

    // The network item is an image of two lines whatever the icons and levels.
    const StatItemLook net = s.look(StatKind::Network);
    EXPECT_TRUE(net.title.isEmpty());
    EXPECT_FALSE(net.symbol);
    EXPECT_FALSE(net.critical);
    // The image's size is in device pixels; dividing by its ratio gives the size in the bar, which
    // must not depend on the screen's scale.
    EXPECT_EQ(net.image.size() / net.image.devicePixelRatio(), QSize(52, 21));

    const QString longTop = QStringLiteral("\u2191 1023.9 MB/s and then some more text");
    // The longer of the two lines sets the width. The height stays the same, as the bar's height
    // is fixed.
    const QSize wide = SystemStats::twoLineImageSize(longTop, "x");
    EXPECT_GT(wide.width(), 52);
    EXPECT_EQ(wide.height(), 21);
}

} // namespace kov
