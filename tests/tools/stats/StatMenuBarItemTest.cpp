#include "app/tools/stats/StatDetailView.h"
#include "app/tools/stats/StatMenuBarItem.h"
#include "app/tools/stats/SystemStats.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxStatusItems.h"
#include "platform/sim/SimStatusItems.h"
#include "tools/stats/FakeHostCounters.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace kov {
namespace {

using test::FakeHostCounters;

// The model with its items in the simulated menu bar.
struct BarStatsRig {
    MemoryDefaults defaults;
    VirtualClock clock;
    FakeHostCounters host;
    SimStatusItems bar;
    std::unique_ptr<SystemStats> stats;
    int settingsOpened = 0;

    BarStatsRig()
    {
        host.mem = HostCounters::Memory{16'000'000'000, 500'000'000, 0, 0};
        host.volume = HostCounters::Volume{100'000'000'000, 500'000'000'000};
        HostCounters::PowerSource b;
        b.internalBattery = true;
        b.currentCapacity = 64;
        host.power = std::vector{b};
        host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 0, 0}};
        stats = std::make_unique<SystemStats>(defaults, clock, host);
        stats->setItemFactory(StatMenuBarItem::factory(*stats, bar));
        stats->setOpenSettings([this] { ++settingsOpened; });
    }
    SimStatusItem* item(StatKind kind) const { return bar.ownItem(StatMenuBarItem::autosaveName(kind)); }
};

} // namespace

TEST(StatMenuBarItems, OneItemPerShownKindInKindOrder)
{
    BarStatsRig rig;
    rig.stats->setShown({StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Disk, StatKind::Network});
    EXPECT_EQ(rig.bar.order(), QStringList({"kova.stat.cpu", "kova.stat.memory", "kova.stat.battery",
                                            "kova.stat.disk", "kova.stat.network"}));
    for (SimStatusItem* item : rig.bar.ownItems())
        EXPECT_EQ(item->length(), StatusItems::variableLength);

    // Memory nearly all used: red title and symbol; cpu (no load measured yet) in the bar's colour.
    const StatusItemLook memory = rig.item(StatKind::Memory)->look();
    EXPECT_EQ(memory.title, QString(" 97%"));
    EXPECT_EQ(memory.titleColor, StatMenuBarItem::red());
    EXPECT_EQ(memory.tint, StatMenuBarItem::red());
    EXPECT_EQ(memory.imagePosition, StatusItemLook::ImagePosition::Leading);
    EXPECT_TRUE(memory.templateImage);
    EXPECT_EQ(memory.accessibleDescription, QString("Memory"));
    const StatusItemLook cpu = rig.item(StatKind::Cpu)->look();
    EXPECT_EQ(cpu.title, QString(" 0%"));
    EXPECT_FALSE(cpu.titleColor.isValid());
    EXPECT_FALSE(cpu.tint.isValid());
    EXPECT_EQ(cpu.font->pixelSize(), 12);

    // The network shows its two lines as the image alone; the received rate is the line a
    // tray's square shows in its place.
    const StatusItemLook net = rig.item(StatKind::Network)->look();
    EXPECT_EQ(net.imagePosition, StatusItemLook::ImagePosition::Only);
    EXPECT_EQ(net.title, QString("\u2193 0 B/s"));
    EXPECT_FALSE(net.image.isNull());
    EXPECT_EQ(net.toolTip, QString("Network: \u2191 0 B/s  \u2193 0 B/s"));

    // Icons off: titles alone, the network unchanged.
    rig.stats->setShowIcons(false);
    EXPECT_EQ(rig.item(StatKind::Cpu)->look().imagePosition, StatusItemLook::ImagePosition::None);
    EXPECT_TRUE(rig.item(StatKind::Cpu)->look().image.isNull());
    EXPECT_EQ(rig.item(StatKind::Network)->look(), net);

    // Taking statistics off takes their items out of the bar.
    rig.stats->setShown({StatKind::Disk});
    EXPECT_EQ(rig.bar.order(), QStringList({"kova.stat.disk"}));
    rig.stats->setShown(StatKindSet{});
    EXPECT_TRUE(rig.bar.ownItems().isEmpty());
    EXPECT_FALSE(rig.stats->sampling());
}

TEST(StatMenuBarItems, AClickOpensTheDetailWhoseButtonLeadsToSettings)
{
    BarStatsRig rig;
    rig.stats->setShown(StatKind::Battery, true);
    auto* item = dynamic_cast<StatMenuBarItem*>(rig.stats->item(StatKind::Battery));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->popup());
    EXPECT_TRUE(item->statusItem().menu().isEmpty());
    EXPECT_FALSE(item->popup()->isVisible());

    const QString tip = rig.item(StatKind::Battery)->look().toolTip;
    EXPECT_FALSE(tip.isEmpty());
    rig.item(StatKind::Battery)->click();
    EXPECT_TRUE(item->popup()->isVisible());
    // The open detail is not covered by the item's tool tip; closed, the tip is back.
    EXPECT_TRUE(rig.item(StatKind::Battery)->look().toolTip.isEmpty());
    EXPECT_EQ(item->detailView()->kind(), StatKind::Battery);
    EXPECT_EQ(item->detailView()->rows().front(), qMakePair(QString("Charge"), QString("64%")));

    item->detailView()->settingsButton()->click();
    EXPECT_EQ(rig.settingsOpened, 1);
    EXPECT_FALSE(item->popup()->isVisible());
    EXPECT_EQ(rig.item(StatKind::Battery)->look().toolTip, tip);

    // The battery goes: the open detail shrinks to its note with the next sample.
    rig.item(StatKind::Battery)->click();
    const int tall = item->popup()->height();
    rig.host.power = std::vector<HostCounters::PowerSource>{};
    rig.clock.advance(SystemStats::sampleIntervalMs);
    EXPECT_FALSE(item->detailView()->note()->isHidden());
    EXPECT_LT(item->popup()->height(), tall);
    EXPECT_EQ(rig.item(StatKind::Battery)->look().title, QString(" \u2013"));
    item->popup()->hide();

    // Samples taken while it was closed show, and size the detail, when it opens again.
    HostCounters::PowerSource back;
    back.internalBattery = true;
    back.currentCapacity = 31;
    rig.host.power = std::vector{back};
    rig.clock.advance(SystemStats::sampleIntervalMs);
    rig.item(StatKind::Battery)->click();
    EXPECT_TRUE(item->detailView()->note()->isHidden());
    EXPECT_EQ(item->detailView()->rows().front(), qMakePair(QString("Charge"), QString("31%")));
    QApplication::processEvents();
    EXPECT_EQ(item->popup()->height(), item->popup()->sizeHint().height()) << item->detailView()->rows().size();
    item->popup()->hide();
}

TEST(StatMenuBarItems, TheBarIsToldOnlyOfChangedLooks)
{
    BarStatsRig rig;
    rig.stats->setShown(StatKind::Disk, true);
    SimStatusItem* disk = rig.item(StatKind::Disk);
    const StatusItemLook first = disk->look();
    rig.clock.advance(SystemStats::sampleIntervalMs);
    EXPECT_EQ(disk->look(), first);
    rig.host.volume = HostCounters::Volume{10'000'000'000, 500'000'000'000};
    rig.clock.advance(SystemStats::sampleIntervalMs);
    EXPECT_EQ(disk->look().title, QString(" 10 GB"));
}

TEST(StatsScreenshots, ItemsInLightAndDarkTrays)
{
    // Every item as a tray of 26 pixels and of double size draws it, on a light and on a dark
    // panel, in the ink the desktop gives and ringed where it gives none; plus the network's
    // two lines as a bar that shows wide items draws them.
    BarStatsRig rig;
    rig.host.cpus = std::vector<HostCounters::ProcessorTicks>{{0, 0, 0, 0}};
    rig.stats->setShown({StatKind::Cpu, StatKind::Memory, StatKind::Battery, StatKind::Disk, StatKind::Network});
    rig.host.cpus = std::vector<HostCounters::ProcessorTicks>{{120, 40, 40, 0}};
    rig.host.net = std::vector<HostCounters::InterfaceBytes>{{"eth0", 3'000'000, 90'000}};
    rig.clock.advance(SystemStats::sampleIntervalMs);

    const QString dir = test::screenshotDir();
    for (const auto& [dark, said] : {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}, std::pair{true, false}}) {
        const QColor panel = dark ? QColor(0x24, 0x24, 0x24) : QColor(0xf2, 0xf2, 0xf2);
        const TrayInk inkFor = TrayInk::forForeground(said ? std::optional<QColor>(dark ? QColor(0xee, 0xee, 0xee) : QColor(0x20, 0x20, 0x20))
                                                           : std::nullopt);
        const QColor ink = inkFor.fill;
        QImage strip(5 * 86 + 8 + 80, 60, QImage::Format_ARGB32_Premultiplied);
        strip.fill(panel);
        QPainter p(&strip);
        int x = 4;
        for (StatKind kind : StatKinds::all) {
            const StatusItemLook look = rig.item(kind)->look();
            p.drawImage(QPoint(x, 17), LinuxStatusItem::render(look, QSize(26, 26), inkFor, 11));
            p.drawImage(QPoint(x + 30, 4), LinuxStatusItem::render(look, QSize(52, 52), inkFor, 11));
            x += 86;
        }
        // The network's own image at its size, coloured like a template.
        QImage net = rig.item(StatKind::Network)->look().image;
        QImage tinted(net.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(ink);
        QPainter t(&tinted);
        t.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        t.drawImage(0, 0, net);
        t.end();
        p.drawImage(QPoint(x + 4, 16), tinted);
        p.end();
        EXPECT_TRUE(strip.save(dir + QStringLiteral("/stats-items-%1%2.png").arg(dark ? "dark" : "light", said ? "" : "-unknown")));
    }
}

} // namespace kov
