/*
 * Follows monitors from a fixture DRM tree to the finished list without a display server.
 * drm::scanConnectors() reads the connectors, drm::merge() adds what the windowing system tells
 * about outputs and screens, AVServiceScanner finds the DDC entries, and MonitorList joins the two
 * sides. Both sides read the same tree root, so they describe the same ports, and a test has to
 * add its connectors before it asks for the list. The first test runs a table of sessions through
 * that whole path, while the later ones look at names, at merge() by itself and at the matching
 * helpers beneath it.
 */
#include "app/core/Localization.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/DrmTree.h"
#include "fixtures/EdidBuilder.h"
#include "platform/Defaults.h"
#include "platform/Edid.h"
#include "platform/linux/DrmDisplays.h"
#include "platform/linux/LinuxDisplayServices.h"

#include <QMap>

#include <gtest/gtest.h>

#include <algorithm>

namespace kov {
namespace {

using test::buildEdid;
using test::DrmTree;
using test::edidOf;
using test::EdidFields;

const QByteArray kLG = edidOf("GSM", "LG ULTRAFINE", 0x5b09, 1);
const QByteArray kDell = edidOf("DEL", "DELL U2720Q", 0xa0f1, 3);
// Belongs to the built-in panel. It has no monitor name, and its identity must not turn up among
// the expected keys.
const QByteArray kPanel = edidOf("BOE", "", 0x0abc, 0);
// With serial 0, two monitors carrying this EDID share the key 1E6D-7707-0, so only their ports
// can tell them apart.
const QByteArray kTwin = edidOf("GSM", "LG HDR 4K", 0x7707, 0);
// A key is vendor and model in hex, then the serial in decimal. An EDID packs the maker's three
// letters into five bits each, with A as 1: "GSM" is 7, 19, 13, and 7 * 1024 + 19 * 32 + 13 = 7789
// = 0x1E6D. "DEL" gives 0x10AC in the same way.
constexpr const char* kLGKey = "1E6D-5B09-1";
constexpr const char* kDellKey = "10AC-A0F1-3";

// The session's windowing outputs, as RandR gives them.
DisplayInfo output(quint32 id, const char* name, QByteArray edid = {}, bool main = false)
{
    DisplayInfo d;
    d.id = id;
    d.screenName = QString::fromLatin1(name);
    d.edid = std::move(edid);
    // The parameter has been moved from by now, so the IDs must be decoded from d.edid. The
    // parameter does not hide the namespace of the same name, because a name before :: is looked
    // up among namespaces and types only.
    const edid::Ids ids = edid::decodeIds(d.edid);
    d.vendor = ids.vendor;
    d.model = ids.model;
    d.serial = ids.serial;
    d.main = main;
    d.pixelSize = QSizeF(1920, 1080);
    return d;
}

// An empty string stands for a fact the windowing system does not tell. Most sessions give just a
// name, and the maker comes last because a single session needs it.
drm::ScreenInfo screen(const char* name, const char* model = "", const char* serial = "", bool primary = false,
                       const char* maker = "")
{
    drm::ScreenInfo s;
    s.name = QString::fromLatin1(name);
    s.manufacturer = QString::fromLatin1(maker);
    s.model = QString::fromLatin1(model);
    s.serial = QString::fromLatin1(serial);
    s.pixelSize = QSizeF(2560, 1440);
    s.refreshRate = 60;
    s.primary = primary;
    return s;
}

// The kernel's connectors merged with a session's outputs and screens, as LinuxDisplays
// merges them, without a display server.
class SessionDisplays final : public Displays {
public:
    // Scans the tree again on each call, so a connector added or changed later shows up in the
    // next list without any notice.
    QList<DisplayInfo> online() const override { return drm::merge(drm::scanConnectors(root), outputs, screens); }
    QString root;
    QList<DisplayInfo> outputs;
    QList<drm::ScreenInfo> screens;
};

struct Expected {
    const char* key;
    const char* bus;    // the i2c node the monitor's DDC channel uses; "" for none
    const char* screen; // the screen a window for it goes to; "" when unknown
};

// One row of the table: what the kernel shows, what the windowing system adds, and the monitors
// that must come out. The order of the expected rows does not matter, since they are compared by
// key.
struct Session {
    const char* what;
    QList<DrmTree::Connector> connectors;
    QList<DisplayInfo> outputs;
    QList<drm::ScreenInfo> screens;
    QList<Expected> expected;
};

// Every monitor of one session: key, bus and screen, by key.
QMap<QString, QPair<QString, QString>> monitorsOf(const DrmTree& tree, const QList<DisplayInfo>& outputs,
                                                  const QList<drm::ScreenInfo>& screens)
{
    SessionDisplays displays;
    displays.root = tree.root();
    displays.outputs = outputs;
    displays.screens = screens;
    LinuxDisplayServices services(tree.root(), tree.devRoot());
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    // The scan runs when the list asks for entries, on the same tree that displays reads. The list
    // is given references to displays and store, so both are declared before it and outlive it.
    MonitorList list(displays, [&] { return AVServiceScanner::scan(&services); }, store, nullptr,
                     [](const DisplayInfo&) { return QString(); });
    QMap<QString, QPair<QString, QString>> out;
    for (const Monitor& m : list.currentMonitors()) {
        // Keeps what follows the last slash of the bus name, the i2c node itself. A monitor
        // without a channel, or whose channel has no bus, gives an empty string, which is how the
        // table writes "none".
        const QString bus = m.ddc && m.ddc->bus() ? m.ddc->bus()->name().section(QLatin1Char('/'), -1) : QString();
        // insert() would silently replace an earlier monitor with the same key, and the comparison
        // could then pass with one monitor too many. This check turns a duplicate key into a
        // failure.
        EXPECT_FALSE(out.contains(m.key)) << m.key.toStdString();
        out.insert(m.key, {bus, displays.screenOf(m.displayID)});
    }
    return out;
}

// One monitor per connected external connector, its key from that connector's EDID and its
// bus from that connector, whatever the windowing system adds and in whatever order it
// lists its outputs and screens.
TEST(MonitorsFromKernel, OneMonitorPerExternalConnectorInEverySession)
{
    using C = DrmTree;
    // The two buses are attached in different ways, withChild() and withDdc(), so the sessions
    // using this pair cover both. The bus numbers differ from the port numbers, so a bus cannot be
    // found by counting ports.
    const QList<DrmTree::Connector> lgAndDell = {C::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7"),
                                                 C::connector("card0-HDMI-A-1").withEdid(kDell).withDdc("i2c-3")};
    // The panel has a bus of its own, i2c-2. Neither it nor its bus may appear in the expected
    // monitors, and it must not shift the other two onto wrong outputs or buses.
    const QList<DrmTree::Connector> panelAndTwo = {C::connector("card0-eDP-1").withEdid(kPanel).withChild("i2c-2"),
                                                   C::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7"),
                                                   C::connector("card0-DP-2").withEdid(kDell).withChild("i2c-8")};
    // A screen is expected where a name or an identity settles it. Outputs such as XWAYLAND0
    // without an EDID settle nothing, so the screen stays empty, yet the number of monitors still
    // follows the connectors. An EDID outweighs a port name: where output DP-1 shows kDell while
    // connector DP-1 shows kLG, they are two monitors, and the one known from the output alone has
    // no bus. Two screens that fit two monitors equally well are left unassigned.
    const Session sessions[] = {
        {"X11, outputs with EDIDs",
         lgAndDell,
         {output(0x41, "DP-1", kLG, true), output(0x42, "HDMI-1", kDell)},
         {},
         {{kLGKey, "i2c-7", "DP-1"}, {kDellKey, "i2c-3", "HDMI-1"}}},
        {"XWayland, 2 outputs without EDID",
         lgAndDell,
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{kLGKey, "i2c-7", ""}, {kDellKey, "i2c-3", ""}}},
        {"XWayland, 3 outputs with a laptop panel",
         panelAndTwo,
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1"), output(0x22, "XWAYLAND2")},
         {},
         {{kLGKey, "i2c-7", ""}, {kDellKey, "i2c-8", ""}}},
        {"XWayland naming its outputs by connector",
         panelAndTwo,
         {output(0x20, "eDP-1", {}, true), output(0x21, "DP-2"), output(0x22, "DP-1")},
         {},
         {{kLGKey, "i2c-7", "DP-1"}, {kDellKey, "i2c-8", "DP-2"}}},
        {"XWayland, 2 outputs and only one monitor",
         {C::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7")},
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{kLGKey, "i2c-7", ""}}},
        {"no X display", lgAndDell, {}, {}, {{kLGKey, "i2c-7", ""}, {kDellKey, "i2c-3", ""}}},
        {"Xvfb, 1 output and 2 connectors",
         lgAndDell,
         {output(0x3f, "screen", {}, true)},
         {},
         {{kLGKey, "i2c-7", ""}, {kDellKey, "i2c-3", ""}}},
        {"Wayland, screens named by connector",
         lgAndDell,
         {},
         {screen("HDMI-A-1"), screen("DP-1", "", "", true)},
         {{kLGKey, "i2c-7", "DP-1"}, {kDellKey, "i2c-3", "HDMI-A-1"}}},
        {"Wayland, screens named screenN, known by model and serial",
         lgAndDell,
         {},
         {screen("screen0", "DELL U2720Q", "104NTXRAB123"), screen("screen1", "LG ULTRAFINE", "104NTXRAB123", true)},
         {{kLGKey, "i2c-7", "screen1"}, {kDellKey, "i2c-3", "screen0"}}},
        {"Wayland, two monitors of one model told apart by their makers' letters",
         {C::connector("card0-DP-1").withEdid(edidOf("GSM", "MONITOR", 0x1111, 0)).withChild("i2c-7"),
          C::connector("card0-DP-2").withEdid(edidOf("DEL", "MONITOR", 0x1111, 0)).withChild("i2c-8")},
         {},
         {screen("screen0", "MONITOR", "", false, "DEL"), screen("screen1", "MONITOR", "", true, "GSM")},
         {{"1E6D-1111-0", "i2c-7", "screen1"}, {"10AC-1111-0", "i2c-8", "screen0"}}},
        {"Wayland, two screens of one model and maker: neither is guessed",
         {C::connector("card0-DP-1").withEdid(kTwin).withChild("i2c-7"),
          C::connector("card0-DP-2").withEdid(kTwin).withChild("i2c-8")},
         {},
         {screen("screen0", "LG HDR 4K"), screen("screen1", "LG HDR 4K", "", true)},
         {{"1E6D-7707-0", "i2c-7", ""}, {"1E6D-7707-0#2", "i2c-8", ""}}},
        {"a monitor whose port has no bus",
         {C::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7"), C::connector("card0-DP-2").withEdid(kDell)},
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{kLGKey, "i2c-7", ""}, {kDellKey, "", ""}}},
        {"an X output named for a connector that shows another monitor's EDID",
         {C::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7")},
         {output(0x41, "DP-1", kDell, true)},
         {},
         {{kLGKey, "i2c-7", ""}, {kDellKey, "", "DP-1"}}},
        {"two monitors with the same EDID",
         {C::connector("card0-DP-1").withEdid(kTwin).withChild("i2c-7"),
          C::connector("card0-DP-2").withEdid(kTwin).withChild("i2c-8")},
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{"1E6D-7707-0", "i2c-7", ""}, {"1E6D-7707-0#2", "i2c-8", ""}}},
        // The ordinal follows the ports, whichever of the two has a bus.
        {"two monitors with the same EDID, the first without a bus",
         {C::connector("card0-DP-1").withEdid(kTwin), C::connector("card0-DP-2").withEdid(kTwin).withChild("i2c-8")},
         {},
         {},
         {{"1E6D-7707-0", "", ""}, {"1E6D-7707-0#2", "i2c-8", ""}}},
        {"two monitors with the same EDID, the second without a bus",
         {C::connector("card0-DP-1").withEdid(kTwin).withChild("i2c-7"), C::connector("card0-DP-2").withEdid(kTwin)},
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{"1E6D-7707-0", "i2c-7", ""}, {"1E6D-7707-0#2", "", ""}}},
        // An iGPU and a dGPU each with a DP-1: a bus never goes to the other card's monitor.
        {"two cards with a DP-1 each, the bus on the second card's",
         {C::connector("card0-DP-1").withEdid(kDell), C::connector("card1-DP-1").withEdid(kLG).withChild("i2c-9")},
         {},
         {},
         {{kDellKey, "", ""}, {kLGKey, "i2c-9", ""}}},
        {"two cards with a DP-1 each, the bus on the first card's, under X11",
         {C::connector("card0-DP-1").withEdid(kDell).withDdc("i2c-3"), C::connector("card1-DP-1").withEdid(kLG)},
         {output(0x41, "DP-1", kDell, true), output(0x42, "DP-1-1", kLG)},
         {},
         {{kDellKey, "i2c-3", "DP-1"}, {kLGKey, "", "DP-1-1"}}},
        {"two cards with a DP-1 each, a bus on both, under XWayland",
         {C::connector("card0-DP-1").withEdid(kDell).withDdc("i2c-3"),
          C::connector("card1-DP-1").withEdid(kLG).withChild("i2c-9")},
         {output(0x20, "XWAYLAND0", {}, true), output(0x21, "XWAYLAND1")},
         {},
         {{kDellKey, "i2c-3", ""}, {kLGKey, "i2c-9", ""}}},
        {"two cards with a DP-1 each and the same monitor on both",
         {C::connector("card0-DP-1").withEdid(kTwin), C::connector("card1-DP-1").withEdid(kTwin).withChild("i2c-9")},
         {},
         {},
         {{"1E6D-7707-0", "", ""}, {"1E6D-7707-0#2", "i2c-9", ""}}},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.what);
        DrmTree tree;
        for (const auto& c : s.connectors)
            tree.add(c);
        // Added to each session: a disconnected port must give no monitor, even with a bus beneath
        // it. Some of the two-card sessions use i2c-9 for a connected port as well, and there the
        // bus must still reach that port's monitor.
        tree.add(C::connector("card0-DP-9").withStatus("disconnected").withChild("i2c-9"));
        QMap<QString, QPair<QString, QString>> expected;
        for (const Expected& e : s.expected)
            expected.insert(QString::fromLatin1(e.key), {QString::fromLatin1(e.bus), QString::fromLatin1(e.screen)});

        EXPECT_EQ(monitorsOf(tree, s.outputs, s.screens), expected);

        QList<DisplayInfo> outputs = s.outputs;
        QList<drm::ScreenInfo> screens = s.screens;
        // The tree stays as it is and only the windowing side is turned round. Matching by
        // position could pass the first comparison but would swap screens here. Ordinals must hold
        // too: the twin on card0-DP-1 keeps the bare key and i2c-7.
        std::reverse(outputs.begin(), outputs.end());
        std::reverse(screens.begin(), screens.end());
        EXPECT_EQ(monitorsOf(tree, outputs, screens), expected) << "outputs and screens in reverse order";
    }
}

// A monitor is called by the name in its port's EDID also where no DDC entry names it: a
// port without a bus, and an EDID whose checksum fails (the entry then tells nothing).
TEST(MonitorsFromKernel, NamesComeFromThePortsEdid)
{
    QByteArray badChecksum = edidOf("GSM", "LG HDR 4K", 0x7707, 5);
    // The last byte of the 128-byte base block makes the block's sum a multiple of 256. Raising it
    // by one breaks the checksum and leaves identity and name as they were.
    badChecksum[127] = char(badChecksum[127] + 1);
    DrmTree tree;
    tree.add(DrmTree::connector("card0-DP-1").withEdid(kDell));
    tree.add(DrmTree::connector("card0-DP-2").withEdid(badChecksum).withChild("i2c-8"));
    tree.add(DrmTree::connector("card1-DP-1").withEdid(kLG).withChild("i2c-9"));
    // Neither source has a name for this one: there is no bus to give a DDC entry, and the EDID's
    // name is empty. It has to end at the generic text.
    tree.add(DrmTree::connector("card1-DP-2").withEdid(edidOf("ACR", "", 0x0101, 7)));
    SessionDisplays displays;
    displays.root = tree.root();
    LinuxDisplayServices services(tree.root(), tree.devRoot());
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    // The screen name callback returns an empty string, so a name can come from the DDC entry,
    // from the port's EDID or from the generic text, and not from a screen.
    MonitorList list(displays, [&] { return AVServiceScanner::scan(&services); }, store, nullptr,
                     [](const DisplayInfo&) { return QString(); });
    QStringList names; // in the connectors' order
    for (const Monitor& m : list.currentMonitors())
        names << m.key + "=" + m.name + (m.ddc ? " +ddc" : "");
    // The second monitor has its channel although its EDID fails the checksum: the port is enough
    // to pair it, and its name is still read from the EDID.
    const QStringList expected{QStringLiteral("%1=DELL U2720Q").arg(kDellKey), "1E6D-7707-5=LG HDR 4K +ddc",
                               QStringLiteral("%1=LG ULTRAFINE +ddc").arg(kLGKey),
                               "0472-0101-7=" + L10n::text("External monitor")};
    EXPECT_EQ(names, expected);
}

// The built-in panel comes from its connector and is no monitor; the windowing system's
// frame and main follow the monitor they were matched to.
TEST(MonitorsFromKernel, WindowingFactsFollowTheMatchedMonitor)
{
    DrmTree tree;
    tree.add(DrmTree::connector("card0-eDP-1").withEdid(kPanel).withChild("i2c-2"));
    tree.add(DrmTree::connector("card0-DP-1").withEdid(kLG).withChild("i2c-7"));
    tree.add(DrmTree::connector("card0-HDMI-A-1").withEdid(kDell).withChild("i2c-3"));
    auto dell = output(0x42, "HDMI-1", kDell, true);
    // Size and rate differ from what output() sets by default, so finding them on the HDMI
    // connector below shows that they were carried over from this very output.
    dell.pixelSize = QSizeF(3840, 2160);
    dell.refreshRate = 59.94;
    // Starts at a value no count can have, so the 0 expected below proves that merge() wrote it.
    // The panel's connector has no output, but that does not count as unmatched: outputs and
    // screens are counted, not connectors.
    int unmatched = -1;
    const QList<DisplayInfo> list
        = drm::merge(drm::scanConnectors(tree.root()), {output(0x41, "DP-1", kLG), dell}, {}, &unmatched);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(unmatched, 0);
    // Outputs and screens of unknown identity are counted, for the notice that says so.
    drm::merge(drm::scanConnectors(tree.root()), {output(0x20, "XWAYLAND0"), output(0x21, "XWAYLAND1")},
               {screen("XWAYLAND0"), screen("DP-1")}, &unmatched);
    // Both XWAYLAND outputs and the screen of that name fit no connector, which makes three. The
    // screen named DP-1 fits card0-DP-1 and is not counted.
    EXPECT_EQ(unmatched, 3);
    QMap<QString, DisplayInfo> byPort;
    for (const auto& d : list)
        byPort.insert(d.connector, d);
    // QMap sorts its keys by character code, where capitals come before small letters, so eDP is
    // last here. This says nothing about the order in which merge() returns them.
    ASSERT_EQ(byPort.keys(), QStringList({"card0-DP-1", "card0-HDMI-A-1", "card0-eDP-1"}));
    EXPECT_TRUE(byPort["card0-eDP-1"].builtin);
    EXPECT_FALSE(byPort["card0-DP-1"].builtin);
    // A matched connector takes over the ID of its output, so a lookup by the windowing system's
    // ID finds the right port.
    EXPECT_EQ(byPort["card0-DP-1"].id, 0x41u);
    EXPECT_FALSE(byPort["card0-DP-1"].main);
    EXPECT_EQ(byPort["card0-HDMI-A-1"].id, 0x42u);
    EXPECT_TRUE(byPort["card0-HDMI-A-1"].main);
    EXPECT_EQ(byPort["card0-HDMI-A-1"].pixelSize, QSizeF(3840, 2160));
    EXPECT_DOUBLE_EQ(byPort["card0-HDMI-A-1"].refreshRate, 59.94);
    // A connector without an output gets an ID no X output can have.
    EXPECT_GE(byPort["card0-eDP-1"].id, 0x20000000u);
}

// Without any DRM connector (no modesetting driver) only the windowing system can tell:
// its outputs are the displays, as before.
TEST(MonitorsFromKernel, WithoutConnectorsTheOutputsAreTheList)
{
    DrmTree tree;
    // The scan finds no connectors, so both outputs pass through in the order given, including the
    // one without an EDID.
    const auto list = drm::merge(drm::scanConnectors(tree.root()),
                                 {output(0x3f, "screen", {}, true), output(0x41, "DP-1", kLG)}, {});
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, 0x3fu);
    EXPECT_EQ(list[0].screenName, "screen");
    EXPECT_EQ(list[1].vendor, edid::decodeIds(kLG).vendor);
    // A monitor on a port the kernel does not show, known by its EDID, stays beside them.
    tree.add(DrmTree::connector("card0-DP-1").withEdid(kDell).withChild("i2c-3"));
    // One connector is enough to change the rule for outputs. "screen" has no EDID and names no
    // port, so it is dropped instead of becoming a phantom monitor. The output on DP-3 has an EDID
    // that no connector shows, so it is kept under its own ID, after the connector's display.
    const auto mixed = drm::merge(drm::scanConnectors(tree.root()),
                                  {output(0x3f, "screen", {}, true), output(0x41, "DP-3", kLG)}, {});
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_EQ(mixed[0].vendor, edid::decodeIds(kDell).vendor);
    EXPECT_EQ(mixed[1].id, 0x41u);
}

TEST(MonitorsFromKernel, PairingLeavesTiesUnpaired)
{
    // A pair needs a score above zero that is the single best in both its row and its column. In
    // {{9, 4}, {4, 4}} the 9 pairs row 0 with column 0. With those two out of the way, the 4 left
    // for row 1 and column 1 has no rival, so the result is {0, 1}. In {{4, 0}, {4, 0}} both rows
    // want column 0 equally and neither gets it. The expected vector holds a column for each row,
    // or -1 for none.
    const struct {
        const char* what;
        QList<QList<int>> scores; // rows × columns
        std::vector<int> expected;
    } cases[] = {
        {"clear best", {{8, 1}, {1, 8}}, {0, 1}},
        {"tie on a row", {{4, 4}, {0, 0}}, {-1, -1}},
        {"tie on a column", {{4, 0}, {4, 0}}, {-1, -1}},
        {"a tie broken once the sure pair is made", {{9, 4}, {4, 4}}, {0, 1}},
        {"nothing scores", {{0, 0}}, {-1}},
    };
    for (const auto& c : cases) {
        // first() must not be called on an empty list, so a table without rows counts as having no
        // columns.
        const int columns = c.scores.isEmpty() ? 0 : int(c.scores.first().size());
        const auto got = drm::pairUnique(int(c.scores.size()), columns, [&](int r, int col) { return c.scores[r][col]; });
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(MonitorsFromKernel, ConnectorNames)
{
    EXPECT_EQ(drm::kernelName("card0-HDMI-A-1"), "HDMI-A-1");
    // X leaves out the "A" that the kernel puts in HDMI names, so both spellings have to match.
    // The card is not compared: a bare port name cannot tell which card it belongs to.
    EXPECT_TRUE(drm::sameConnector("HDMI-1", "card0-HDMI-A-1"));
    EXPECT_TRUE(drm::sameConnector("HDMI-A-1", "card1-HDMI-A-1"));
    // The number has to match as a whole. Comparing by prefix would take port 1 for port 10, here
    // and in the next check.
    EXPECT_FALSE(drm::sameConnector("HDMI-1", "card0-HDMI-A-10"));
    EXPECT_FALSE(drm::sameConnector("DP-1", "card0-DP-10"));
    // An output without a name must match no connector, rather than each of them.
    EXPECT_FALSE(drm::sameConnector("", "card0-DP-1"));
    // This is the serial number the EDID holds as text, separate from the numeric serial 1 that
    // goes into the key. Screens are matched by this text. In the session table both screens carry
    // the same one, so there it is the model that tells them apart.
    EXPECT_EQ(drm::serialText(kLG), "104NTXRAB123");
}

} // namespace
} // namespace kov
