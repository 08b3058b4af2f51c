/*
 * Feeds JSON scenarios to the simulated platform and checks the events, notices and defaults that
 * come out. scenario() parses the text into a SimScenario, whose lists fill SimDisplays and
 * SimUsbHubs. SimScript then plays the events against a VirtualClock, so time moves only when a
 * test advances it. Watch turns the resulting signals into lines of text in one list, which lets a
 * test compare their order across displays and hubs. Starting values are set before a Watch is
 * made, so they leave no notices.
 */
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kov {
namespace {

SimScenario scenario(const char* json)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(json, &error);
    // EXPECT does not stop the test: broken JSON is reported here, and the scenario then goes on
    // with an empty object.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return SimScenario{doc.object(), {}};
}

TEST(SimScenarioEvents, ReadsTimedEventsAndLeavesOutWhatItCannotUse)
{
    const SimScenario s = scenario(R"({
      "usbHubs": ["05E3:0610", "bogus", "2109:2817x", 7, "2109:2817"],
      "events": [
        {"at": 1.5, "connect": {"id": 3, "connector": "DP-2", "name": "LG HDR 4K", "vendor": 7789, "model": 23305}},
        {"at": 2, "attachHubs": ["05e3:0610", "0bda:5411"], "detachHubs": ["2109:2817", "05e3"]},
        {"at": 0, "disconnect": 1, "wake": true},
        {"connect": {"id": 4}},
        {"at": -1, "wake": true},
        {"at": "3", "wake": true},
        {"at": 1e300, "wake": true},
        "not an event"
      ]
    })");
    // Of five entries two are kept. "05E3:0610" is lower-cased; a word, an id with a trailing x
    // and a bare number are dropped one by one without losing the rest.
    EXPECT_EQ(s.usbHubs(), (QStringList{"05e3:0610", "2109:2817"}));

    const QList<SimEvent> events = s.events();
    // Three of the eight entries survive, in the order written and not sorted by time: 1500, 2000,
    // 0. Left out are a missing, negative, textual or far too large "at", and an entry that is no
    // object.
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0].atMs, 1500);
    ASSERT_TRUE(events[0].connect);
    EXPECT_EQ(events[0].connect->id, 3u);
    EXPECT_EQ(events[0].connect->vendor, 7789u);
    EXPECT_EQ(events[0].connect->screenName, "DP-2");
    EXPECT_FALSE(events[0].wake);
    EXPECT_EQ(events[1].atMs, 2000);
    EXPECT_EQ(events[1].attachHubs, (QStringList{"05e3:0610", "0bda:5411"}));
    EXPECT_EQ(events[1].detachHubs, (QStringList{"2109:2817"}));
    EXPECT_FALSE(events[1].connect);
    EXPECT_EQ(events[2].atMs, 0);
    EXPECT_EQ(events[2].disconnect, 1u);
    EXPECT_TRUE(events[2].wake);

    // The display of a later connect is known to the display services from the start.
    ASSERT_EQ(s.displayObjects().size(), 2);
    // Display 4 has no "at", so its connect is no event, yet its display object is still listed.
    EXPECT_EQ(s.displayObjects()[1].value("id").toInt(), 4);
}

// What the simulated desktop reports, as one line per notice.
struct Watch {
    std::vector<std::string> notices;
    // The lambdas keep this, and no context object ends the connections, so neither signal may be
    // emitted once the Watch is gone. It must not be copied or moved either.
    Watch(SimDisplays& displays, SimUsbHubs& hubs)
    {
        QObject::connect(&displays, &Displays::reconfigured, [this](quint32 id, quint32 flags) {
            notices.push_back("display " + std::to_string(id) + (flags & DisplayAdded     ? " added"
                                                                 : flags & DisplayRemoved ? " removed"
                                                                                          : " changed"));
        });
        QObject::connect(&displays, &Displays::woke, [this] { notices.push_back("woke"); });
        QObject::connect(&hubs, &UsbHubs::devicesChanged, [this, &hubs] {
            // The hub list is read when the signal arrives, so a notice shows the state after the
            // change.
            notices.push_back("usb " + hubs.currentHubs().join(',').toStdString());
        });
    }
};

TEST(SimScript, PlaysEventsAtTheirTimes)
{
    const SimScenario s = scenario(R"({
      "displays": [{"id": 1, "vendor": 4268}],
      "usbHubs": ["2109:2817"],
      "events": [
        {"at": 4, "disconnect": 3, "detachHubs": ["05e3:0610"]},
        {"at": 1, "connect": {"id": 3, "vendor": 7789}},
        {"at": 2, "attachHubs": ["05e3:0610", "05e3:0610"]},
        {"at": 6, "disconnect": 9},
        {"at": 8, "wake": true}
      ]
    })");
    VirtualClock clock;
    SimDisplays displays;
    displays.setDisplays(s.displays());
    SimUsbHubs hubs;
    hubs.setHubs(s.usbHubs());
    Watch watch(displays, hubs);
    SimScript script(clock, displays, hubs, s.events());

    // One millisecond short of the first event at 1 s; the next advance lands exactly on it. The
    // events are listed out of time order on purpose: 4 comes before 1.
    clock.advance(999);
    EXPECT_TRUE(watch.notices.empty());
    clock.advance(1);
    EXPECT_EQ(watch.notices, (std::vector<std::string>{"display 1 changed", "display 3 added"}));
    EXPECT_EQ(displays.online().size(), 2);

    watch.notices.clear();
    clock.advance(3000);
    // The clock goes from 1000 to 4000 ms, passing the events at 2 and 4. Two equal hubs attached
    // together give one notice and one name in the list.
    EXPECT_EQ(watch.notices, (std::vector<std::string>{"usb 05e3:0610,2109:2817", "display 3 removed",
                                                       "display 1 changed", "usb 05e3:0610,2109:2817"}))
        << "two hubs of one kind: pulling one out leaves the other";

    watch.notices.clear();
    clock.advance(4000); // a display that is not online leaves the list alone
    EXPECT_EQ(watch.notices, (std::vector<std::string>{"woke"}));
}

TEST(SimScript, DestroyedScriptPlaysNothingMore)
{
    const SimScenario s = scenario(R"({"events": [{"at": 1, "wake": true}]})");
    VirtualClock clock;
    SimDisplays displays;
    SimUsbHubs hubs;
    Watch watch(displays, hubs);
    {
        // The script dies at the end of this block, before its event at 1 s is due.
        SimScript script(clock, displays, hubs, s.events());
    }
    clock.advance(5000);
    EXPECT_TRUE(watch.notices.empty());
}

TEST(SimScenarioDefaults, SeedOnlyDefaultsKeptInMemory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("scenario.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"defaults": {"mediaKeys.enabled": true, "monitors.v1": "{}"}})");
    // Closing flushes the text to disk, so makeSimPlatform() reads a complete file.
    f.close();

    auto inMemory = makeSimPlatform(path);
    EXPECT_EQ(inMemory->defaults->boolean("mediaKeys.enabled"), true);
    EXPECT_EQ(inMemory->defaults->data("monitors.v1"), QByteArray("{}"));

    auto user = std::make_shared<MemoryDefaults>();
    user->setBool("mediaKeys.enabled", false);
    auto withUserDefaults = makeSimPlatform(path, user);
    EXPECT_EQ(withUserDefaults->defaults->boolean("mediaKeys.enabled"), false);
    // With defaults passed in, no seed is written at all, not even for a key the user has never
    // set.
    EXPECT_FALSE(withUserDefaults->defaults->contains("monitors.v1"));
}

} // namespace
} // namespace kov
