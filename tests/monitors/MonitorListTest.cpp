/*
 * Checks how MonitorList combines a display list with AV service entries into Monitor records:
 * which entry's channel goes to which display, how keys get their ordinals, how the result is
 * sorted and where a name comes from. ListRig holds both inputs in memory, so a test assigns new
 * lists and calls currentMonitors() again to see the new result. The last two tests put the same
 * list behind a DisplayManager and follow its controllers through reloadMonitors(), where the key
 * decides which controller object survives.
 */
#include "StartupFakes.h"

#include "app/core/Localization.h"
#include "app/monitors/MonitorList.h"

#include <QMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

class ListDisplays final : public Displays {
public:
    QList<DisplayInfo> online() const override { return list; }
    QList<DisplayInfo> list;
};

// The connector stays empty, so pairing goes by vendor, model and serial unless the test sets a
// port on the result.
DisplayInfo display(quint32 id, quint32 vendor, quint32 model, quint32 serial, bool main = false)
{
    DisplayInfo d;
    d.id = id;
    d.vendor = vendor;
    d.model = model;
    d.serial = serial;
    d.main = main;
    d.pixelSize = QSizeF(2560, 1440);
    d.refreshRate = 60;
    return d;
}

// A channel is only compared by identity here; one over a bus that is never used.
DDCChannelPtr token() { return std::make_shared<DDCChannel>(nullptr, nullptr); }

// A std::nullopt leaves the attribute out of the map, which is not the same as a 0 stored there.
// Each call makes its own channel, so comparing pointers tells which entry a monitor was paired
// with.
AVServiceEntry entry(std::optional<quint32> vendor, std::optional<quint32> model, std::optional<quint32> serial,
                   const char* name = nullptr)
{
    QVariantMap product;
    if (vendor)
        product["LegacyManufacturerID"] = *vendor;
    if (model)
        product["ProductID"] = *model;
    if (serial)
        product["SerialNumber"] = *serial;
    if (name)
        product["ProductName"] = QString::fromUtf8(name);
    product["ManufacturerID"] = "GSM";
    product["YearOfManufacture"] = 2021;
    product["WeekOfManufacture"] = 12;
    AVServiceEntry e;
    e.channel = token();
    e.edidUUID = "00000000-0000-0000-0000-000000000001";
    e.attributes = {{"ProductAttributes", product}, {"MaximumRefreshRate", 144}, {"SupportsPQEOTF", 1}};
    return e;
}

struct ListRig {
    StartupRig rig;
    ListDisplays displays;
    QList<AVServiceEntry> entries;
    // The lambdas read entries and screenNames through this each time they are called, so a test
    // may fill them after the rig is built. For the same reason a ListRig has to stay where it was
    // constructed.
    std::shared_ptr<MonitorList> list = std::make_shared<MonitorList>(
        displays, [this] { return entries; }, rig.store, nullptr,
        [this](const DisplayInfo& d) { return screenNames.value(d.id); });
    QHash<quint32, QString> screenNames;

    std::unique_ptr<DisplayManager> manager()
    {
        // Replaces the rig's own list, so that a change to displays.list reaches the manager at
        // its next reloadMonitors().
        auto s = rig.services();
        s.monitorList = list;
        return std::make_unique<DisplayManager>(rig.platform, s, QStringList{"kovantri", "--dump"});
    }
};

} // namespace

TEST(MonitorList, PairsByPortThenIdentityNeverByOrder)
{
    ListRig r;
    const auto eMissingSerial = entry(1, 10, std::nullopt, "Missing serial");
    const auto eAnySerial = entry(2, 20, 999, "Any serial");
    const auto eMismatch = entry(3, 30, 5, "Mismatch");
    const auto eSpare = entry(7, 70, 0, "Spare");
    auto eOnPort = entry(1, 10, 0, "On DP-2");
    eOnPort.connector = "card0-DP-2";
    auto eOtherPort = entry(9, 90, 0, "On DP-3");
    eOtherPort.connector = "card0-DP-3";
    auto eOtherCard = entry(5, 50, 0, "On card1's DP-7");
    eOtherCard.connector = "card1-DP-7";
    auto eLateMonitor = entry(6, 60, 0, "Plugged in since");
    eLateMonitor.connector = "card0-DP-5";
    // The spare stands first and the others are out of step with the displays, so pairing by
    // position would hand display 1 the spare's channel.
    r.entries = {eSpare, eMismatch, eOtherPort, eAnySerial, eOnPort, eMissingSerial, eOtherCard, eLateMonitor};
    auto onPort = display(6, 1, 10, 0); // its port's entry wins over an identity match
    onPort.connector = "card0-DP-2";
    auto otherIdentity = display(8, 9, 90, 0); // same identity, other port: not its entry
    otherIdentity.connector = "card0-DP-4";
    auto otherCard = display(9, 5, 50, 0); // same identity, same port name on another card: not its entry
    otherCard.connector = "card0-DP-7";
    auto replaced = display(10, 7, 77, 0); // its port's entry tells another monitor's identity
    replaced.connector = "card0-DP-5";
    r.displays.list = {
        display(1, 1, 10, 1234), // entry without a serial number pairs whatever the serial
        display(2, 2, 20, 0),    // serial 0 pairs with any serial
        display(3, 3, 30, 6),    // serial mismatch: no channel, the spare stays unused
        display(4, 4, 40, 0),    // nothing matches: no channel
        onPort,
        otherIdentity,
        otherCard,
        replaced,
    };
    const auto monitors = r.list->currentMonitors();
    ASSERT_EQ(monitors.size(), 8);
    // QMap::value() gives a null channel for an absent ID too, so it is the size check above that
    // shows the unpaired displays are still listed.
    QMap<quint32, DDCChannelPtr> channels;
    QMap<quint32, QString> names;
    for (const auto& m : monitors) {
        channels.insert(m.displayID, m.ddc);
        names.insert(m.displayID, m.name);
    }
    EXPECT_EQ(channels.value(1), eMissingSerial.channel);
    EXPECT_EQ(channels.value(2), eAnySerial.channel);
    EXPECT_EQ(channels.value(3), nullptr);
    EXPECT_EQ(channels.value(4), nullptr);
    EXPECT_EQ(channels.value(6), eOnPort.channel);
    EXPECT_EQ(channels.value(8), nullptr);
    EXPECT_EQ(channels.value(9), nullptr);
    EXPECT_EQ(channels.value(10), nullptr);
    EXPECT_EQ(names.value(6), "On DP-2");
    EXPECT_EQ(names.value(3), L10n::text("External monitor"));
    // No display here is main, so the order is by display ID: index 0 is display 1, with the facts
    // of its paired entry, and index 2 is display 3, which has no entry and therefore no EDID
    // UUID.
    EXPECT_EQ(monitors[0].manufacturer, QString("GSM"));
    EXPECT_EQ(monitors[0].maxRefresh, 144);
    EXPECT_TRUE(monitors[0].supportsHDR);
    EXPECT_EQ(monitors[0].year, 2021);
    EXPECT_FALSE(monitors[2].edidUUID);
}

TEST(MonitorList, KeysAreUniqueInDisplayOrder)
{
    ListRig r;
    // The first three share one identity and differ only in ID. The last serial is the largest
    // 32-bit value and has to appear in the key as an unsigned number, not as -1.
    r.displays.list = {display(30, 0x1E6D, 0x5B09, 0), display(10, 0x1E6D, 0x5B09, 0),
                       display(20, 0x1E6D, 0x5B09, 0), display(40, 0x10AC, 0xA0CB, 4294967295u)};
    QStringList keys;
    for (const auto& m : r.list->currentMonitors())
        keys << QString::number(m.displayID) + "=" + m.key;
    // Ordinals follow the display list; the result is then sorted by display ID.
    EXPECT_EQ(keys, QStringList({"10=1E6D-5B09-0#2", "20=1E6D-5B09-0#3", "30=1E6D-5B09-0", "40=10AC-A0CB-4294967295"}));

    // Which of two equal monitors has a channel decides nothing: the first in the list
    // keeps the bare key (and the settings under it).
    for (const int withChannel : {0, 1}) {
        SCOPED_TRACE(withChannel);
        auto first = display(1, 5, 5, 0);
        first.connector = "card0-DP-1";
        auto second = display(2, 5, 5, 0);
        second.connector = "card0-DP-2";
        r.displays.list = {first, second};
        auto e = entry(5, 5, 0);
        // The entry's identity fits both displays, so its connector alone decides which of them
        // gets the channel.
        e.connector = withChannel == 0 ? first.connector : second.connector;
        r.entries = {e};
        const auto monitors = r.list->currentMonitors();
        ASSERT_EQ(monitors.size(), 2);
        EXPECT_EQ(monitors[0].key, "0005-0005-0");
        EXPECT_EQ(monitors[1].key, "0005-0005-0#2");
        // IDs 1 and 2 sort in list order, so withChannel is also the index of the monitor that
        // owns the entry's port.
        EXPECT_EQ(monitors[withChannel].ddc, e.channel);
    }
}

TEST(MonitorList, SkipsBuiltInAndMirrorsAndPutsMainFirst)
{
    ListRig r;
    auto panel = display(1, 0x06AF, 0x1, 0);
    panel.builtin = true;
    auto mirror = display(9, 0x2, 0x2, 0);
    // Refers to display 5 in the same list: the mirrored display stays and its mirror is left out.
    mirror.mirrorOf = 5;
    r.displays.list = {panel, display(5, 0x3, 0x3, 0), mirror, display(99, 0x4, 0x4, 0, true)};
    QList<quint32> ids;
    for (const auto& m : r.list->currentMonitors())
        ids << m.displayID;
    // 99 comes first because it is main, although it has the higher ID and was listed last.
    EXPECT_EQ(ids, (QList<quint32>{99, 5}));
}

TEST(MonitorList, NameFallsBackToScreenThenGenericText)
{
    ListRig r;
    r.displays.list = {display(1, 1, 1, 0), display(2, 2, 2, 0)};
    // There are no entries, so no product name exists to take precedence. ID 2 has no screen name
    // either and ends at the generic text.
    r.screenNames[1] = "DELL U2720Q";
    const auto monitors = r.list->currentMonitors();
    EXPECT_EQ(monitors[0].name, "DELL U2720Q");
    EXPECT_EQ(monitors[1].name, L10n::text("External monitor"));
}

TEST(MonitorList, ReloadKeepsControllersByKeyAndPublishesOnce)
{
    ListRig r;
    r.displays.list = {display(1, 1, 1, 0), display(2, 2, 2, 0)};
    auto m = r.manager();
    ASSERT_EQ(m->controllers().size(), 2);
    const auto first = m->controllers()[0];
    auto second = m->controllers()[1];

    QSignalSpy spy(m.get(), &DisplayManager::controllersChanged);
    m->reloadMonitors();
    EXPECT_EQ(spy.count(), 1); // also when nothing changed
    EXPECT_EQ(m->controllers()[0], first);
    EXPECT_EQ(m->controllers()[1], second);

    // The kept controller receives the fresh record; a gone key drops its controller.
    r.displays.list = {display(7, 1, 1, 0), display(3, 3, 3, 0)};
    // The weak pointer watches the controller without owning it. The test's own shared pointer
    // must be reset before the reload, or it would keep the object alive and expired() would be
    // false.
    std::weak_ptr<MonitorController> gone = second;
    second.reset();
    m->reloadMonitors();
    EXPECT_TRUE(gone.expired());
    ASSERT_EQ(m->controllers().size(), 2);
    EXPECT_EQ(m->controllers()[0]->key(), "0003-0003-0");
    // Display 1 came back as display 7 with the same key, 0001-0001-0. The controller object is
    // the same one, but it moves from index 0 to index 1 because ID 3 sorts before 7.
    EXPECT_EQ(m->controllers()[1], first);
    EXPECT_EQ(first->monitor().displayID, 7u);
    EXPECT_EQ(spy.count(), 2);
}

TEST(MonitorList, SecondOfTwoEqualMonitorsTakesBareKeyWhenFirstLeaves)
{
    ListRig r;
    r.displays.list = {display(1, 5, 5, 0), display(2, 5, 5, 0)};
    auto m = r.manager();
    const auto bare = m->controllers()[0];
    const auto ordinal = m->controllers()[1];
    EXPECT_EQ(ordinal->key(), "0005-0005-0#2");
    r.displays.list = {display(2, 5, 5, 0)};
    m->reloadMonitors();
    ASSERT_EQ(m->controllers().size(), 1);
    // Controllers are kept by key, not by display. With display 1 gone, display 2 is the first of
    // its identity and gets the bare key, so the controller that showed display 1 now carries
    // display 2's record and the one for "#2" leaves the list.
    EXPECT_EQ(m->controllers()[0], bare);
    EXPECT_EQ(bare->monitor().displayID, 2u);
}
