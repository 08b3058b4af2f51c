/*
 * A temporary tree of proc and sys files stands in for the running machine. The first tests read
 * the tree once through the Linux counters and check the parsed numbers, and a parameterised test
 * does the same for batteries. The last group puts a SystemStats on top, with a clock the test
 * moves: setShown takes the first sample, then each step rewrites or removes files and advances
 * the clock by 2000 ms. That order matters, as a file changed after the advance would be read one
 * sample late.
 */
#include "app/tools/stats/SystemStats.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxHostCounters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kov {
namespace {

// A proc and a sys tree in a temporary folder; entries are paths and their text, a path
// ending in "/" is an empty folder.
struct HostTree {
    // Deletes the folder when the tree goes, so the tree must outlive the counters that read from
    // it.
    QTemporaryDir dir;

    // Makes parent folders as needed and replaces a file's whole text, so writing the same path
    // again is how a test moves a counter on; files not named keep their text. A failed ASSERT
    // returns from write alone: the test is marked as failed, but its body goes on.
    void write(const std::map<QString, QByteArray>& files)
    {
        for (const auto& [path, text] : files) {
            const QString file = dir.filePath(path);
            if (path.endsWith('/')) {
                QDir().mkpath(file);
                continue;
            }
            QDir().mkpath(QFileInfo(file).path());
            // Closed by its destructor at the end of each round, which flushes the text before a
            // counter can read it.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        }
    }
    // Takes a file, or a folder with its contents. The result is ignored, so a misspelt path would
    // leave the tree unchanged without a word.
    void remove(const QString& path)
    {
        const QString p = dir.filePath(path);
        if (QFileInfo(p).isDir())
            QDir(p).removeRecursively();
        else
            QFile::remove(p);
    }
    // The third root is the temporary folder itself, which lies on a real file system, so the
    // volume query has something to measure.
    LinuxHostCounters::Roots roots() const
    {
        return {dir.filePath("proc"), dir.filePath("sys"), dir.path()};
    }
};

// With (100, 800, 30) each processor should read as user 100, nice 5, system 20 + 3 + 2 = 25 and
// idle 800 + 30 = 830. The summary line is all zeros, and the lines after the processors must be
// passed over.
QByteArray procStat(quint64 user, quint64 idle, quint64 iowait)
{
    // Two processors alike; irq and softirq count as system time, iowait as idle, steal nowhere.
    const QByteArray cpu = QByteArray::number(user) + " 5 20 " + QByteArray::number(idle) + " "
        + QByteArray::number(iowait) + " 3 2 40 0 0\n";
    return "cpu  0 0 0 0 0 0 0 0 0 0\ncpu0 " + cpu + "cpu1 " + cpu + "intr 1 2 3\nctxt 99\n";
}

// ethIn is the first number after eth0 and ethOut the ninth, where the sent bytes stand. lo, br0
// and veth1a2b carry traffic too, so counting one of them by mistake changes the totals. wlan0
// stays at 1000 in and 2000 out.
QByteArray netDev(quint64 ethIn, quint64 ethOut)
{
    // Names come with and without leading blanks, below two heading lines, so the parser has to
    // trim the one and skip the other.
    return "Inter-|   Receive                                                |  Transmit\n"
           " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
           "carrier compressed\n"
           "    lo: 99999999 10 0 0 0 0 0 0 99999999 10 0 0 0 0 0 0\n"
           "  eth0: "
        + QByteArray::number(ethIn) + " 10 0 0 0 0 0 0 " + QByteArray::number(ethOut)
        + " 10 0 0 0 0 0 0\n"
          "br0: 5000000 1 0 0 0 0 0 0 5000000 1 0 0 0 0 0 0\n"
          "veth1a2b: 7000 1 0 0 0 0 0 0 7000 1 0 0 0 0 0 0\n"
          "wlan0: 1000 1 0 0 0 0 0 0 2000 1 0 0 0 0 0 0\n";
}

// The device folder is what marks eth0 and wlan0 as hardware; the other three have a class folder
// with nothing in it. The empty texts go unused, as these paths only make folders.
const std::map<QString, QByteArray> kNetClass = {
    {"sys/class/net/lo/", {}},         {"sys/class/net/eth0/device/", {}}, {"sys/class/net/br0/", {}},
    {"sys/class/net/veth1a2b/", {}},   {"sys/class/net/wlan0/device/", {}},
};

// Used memory follows from MemAvailable, not MemFree: 16000000 - 6000000 = 10000000 kB. Used swap
// is 2000000 - 1500000 = 500000 kB. The last line has no unit, unlike the others.
const QByteArray kMeminfo = "MemTotal:       16000000 kB\n"
                            "MemFree:         2000000 kB\n"
                            "MemAvailable:    6000000 kB\n"
                            "Buffers:          100000 kB\n"
                            "Cached:          3000000 kB\n"
                            "SwapTotal:       2000000 kB\n"
                            "SwapFree:        1500000 kB\n"
                            "Zswap:             40000 kB\n"
                            "HugePages_Total:       0\n";

} // namespace

// ---- the readers -------------------------------------------------------------------------

TEST(LinuxHostCounters, ProcessorsMemoryNetworkAndVolume)
{
    HostTree tree;
    tree.write({{"proc/stat", procStat(100, 800, 30)}, {"proc/meminfo", kMeminfo}, {"proc/net/dev", netDev(4000, 6000)}});
    tree.write(kNetClass);
    LinuxHostCounters host(tree.roots());

    const auto cpus = host.processors();
    ASSERT_TRUE(cpus);
    ASSERT_EQ(cpus->size(), 2u); // the summary line is not a processor
    EXPECT_EQ((*cpus)[0].user, 100u);
    EXPECT_EQ((*cpus)[0].nice, 5u);
    EXPECT_EQ((*cpus)[0].sys, 25u);
    EXPECT_EQ((*cpus)[0].idle, 830u);

    const auto mem = host.memory();
    ASSERT_TRUE(mem);
    // The file counts in kB and the result in bytes. The product is above 16 billion, too large
    // for 32 bits, hence the ull.
    EXPECT_EQ(mem->physical, 16000000ull * 1024);
    EXPECT_EQ(mem->available, 6000000ull * 1024);
    EXPECT_EQ(mem->compressed, 40000ull * 1024);
    EXPECT_EQ(mem->swapUsed, 500000ull * 1024);

    // Only the interfaces with a device behind them.
    const auto net = host.networkInterfaces();
    ASSERT_TRUE(net);
    ASSERT_EQ(net->size(), 2u);
    EXPECT_EQ((*net)[0].name, QString("eth0"));
    EXPECT_EQ((*net)[0].received, 4000u);
    EXPECT_EQ((*net)[0].sent, 6000u);
    EXPECT_EQ((*net)[1].name, QString("wlan0"));

    const auto volume = host.startupVolume();
    ASSERT_TRUE(volume);
    // These numbers come from the real disk, so only bounds can be checked. A missing total falls
    // back to 0 and a missing available to -1, and either one then fails.
    EXPECT_GT(volume->total.value_or(0), 0u);
    EXPECT_GE(volume->available.value_or(-1), 0);
}

TEST(LinuxHostCounters, MissingFilesAreFailedQueries)
{
    HostTree tree;
    // The proc and sys folders were never made, but the temporary folder itself exists, so the
    // volume query needs a root that does not.
    LinuxHostCounters host({tree.dir.filePath("proc"), tree.dir.filePath("sys"), tree.dir.filePath("nowhere")});
    EXPECT_FALSE(host.processors());
    EXPECT_FALSE(host.memory());
    EXPECT_FALSE(host.powerSources());
    EXPECT_FALSE(host.startupVolume());
    EXPECT_FALSE(host.networkInterfaces());
}

TEST(LinuxHostCounters, OldKernelWithoutAvailableMemory)
{
    HostTree tree;
    tree.write({{"proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n"}});
    const auto mem = LinuxHostCounters(tree.roots()).memory();
    ASSERT_TRUE(mem);
    // Without MemAvailable the estimate is free plus buffers plus cached: 100 + 50 + 200 = 350 kB.
    EXPECT_EQ(mem->available, 350u * 1024);
    // A missing Zswap line reads as nothing compressed, while missing swap lines read as unknown,
    // not as 0.
    EXPECT_EQ(mem->compressed, 0u);
    EXPECT_FALSE(mem->swapUsed);
}

// One set of power supply files and the reading expected from it. Where battery is false the
// source list must be empty, and the fields after it are not looked at.
struct PowerCase {
    const char* name;
    std::map<QString, QByteArray> files;
    bool battery;
    // In the unit of the files, be it energy, charge or percent, so only the ratio of the two
    // compares across cases.
    qint64 current, max;
    bool charging, onAC;
    // In minutes, none where the files allow no estimate. Both can be set at once: a discharging
    // battery also gets a time to full, worked out from the same draw.
    std::optional<qint64> toEmpty, toFull;
    // The suite is given no name generator, so this is what puts the case's name into the test
    // output in place of a dump of its bytes.
    friend void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }
};

class LinuxPowerSupply : public ::testing::TestWithParam<PowerCase> {};

TEST_P(LinuxPowerSupply, OneInternalBattery)
{
    HostTree tree;
    tree.write({{"sys/class/power_supply/", {}}});
    tree.write(GetParam().files);
    const auto sources = LinuxHostCounters(tree.roots()).powerSources();
    // Having no battery is an answered query with an empty list, unlike the failed query on a tree
    // without a sys folder.
    ASSERT_TRUE(sources);
    if (!GetParam().battery) {
        EXPECT_TRUE(sources->empty());
        return;
    }
    // Two batteries of the computer also come out as one source, with their capacities added.
    ASSERT_EQ(sources->size(), 1u);
    const auto& s = sources->front();
    EXPECT_TRUE(s.internalBattery);
    EXPECT_EQ(s.currentCapacity, GetParam().current);
    EXPECT_EQ(s.maxCapacity, GetParam().max);
    EXPECT_EQ(s.charging, GetParam().charging);
    EXPECT_EQ(s.onAC, GetParam().onAC);
    EXPECT_EQ(s.minutesToEmpty, GetParam().toEmpty);
    EXPECT_EQ(s.minutesToFull, GetParam().toFull);
}

// Times are amount over draw. 30000000 / 10000000 is 3 hours, so 180 minutes to empty; the missing
// 20000000 takes 2 hours, so 120 to full. Two batteries are added first: 30000000 / 6000000 gives
// 300 and 10000000 / 6000000 gives 100, the second one bringing energy but no draw. A driver's
// estimate of 2700 seconds becomes 45 minutes even though the current is 0. A USB supply that is
// online counts as external power, and so does the status Full without a supply file.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxPowerSupply,
    ::testing::Values(
        PowerCase{"desktopWithMainsOnly", {{"sys/class/power_supply/AC/type", "Mains\n"}}, false, 0, 0, false, false, std::nullopt, std::nullopt},
        PowerCase{"mouseBatteryIsNotTheComputers",
                  {{"sys/class/power_supply/hidpp_battery_0/type", "Battery\n"},
                   {"sys/class/power_supply/hidpp_battery_0/scope", "Device\n"},
                   {"sys/class/power_supply/hidpp_battery_0/capacity", "40\n"}},
                  false, 0, 0, false, false, std::nullopt, std::nullopt},
        PowerCase{"emptySlot",
                  {{"sys/class/power_supply/BAT1/type", "Battery\n"}, {"sys/class/power_supply/BAT1/present", "0\n"}},
                  false, 0, 0, false, false, std::nullopt, std::nullopt},
        PowerCase{"energyDischarging",
                  {{"sys/class/power_supply/BAT0/type", "Battery\n"},
                   {"sys/class/power_supply/BAT0/status", "Discharging\n"},
                   {"sys/class/power_supply/BAT0/energy_now", "30000000\n"},
                   {"sys/class/power_supply/BAT0/energy_full", "50000000\n"},
                   {"sys/class/power_supply/BAT0/power_now", "10000000\n"},
                   {"sys/class/power_supply/AC/type", "Mains\n"},
                   {"sys/class/power_supply/AC/online", "0\n"}},
                  true, 30000000, 50000000, false, false, 180, 120},
        PowerCase{"chargeChargingWithDriverEstimate",
                  {{"sys/class/power_supply/BAT0/type", "Battery\n"},
                   {"sys/class/power_supply/BAT0/status", "Charging\n"},
                   {"sys/class/power_supply/BAT0/charge_now", "2000000\n"},
                   {"sys/class/power_supply/BAT0/charge_full", "4000000\n"},
                   {"sys/class/power_supply/BAT0/current_now", "0\n"},
                   {"sys/class/power_supply/BAT0/time_to_full_now", "2700\n"},
                   {"sys/class/power_supply/ADP1/type", "USB\n"},
                   {"sys/class/power_supply/ADP1/online", "1\n"}},
                  true, 2000000, 4000000, true, true, std::nullopt, 45},
        PowerCase{"capacityOnlyFullWithoutSupplyFile",
                  {{"sys/class/power_supply/BAT0/type", "Battery\n"},
                   {"sys/class/power_supply/BAT0/status", "Full\n"},
                   {"sys/class/power_supply/BAT0/capacity", "100\n"}},
                  true, 100, 100, false, true, std::nullopt, std::nullopt},
        PowerCase{"twoBatteriesAddUp",
                  {{"sys/class/power_supply/BAT0/type", "Battery\n"},
                   {"sys/class/power_supply/BAT0/status", "Discharging\n"},
                   {"sys/class/power_supply/BAT0/energy_now", "10000000\n"},
                   {"sys/class/power_supply/BAT0/energy_full", "20000000\n"},
                   {"sys/class/power_supply/BAT0/power_now", "6000000\n"},
                   {"sys/class/power_supply/BAT1/type", "Battery\n"},
                   {"sys/class/power_supply/BAT1/status", "Unknown\n"},
                   {"sys/class/power_supply/BAT1/energy_now", "20000000\n"},
                   {"sys/class/power_supply/BAT1/energy_full", "20000000\n"},
                   {"sys/class/power_supply/BAT1/power_now", "0\n"}},
                  true, 30000000, 40000000, false, false, 300, 100}));

// ---- through the sampler: fixture files change between samples ---------------------------

namespace {

// Members are destroyed in reverse order, so stats goes before the counters, clock and defaults it
// was built on, and the tree goes last.
struct LinuxStatsRig {
    HostTree tree;
    MemoryDefaults defaults;
    VirtualClock clock;
    std::unique_ptr<LinuxHostCounters> host;
    std::unique_ptr<SystemStats> stats;

    // The files are in place before the counters and the model are built; a test then calls
    // setShown to start sampling.
    LinuxStatsRig()
    {
        tree.write({{"proc/stat", procStat(100, 800, 30)},
                    {"proc/meminfo", kMeminfo},
                    {"proc/net/dev", netDev(4000, 6000)},
                    {"sys/class/power_supply/BAT0/type", "Battery\n"},
                    {"sys/class/power_supply/BAT0/status", "Discharging\n"},
                    {"sys/class/power_supply/BAT0/capacity", "64\n"}});
        tree.write(kNetClass);
        host = std::make_unique<LinuxHostCounters>(tree.roots());
        stats = std::make_unique<SystemStats>(defaults, clock, *host);
    }
};

} // namespace

TEST(LinuxStatsSamples, TwoSamplesGiveLoadAndRates)
{
    LinuxStatsRig rig;
    SystemStats& s = *rig.stats;
    s.setShown({StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Network});
    // Load is a difference between two readings, so the first sample can only give 0.
    EXPECT_EQ(s.snap().cpu, 0.0);
    EXPECT_EQ(s.snap().memUsed, 10000000ull * 1024);
    EXPECT_EQ(s.snap().battery, 64);
    // 4000 on eth0 plus 1000 on wlan0; the interfaces without a device are left out.
    EXPECT_EQ(s.snap().netInTotal, 5000u);

    // Each processor was a third busy, all of it the user's; time spent waiting on disks
    // counts as idle.
    rig.tree.write({{"proc/stat", procStat(160, 900, 50)}, {"proc/net/dev", netDev(24000, 10000)}});
    rig.clock.advance(2000);
    // User rose by 60, idle by 100 and iowait by 20: 60 busy ticks out of 180. Nice and system
    // time did not change.
    EXPECT_DOUBLE_EQ(s.snap().cpu, 60.0 / 180.0);
    // (24000 - 4000) bytes over 2 seconds; wlan0 did not move and adds nothing.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 10000.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 2000.0);
    EXPECT_EQ(s.snap().netInTotal, 25000u);
}

TEST(LinuxStatsSamples, CounterResetGivesNoNegativeOrHugeRate)
{
    LinuxStatsRig rig;
    SystemStats& s = *rig.stats;
    s.setShown(StatKind::Network, true);
    rig.tree.write({{"proc/net/dev", netDev(24000, 10000)}});
    rig.clock.advance(2000);
    const double in = s.snap().netIn, out = s.snap().netOut;

    // The Ethernet driver was reloaded: its counters start again from nearly nothing.
    rig.tree.write({{"proc/net/dev", netDev(300, 100)}});
    rig.clock.advance(2000);
    // Going from 24000 to 300 is a step back, so the rates keep their last values, 10000 in and
    // 2000 out. The total follows the raw counters instead: 300 + 1000 = 1300.
    EXPECT_EQ(s.snap().netIn, in);
    EXPECT_EQ(s.snap().netOut, out);
    EXPECT_EQ(s.snap().netInTotal, 1300u);
    rig.tree.write({{"proc/net/dev", netDev(2300, 100)}});
    rig.clock.advance(2000);
    // The reading of 300 has become the new baseline: (2300 - 300) / 2 seconds.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);
    EXPECT_DOUBLE_EQ(s.snap().netOut, 0.0);
}

TEST(LinuxStatsSamples, FilesThatDisappearBetweenSamples)
{
    LinuxStatsRig rig;
    SystemStats& s = *rig.stats;
    s.setShown({StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Network});
    rig.tree.write({{"proc/stat", procStat(160, 900, 50)}, {"proc/net/dev", netDev(24000, 10000)}});
    rig.clock.advance(2000);
    const StatsSnapshot before = s.snap();

    // The battery was taken out, and the kernel files cannot be read this time.
    rig.tree.remove("sys/class/power_supply/BAT0");
    rig.tree.remove("proc/stat");
    rig.tree.remove("proc/meminfo");
    rig.tree.remove("proc/net/dev");
    rig.clock.advance(2000);
    // Removing BAT0 leaves its parent folder, so the query succeeds with an empty list and the
    // value is cleared. The reads of the proc files fail, and a failed query leaves the last value
    // standing.
    EXPECT_EQ(s.snap().battery, std::nullopt);
    EXPECT_EQ(s.text(StatKind::Battery), QString(" \u2013"));
    EXPECT_EQ(s.snap().cpu, before.cpu);
    EXPECT_EQ(s.snap().memUsed, before.memUsed);
    EXPECT_EQ(s.snap().netIn, before.netIn);
    EXPECT_EQ(s.snap().netInTotal, before.netInTotal);
    // The failed reading adds to the history as well: one entry from setShown and one from each of
    // the two advances.
    EXPECT_EQ(s.cpuHistory().size(), 3);

    // The Wi-Fi card went away too; once the files are back the interface set differs, so
    // one sample passes without a rate, then rates follow.
    rig.tree.remove("sys/class/net/wlan0/device");
    rig.tree.write({{"proc/stat", procStat(200, 1000, 50)}, {"proc/net/dev", netDev(25000, 10000)}});
    rig.clock.advance(2000);
    EXPECT_EQ(s.snap().netIn, before.netIn);
    // eth0 alone, without the 1000 of wlan0.
    EXPECT_EQ(s.snap().netInTotal, 25000u);
    // Measured from the last good reading, which the failed one did not disturb: user went from
    // 160 to 200, idle with iowait from 950 to 1050.
    EXPECT_DOUBLE_EQ(s.snap().cpu, 40.0 / 140.0);
    rig.tree.write({{"proc/net/dev", netDev(27000, 10000)}});
    rig.clock.advance(2000);
    // The set is the same as in the sample before, so (27000 - 25000) / 2 seconds counts again.
    EXPECT_DOUBLE_EQ(s.snap().netIn, 1000.0);
}

} // namespace kov
