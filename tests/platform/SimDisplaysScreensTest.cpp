/*
 * Checks how simulated monitors are assigned to the screens the computer really has. A table
 * exercises the static mapping on its own; a further test runs it through a SimDisplays object
 * whose screen list changes while it lives, and shows that connectors keep their names while
 * screens move. The last test reads display names and the USB-C flag from a scenario document.
 */
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kov {
namespace {

DisplayInfo display(quint32 id, const char* connector, std::optional<quint32> mirrorOf = std::nullopt)
{
    DisplayInfo d;
    d.id = id;
    d.screenName = QString::fromLatin1(connector);
    d.mirrorOf = mirrorOf;
    return d;
}

// Serves both sides of the distinction: on mapped displays screenName holds the assigned screen,
// on the online list it still holds the connector.
QStringList screensOf(const QList<DisplayInfo>& displays)
{
    QStringList out;
    for (const auto& d : displays)
        out << d.screenName;
    return out;
}

struct MappingCase {
    const char* name;
    QList<DisplayInfo> displays;
    QStringList screens;
    QStringList expected;
    // As a friend defined in the class it is found through its argument, so a failing case prints
    // its name instead of raw bytes.
    friend void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }
};

class SimDisplaysOnScreens : public ::testing::TestWithParam<MappingCase> {};

} // namespace

// The simulated monitors take the screens this computer has, so an overlay placed on a
// monitor's screen can be seen.
TEST_P(SimDisplaysOnScreens, EachMonitorGetsAScreen)
{
    const MappingCase& c = GetParam();
    EXPECT_EQ(screensOf(SimDisplays::mapOntoScreens(c.displays, c.screens)), c.expected);
}

// Matching names are settled before the rest is handed out: with screens X and HDMI-1, display 2
// keeps HDMI-1 and display 1 gets X. When screens run out the count starts over, so the third
// monitor on A and B lands on A. A mirror takes its source's screen even though B is free. The
// names go to the test framework unchanged, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDisplaysOnScreens,
    ::testing::Values(
        MappingCase{"sameNamesKeepTheirScreens", {display(1, "DP-1"), display(2, "HDMI-1")}, {"DP-1", "HDMI-1"},
                    {"DP-1", "HDMI-1"}},
        MappingCase{"otherNamesTakeScreensInOrder", {display(1, "DP-1"), display(2, "HDMI-1")}, {"eDP-1", "DP-3"},
                    {"eDP-1", "DP-3"}},
        MappingCase{"namedScreenKeptOthersFillTheRest", {display(1, "DP-1"), display(2, "HDMI-1")}, {"X", "HDMI-1"},
                    {"X", "HDMI-1"}},
        MappingCase{"moreMonitorsThanScreensShareInTurn",
                    {display(1, "DP-1"), display(2, "HDMI-1"), display(3, "DP-2")}, {"screen"},
                    {"screen", "screen", "screen"}},
        MappingCase{"twoScreensThreeMonitors", {display(1, "DP-1"), display(2, "HDMI-1"), display(3, "DP-2")},
                    {"A", "B"}, {"A", "B", "A"}},
        MappingCase{"mirrorShowsOnItsSource", {display(1, "DP-1"), display(2, "HDMI-1", 1)}, {"A", "B"}, {"A", "A"}},
        MappingCase{"noScreensLeavesNames", {display(1, "DP-1")}, {}, {"DP-1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimDisplays, ScreensFollowTheDesktopAndConnectorsStay)
{
    // The lambda captures this list by reference, so it has to be declared before displays and
    // outlive it.
    QStringList screens{"eDP-1"};
    SimDisplays displays([&] { return screens; });
    displays.setDisplays(SimScenario::builtIn().displays());

    // Neither connector matches the single screen, so both monitors share it.
    EXPECT_EQ(displays.screenOf(1), "eDP-1");
    EXPECT_EQ(displays.screenOf(2), "eDP-1");
    EXPECT_EQ(displays.screenOf(99), QString());
    // The connectors, which audio devices and identities are named after, do not move.
    EXPECT_EQ(screensOf(displays.online()), (QStringList{"DP-1", "HDMI-1"}));
    EXPECT_EQ(displays.connectorOf(2), "HDMI-1");

    // A second screen appears: the second monitor is shown there.
    screens << "HDMI-2";
    // Nothing told displays about the added screen, so the list is read again on request. With two
    // screens and no matching names, the second monitor takes the second screen.
    EXPECT_EQ(displays.screenOf(2), "HDMI-2");

    // Without screens to go by, a display's screen is its connector.
    SimDisplays plain;
    plain.setDisplays(SimScenario::builtIn().displays());
    EXPECT_EQ(plain.screenOf(2), "HDMI-1");
    EXPECT_EQ(plain.desktopName(plain.online()[1]), QString()); // names come with setNames
    plain.setNames(SimScenario::builtIn().names());
    EXPECT_EQ(plain.desktopName(plain.online()[1]), "LG ULTRAFINE");
}

TEST(SimScenario, NamesAndUsbCDisplayFromTheDocument)
{
    const SimScenario s{QJsonDocument::fromJson(R"({"displays": [{"id": 4, "name": "Left"}, {"id": 5}],
                                                    "usbCDisplay": true})")
                            .object(),
                        {}};
    // Display 5 has no name in the document and gets no entry, rather than an empty one.
    EXPECT_EQ(s.names(), (QHash<quint32, QString>{{4, "Left"}}));
    EXPECT_TRUE(s.usbCDisplay());
    EXPECT_FALSE(SimScenario::builtIn().usbCDisplay());
}

} // namespace kov
