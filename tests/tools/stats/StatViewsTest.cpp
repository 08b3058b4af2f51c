/*
 * Checks the widgets that show statistics, by their contents and by saving pictures of them. Fake
 * counters feed a SystemStats whose clock the test moves; the detail views and the settings
 * section read that model, and the tests compare rows, bars and buttons with what was fed in.
 * Control also runs the other way: clicks in the settings section change the model and the stored
 * defaults, and a change made on the model has to show in the section. The widgets depend on the
 * model, so it must outlive them.
 */
#include "app/tools/stats/StatDetailView.h"
#include "app/tools/stats/StatsSettings.h"
#include "app/tools/stats/SystemStats.h"
#include "app/ui/Glass.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"
#include "tools/stats/FakeHostCounters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kov {
namespace {

using test::FakeHostCounters;

// Saves the view in the light and the dark palette under the build tree.
void statsScreenshots(const QString& name, const std::function<QWidget*()>& make)
{
    const QString dir = test::screenshotDir();
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // later tests.
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? kov::test::darkPalette() : light);
        // Built after the palette is set, and anew for each palette. It is owned here, so make
        // must return a widget without a parent.
        std::unique_ptr<QWidget> w(make());
        w->setAutoFillBackground(true);
        w->show();
        w->adjustSize();
        // Twice, as handling the first round of events can queue more, such as a layout pass, that
        // should be done before the picture is taken.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/%1-%2.png").arg(name, dark ? "dark" : "light")));
    }
    QApplication::setPalette(light);
}

// A busy machine: a minute of samples with a varying load and steady traffic.
struct ViewsStatsRig {
    MemoryDefaults defaults;
    VirtualClock clock;
    FakeHostCounters host;
    std::unique_ptr<SystemStats> stats;
    int settingsOpened = 0;

    // The counters are filled before setShown, whose first sample takes zero ticks and zero bytes
    // as the baseline. The loop then adds 30 samples. Without a battery, the fake keeps its empty
    // list of power sources.
    ViewsStatsRig(bool withBattery = true)
    {
        host.cpus = std::vector<HostCounters::ProcessorTicks>{{0, 0, 0, 0}};
        host.mem = HostCounters::Memory{16'000'000'000, 4'000'000'000, 300'000'000, 1'200'000'000};
        host.volume = HostCounters::Volume{15'000'000'000, 500'000'000'000};
        if (withBattery) {
            HostCounters::PowerSource b;
            b.internalBattery = true;
            b.currentCapacity = 8;
            b.maxCapacity = 100;
            b.minutesToEmpty = 125;
            host.power = std::vector{b};
        }
        host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 0, 0}};
        stats = std::make_unique<SystemStats>(defaults, clock, host);
        stats->setOpenSettings([this] { ++settingsOpened; });
        stats->setShown({StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Disk, StatKind::Network});
        // Lives outside the loop because the counters are running totals, and the load comes from
        // their differences.
        HostCounters::ProcessorTicks ticks;
        for (int i = 1; i <= 30; ++i) {
            // Every interval has the same number of ticks, a varying share of them busy.
            const quint64 busy = quint64(i % 7 == 0 ? 190 : 60 + (i * 37) % 90);
            // Each round adds 200 ticks. For i = 1, busy is 60 + 37 = 97, split into 64 user and
            // 33 system, with 103 idle; i = 7 gives the peak of 190. System takes what user leaves
            // over, so integer division loses no tick.
            ticks.user += busy * 2 / 3;
            ticks.sys += busy - busy * 2 / 3;
            ticks.idle += 200 - busy;
            host.cpus = std::vector{ticks};
            // 2400000 bytes more every 2 seconds make a steady 1200000 a second in, and 45000 out.
            host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", quint64(i) * 2'400'000, quint64(i) * 90'000}};
            // Comes after both counters are set, as this is what takes the sample.
            clock.advance(2000);
        }
    }
};

// Drops the values, so a test can check which rows there are, and in which order, without working
// out the generated load.
QStringList labels(const StatDetailView& v)
{
    QStringList list;
    for (const auto& [label, value] : v.rows())
        list << label;
    return list;
}

} // namespace

TEST(StatDetailViews, RowsOfEachKind)
{
    ViewsStatsRig rig;
    SystemStats& s = *rig.stats;

    StatDetailView cpu(StatKind::Cpu, s);
    EXPECT_EQ(labels(cpu), QStringList({"Total", "User", "System"}));
    EXPECT_EQ(cpu.sparkline()->values(), s.cpuHistory());

    StatDetailView memory(StatKind::Memory, s);
    EXPECT_EQ(memory.rows().front(), qMakePair(QString("Used"), QString("12 GB / 16 GB")));
    EXPECT_EQ(labels(memory), QStringList({"Used", "Compressed", "Swap"}));
    // The bar counts in thousandths: 12 of 16 GB used is 0.75, so 750.
    EXPECT_EQ(memory.bar()->value(), 750);

    // A nearly empty battery, discharging: its estimate reads as hours and minutes.
    StatDetailView battery(StatKind::Battery, s);
    // The view is not shown in this test, so isVisible would be false for its children either way;
    // isHidden tells whether this one was hidden itself.
    EXPECT_TRUE(battery.note()->isHidden());
    EXPECT_EQ(battery.rows(), (QList<QPair<QString, QString>>{
                                  {"Charge", "8%"}, {"Power", "On battery"}, {"Remaining", "2:05"}}));

    StatDetailView disk(StatKind::Disk, s);
    EXPECT_EQ(disk.rows(), (QList<QPair<QString, QString>>{{"Free", "15 GB"}, {"Size", "500 GB"}}));
    // (500 - 15) / 500 = 0.97 of the disk is used.
    EXPECT_EQ(disk.bar()->palette().color(QPalette::Highlight), StatDetailView::barColor(0.97));

    StatDetailView network(StatKind::Network, s);
    EXPECT_EQ(labels(network),
              QStringList({"Upload", "Download", "Sent since start-up", "Received since start-up"}));
    // 1200000 bytes a second is 1.14 units of 1048576; in units of a million it would read 1.2.
    // The memory and disk sizes above do go by powers of ten.
    EXPECT_EQ(network.rows()[1].second, QString("1.1 MB/s"));

    // The button leads to the menu-bar settings.
    network.settingsButton()->click();
    EXPECT_EQ(rig.settingsOpened, 1);
}

TEST(StatDetailViews, RowsFollowTheSamples)
{
    ViewsStatsRig rig(false);
    SystemStats& s = *rig.stats;
    StatDetailView battery(StatKind::Battery, s);
    EXPECT_FALSE(battery.note()->isHidden());
    EXPECT_TRUE(battery.bar()->isHidden());
    EXPECT_TRUE(battery.rows().isEmpty());

    // A battery appears, charging without an estimate: no time row.
    HostCounters::PowerSource b;
    // maxCapacity stays at its default, against which 50 reads as 50%.
    b.internalBattery = true;
    b.currentCapacity = 50;
    b.charging = true;
    rig.host.power = std::vector{b};
    rig.clock.advance(2000);
    EXPECT_TRUE(battery.note()->isHidden());
    EXPECT_EQ(battery.rows(), (QList<QPair<QString, QString>>{{"Charge", "50%"}, {"Power", "Charging"}}));
    b.minutesToFull = 45;
    // The list holds a copy of b, so it has to be assigned again for the next sample to see the
    // estimate.
    rig.host.power = std::vector{b};
    rig.clock.advance(2000);
    EXPECT_EQ(battery.rows().back(), qMakePair(QString("Until full"), QString("0:45")));
}

TEST(StatDetailViews, BarColoursAndSparklinePoints)
{
    // The first colour step lies between 0.65 and 0.66, and the second no higher than 0.86.
    EXPECT_EQ(StatDetailView::barColor(0.65), Glass::accent());
    EXPECT_EQ(StatDetailView::barColor(0.66), Glass::orange());
    EXPECT_EQ(StatDetailView::barColor(0.86), QColor(0xFF, 0x3B, 0x30));
    // 37.5 rounds up.
    EXPECT_EQ(StatDetailView::pct(0.375), QString("38%"));
    EXPECT_EQ(StatDetailView::hoursAndMinutes(125), QString("2:05"));

    // A single value makes no line.
    EXPECT_TRUE(Sparkline::points({0.5}, QSizeF(240, 40)).isEmpty());
    QList<double> sixty(60, 0.5);
    sixty[0] = -0.2;
    sixty[59] = 1.4;
    // 60 values leave 59 gaps, and 236 / 59 is 4 for each. y runs downwards, so a value of 0 lies
    // at 40 and a value of 1 at 0; -0.2 and 1.4 are held to those edges.
    const QList<QPointF> line = Sparkline::points(sixty, QSizeF(236, 40));
    ASSERT_EQ(line.size(), 60);
    EXPECT_EQ(line.front(), QPointF(0, 40));
    EXPECT_EQ(line.back(), QPointF(236, 0));
    EXPECT_DOUBLE_EQ(line[1].x(), 4.0);
}

TEST(StatsSettingsSection, TogglesPickersAndLiveValues)
{
    MemoryDefaults defaults;
    VirtualClock clock;
    FakeHostCounters host;
    // 30 bytes free of 1000: the same disk reads as "30 B" by amount and as 97% by share.
    host.volume = HostCounters::Volume{30, 1000};
    SystemStats stats(defaults, clock, host);
    StatsSettings section(stats);

    // Nothing shown: toggles and pickers only; memory reads as a share, disk as free bytes.
    for (StatKind kind : StatKinds::all) {
        EXPECT_FALSE(section.toggle(kind)->isChecked());
        EXPECT_TRUE(section.value(kind)->isHidden());
    }
    // Segment 0 is the share used; for the disk, segment 1 is the amount free.
    EXPECT_TRUE(section.modeSegments(StatKind::Memory)[0]->isChecked());
    EXPECT_TRUE(section.modeSegments(StatKind::Disk)[1]->isChecked());
    EXPECT_EQ(section.modeSegments(StatKind::Disk)[1]->text(), QString("Free GB"));

    // Turning cpu on shows it at once, sampled: no load measured yet.
    section.toggle(StatKind::Cpu)->click();
    EXPECT_EQ(stats.shown(), StatKindSet({StatKind::Cpu}));
    EXPECT_TRUE(stats.sampling());
    EXPECT_FALSE(section.value(StatKind::Cpu)->isHidden());
    EXPECT_EQ(section.value(StatKind::Cpu)->text(), QString("0%"));

    // A nearly full disk reads red once it reads as a share.
    section.toggle(StatKind::Disk)->click();
    EXPECT_EQ(section.value(StatKind::Disk)->text(), QString("30 B"));
    section.modeSegments(StatKind::Disk)[0]->click();
    EXPECT_EQ(stats.diskMode(), SystemStats::ValueMode::UsedPercent);
    EXPECT_EQ(defaults.string("stats.diskMode"), QString("usedPercent"));
    EXPECT_EQ(section.value(StatKind::Disk)->text(), QString("97%"));
    const QColor red = section.value(StatKind::Disk)->palette().color(QPalette::WindowText);
    // Compares channels and leaves the exact shade open; a grey, black or white text colour has
    // equal channels and would fail.
    EXPECT_GT(red.red(), 2 * red.green());

    // No battery: a dash.
    section.toggle(StatKind::Battery)->click();
    EXPECT_EQ(section.value(StatKind::Battery)->text(), QString("\u2013"));

    section.iconsToggle()->click();
    EXPECT_FALSE(stats.showIcons());
    EXPECT_EQ(defaults.boolean("stats.icons"), false);

    // A change made elsewhere (another section, a menu) shows here too.
    stats.setShown(StatKind::Cpu, false);
    EXPECT_FALSE(section.toggle(StatKind::Cpu)->isChecked());
    EXPECT_TRUE(section.value(StatKind::Cpu)->isHidden());
}

TEST(StatsScreenshots, DetailViewsAndSettingsSection)
{
    ViewsStatsRig rig;
    for (StatKind kind : StatKinds::all) {
        // The lambda refers to the loop's own kind, so it must be called before the round ends, as
        // statsScreenshots does.
        statsScreenshots("stats-detail-" + StatKinds::rawValue(kind),
                         [&] { return new StatDetailView(kind, *rig.stats); });
    }
    ViewsStatsRig noBattery(false);
    statsScreenshots("stats-detail-battery-none", [&] { return new StatDetailView(StatKind::Battery, *noBattery.stats); });
    statsScreenshots("stats-settings", [&]() -> QWidget* {
        auto* page = new QWidget;
        // With the width fixed, adjustSize changes only the height to suit the contents.
        page->setFixedWidth(520);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 20, 20, 20);
        // The layout makes the section a child of page, so deleting the page deletes both.
        column->addWidget(new StatsSettings(*rig.stats));
        return page;
    });
    EXPECT_TRUE(QFile::exists(test::screenshotDir() + "/stats-settings-dark.png"));
}

} // namespace kov
