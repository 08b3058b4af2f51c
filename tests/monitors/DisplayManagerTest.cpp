/*
 * Builds a DisplayManager on a rig of fakes and compares the step names that land in rig.log with
 * an expected sequence, so both the presence and the order of steps are checked. Time stands still
 * until a test moves rig.clock: runPending runs what waits for a later turn, and advance moves on
 * by milliseconds. Most start-up and event tests follow one pattern: make the manager, let its
 * start settle, clear the log, fire an event, move the clock, compare. The later tests swap the
 * controllers or network devices behind the rig's recorder and then ask the manager for its
 * events, discoveries, name scores and suggestions.
 */
#include "StartupFakes.h"

#include "app/core/Async.h"

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// These five steps run inside rig.make(), before the clock moves, in the interactive and the
// command-line mode alike. The onboarding test also relies on their count to find a position in
// the log.
const Log constructionSteps{"currentHubs", "subscribe reconfiguration", "subscribe wake", "usb watcher",
                            "reloadMonitors"};

// The audio routing starts with its switch off too: that start gives back an output a killed
// run left on the virtual device.
const Log servicesInOrder{"audio.installSystemListeners", "audio.start", "presets.tick", "takeover.stop", "stats.sync",
                          "clock.sync", "spacers.sync", "windows.registerHotKeys", "switcher.startIfEnabled",
                          "updater.start"};

// Joins step lists in the order given, so a test can state a shared sequence and then just what it
// adds, as in constructionSteps followed by one more entry.
Log concat(std::initializer_list<Log> parts)
{
    Log out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(DisplayManagerStartup, RunsTheStepsInOrder)
{
    // Declared before the manager, so the manager is destroyed first and the fakes it was built on
    // still exist at that time.
    StartupRig rig;
    rig.defaults.setBool("onboarding.v1.done", true);
    auto m = rig.make();
    EXPECT_EQ(rig.log, concat({constructionSteps, {"mediaKeys.start"}}));
    rig.log.clear();
    rig.clock.runPending(); // the onboarding check, then the services, on later turns
    EXPECT_EQ(rig.log, servicesInOrder);
    rig.log.clear();
    // The pair 2999 and 1 pins the delay from both sides: nothing may run one millisecond early,
    // and the run must come at exactly 3000.
    rig.clock.advance(2999);
    EXPECT_TRUE(rig.log.empty());
    rig.clock.advance(1); // connect actions 3 s after start
    EXPECT_EQ(rig.log, (Log{"reloadMonitors"}));
}

TEST(DisplayManagerStartup, SwitchesDecideOptionalSteps)
{
    StartupRig rig;
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.defaults.setBool("beta.systemVolume", true);
    rig.defaults.setBool("brightness.takeover.v2", true);
    rig.recorder->hiderEnabled = true;
    auto m = rig.make();
    rig.log.clear();
    rig.clock.runPending();
    // Compared with servicesInOrder, takeover.start takes the place of takeover.stop and
    // hider.install appears right after it. The other steps keep their places.
    EXPECT_EQ(rig.log, (Log{"audio.installSystemListeners", "audio.start", "presets.tick", "takeover.start",
                            "hider.install", "stats.sync", "clock.sync", "spacers.sync",
                            "windows.registerHotKeys", "switcher.startIfEnabled", "updater.start"}));
}

TEST(DisplayManagerStartup, SwitchOfWrongTypeCountsAsOff)
{
    StartupRig rig;
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.defaults.setString("beta.systemVolume", "true");
    auto m = rig.make();
    rig.log.clear();
    rig.clock.runPending();
    EXPECT_EQ(rig.log, servicesInOrder);
}

struct OnboardingCase {
    // An empty value means the key was never written, as on a first launch, which is a different
    // case from a stored false.
    std::optional<bool> done;
    bool accessibility;
    bool opens;
    // GoogleTest finds this by argument-dependent lookup and prints it for a failing case, for
    // example "unset+ax", instead of the raw bytes.
    friend void PrintTo(const OnboardingCase& c, std::ostream* os)
    {
        *os << (c.done ? (*c.done ? "done" : "notDone") : "unset") << (c.accessibility ? "+ax" : "-ax");
    }
};

class DisplayManagerOnboarding : public ::testing::TestWithParam<OnboardingCase> {};

// Once "Done" was pressed the window stays closed at launch, whatever the desktop allows
// (a window manager without window control, a Wayland session): nothing here can be granted
// later in a settings list.
TEST_P(DisplayManagerOnboarding, OpensUntilDone)
{
    StartupRig rig;
    // The key is written just when the case holds a value, so the unset case really leaves the
    // defaults without it.
    if (GetParam().done)
        rig.defaults.setBool("onboarding.v1.done", *GetParam().done);
    rig.permissions.set(GetParam().accessibility, true);
    auto m = rig.make();
    rig.clock.runPending();
    // Compared with 1 rather than "at least one": a window shown twice counts as not opened and
    // fails the cases that expect it to open.
    const bool opened = std::count(rig.log.begin(), rig.log.end(), "onboarding.show") == 1;
    EXPECT_EQ(opened, GetParam().opens);
    if (opened) { // before any of the services
        // The five construction steps fill indexes 0 to 4 and mediaKeys.start takes 5, so index 6
        // is the first step of the later turns. The window must be there, ahead of
        // audio.installSystemListeners.
        EXPECT_EQ(*std::find(rig.log.begin(), rig.log.end(), "onboarding.show"), rig.log[constructionSteps.size() + 1]);
    }
}

// With done stored as true the window stays closed with and without accessibility, and with false
// it opens in both cases, so the permission alone must not decide. The last case covers a key that
// was never written.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayManagerOnboarding,
                         ::testing::Values(OnboardingCase{true, true, false}, OnboardingCase{true, false, false},
                                           OnboardingCase{false, false, true},
                                           OnboardingCase{false, true, true}, OnboardingCase{std::nullopt, true, true}));

TEST(DisplayManagerStartup, CommandLineModeSkipsInteractiveSteps)
{
    // The second option has a made-up name, so the mode must not depend on "--dump" in particular.
    for (const QStringList& args : {QStringList{"kovantri", "--dump"}, QStringList{"kovantri", "--anything"}}) {
        StartupRig rig;
        auto m = rig.make(args);
        EXPECT_EQ(rig.log, constructionSteps);
        rig.clock.advance(3000);
        // The connect run after 3 s belongs to this mode too. Nothing else may be added: no
        // mediaKeys.start, no onboarding and no services.
        EXPECT_EQ(rig.log, concat({constructionSteps, {"reloadMonitors"}})) << args.join(' ').toStdString();
    }
    // A lone "-x" is not the command-line mode.
    StartupRig rig;
    auto m = rig.make({"kovantri", "-x"});
    EXPECT_EQ(rig.log.back(), "mediaKeys.start");
}

// The manager runs whatever was registered, at the registered point, in the order of
// registration within a point; it knows no feature.
TEST(DisplayManagerStartup, RegisteredUnitsRunAtTheirPoints)
{
    StartupRig rig;
    // The name is captured by value because the returned function runs long after this call's
    // parameter is gone. The rig is captured by reference so that the units write into the log
    // under test.
    auto unit = [&rig](std::string name) { return [&rig, name] { rig.log.push_back(name); }; };
    StartupList list;
    // The phases are registered out of order on purpose: "later 1" comes before "at once" here but
    // must run after it. Registration order may count just within one phase, as between "later 1"
    // and "later 2".
    list.add(StartupPhase::LaterTurn, "later 1", unit("later 1"));
    list.add(StartupPhase::DisplayChange, "display", unit("display"));
    list.add(StartupPhase::Construction, "at once", unit("at once"));
    list.add(StartupPhase::NextTurn, "next", unit("next"));
    list.add(StartupPhase::LaterTurn, "later 2", unit("later 2"));
    EXPECT_EQ(list.names(StartupPhase::LaterTurn), (QStringList{"later 1", "later 2"}));

    // A list passed in replaces the standard units: neither mediaKeys.start nor the services show
    // up in the logs below, while the construction steps stay, as they do not come from the list.
    auto m = rig.make({"kovantri"}, list);
    EXPECT_EQ(rig.log, concat({constructionSteps, {"at once"}}));
    rig.log.clear();
    rig.clock.runPending();
    EXPECT_EQ(rig.log, (Log{"next", "later 1", "later 2"}));
    rig.log.clear();
    // The display unit must run after the reload, so that it meets the new set of monitors. No
    // time has to pass for it, just the handler's turn.
    rig.displays.fire(3, DisplayMoved);
    rig.clock.runPending();
    EXPECT_EQ(rig.log, (Log{"reloadMonitors", "display"}));

    // The command-line mode runs none of the start-up points, but follows display changes.
    StartupRig cli;
    // A second list is needed because the units of the first one write into rig.log, not into
    // cli.log.
    StartupList same;
    same.add(StartupPhase::Construction, "at once", [&cli] { cli.log.push_back("at once"); });
    same.add(StartupPhase::LaterTurn, "later", [&cli] { cli.log.push_back("later"); });
    same.add(StartupPhase::DisplayChange, "display", [&cli] { cli.log.push_back("display"); });
    auto quiet = cli.make({"kovantri", "--dump"}, same);
    cli.clock.runPending();
    EXPECT_EQ(cli.log, constructionSteps);
    cli.displays.fireWake();
    cli.clock.runPending();
    EXPECT_EQ(cli.log.back(), "display");
}

// Several listeners follow every controller through the manager: each hears each event
// once, also after reloads that keep the controller, and nothing from one that left.
TEST(DisplayManagerEvents, ControllerSignalsReachEveryListener)
{
    StartupRig rig;
    auto a = rig.controller("A", 1);
    auto b = rig.controller("B", 2);
    for (const auto& c : {a, b}) {
        // The pairs are current value and maximum. The different maximum for brightness matters
        // below: 100 of 200 must be reported as the fraction 0.5, not as 100.
        static_cast<StartupRig::TestController&>(*c).setLevels(
            {{Control::Brightness, {10, 200}}, {Control::Volume, {5, 100}}});
    }
    QList<MonitorControllerPtr> list{a};
    // The lambda reads the local list by reference, so assigning to list and calling
    // reloadMonitors is how this test connects and removes monitors.
    rig.recorder->makeControllers = [&] { return list; };
    auto m = rig.make({"kovantri", "--dump"});

    Log heard;
    auto name = [](MonitorController* c) { return c->key().toStdString(); };
    // Both listeners connect to the manager before B exists, so hearing B shows that the manager
    // forwards signals of controllers that join later.
    for (const std::string listener : {"sync", "audio"}) {
        QObject::connect(m.get(), &DisplayManager::brightnessPropagated, [&, listener](MonitorController* c, double f) {
            heard.push_back(listener + " " + name(c) + " brightness " + std::to_string(int(f * 100)));
        });
        QObject::connect(m.get(), &DisplayManager::volumeSet, [&, listener](MonitorController* c, qint64 v) {
            heard.push_back(listener + " " + name(c) + " volume " + std::to_string(v));
        });
    }
    QObject::connect(m.get(), &DisplayManager::levelShowRequested,
                     [&](MonitorController* c, Control control, qint64 value, qint64 max) {
                         heard.push_back("indicator " + name(c) + " " + Controls::rawValue(control).toStdString() + " "
                                         + std::to_string(value) + "/" + std::to_string(max));
                     });

    list = {a, b};
    // The first reload adds B and keeps A, the second keeps both. A manager that connected to a
    // kept controller again would produce doubled lines in the log below.
    m->reloadMonitors();
    m->reloadMonitors();
    a->set(Control::Brightness, 100, true);
    b->set(Control::Volume, 7, false);
    b->set(Control::Brightness, 50, false); // no propagation: brightness sync is not told
    // The step takes A's volume from 5 to 4 and also asks for the indicator, which the plain set
    // calls do not. The coroutine has to finish without the clock moving, since the result is
    // compared at once.
    spawn(a->step(Control::Volume, false, false));
    // Within an event "sync" comes before "audio" because Qt calls slots in the order they were
    // connected.
    EXPECT_EQ(heard, (Log{"sync A brightness 50", "audio A brightness 50", "sync B volume 7", "audio B volume 7",
                          "sync A volume 4", "audio A volume 4", "indicator A volume 4/100"}));

    heard.clear();
    list = {b};
    m->reloadMonitors();
    // The local pointer keeps A alive after it left the list, so its signal is still emitted.
    // Silence shows that the manager let go of it.
    a->set(Control::Volume, 9, false);
    EXPECT_TRUE(heard.empty());
}

struct ReconfigCase {
    // Also becomes part of the test's name, so it must be unique in the suite and hold just
    // letters, digits or underscores.
    const char* name;
    quint32 flags;
    Log expected; // after the handler's turn and 3 s more
    friend void PrintTo(const ReconfigCase& c, std::ostream* os) { *os << c.name; }
};

class DisplayManagerReconfiguration : public ::testing::TestWithParam<ReconfigCase> {};

TEST_P(DisplayManagerReconfiguration, ReloadsAndSchedulesByFlags)
{
    StartupRig rig;
    auto m = rig.make({"kovantri", "--dump"});
    // Lets the connect run of the start itself pass first. Otherwise its reloadMonitors would fall
    // into the 3 s measured below.
    rig.clock.advance(3000);
    rig.log.clear();
    rig.displays.fire(7, GetParam().flags);
    rig.clock.advance(3000);
    EXPECT_EQ(rig.log, GetParam().expected);
}

// The begin case carries the added flag as well and must still do nothing. A move gives one
// reload, while an addition gives a second one, the connect run 3 s later.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayManagerReconfiguration,
    ::testing::Values(ReconfigCase{"begin", DisplayBeginConfiguration | DisplayAdded, {}},
                      ReconfigCase{"moved", DisplayMoved, {"reloadMonitors", "windows.monitorsChanged", "presets.tick"}},
                      ReconfigCase{"added",
                                   DisplayAdded,
                                   {"reloadMonitors", "windows.monitorsChanged", "presets.tick", "reloadMonitors"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayManagerEvents, WakeReloadsSchedulesAndTellsWindowsAndPresets)
{
    StartupRig rig;
    auto m = rig.make({"kovantri", "--dump"});
    rig.clock.advance(3000);
    rig.log.clear();
    rig.displays.fireWake();
    rig.clock.advance(3000);
    // A wake is expected to do the same as an added display, including the second reload after 3
    // s, since monitors may have lost their state.
    EXPECT_EQ(rig.log, (Log{"reloadMonitors", "windows.monitorsChanged", "presets.tick", "reloadMonitors"}));
}

TEST(DisplayManagerEvents, BurstOfAdditionsGivesOneConnectRunAfterTheLast)
{
    StartupRig rig;
    auto m = rig.make({"kovantri", "--dump"});
    rig.clock.advance(3000);
    rig.displays.fire(1, DisplayAdded);
    rig.clock.advance(2000);
    // Taken from the first addition, this comes at 2000 ms and must move the connect run from 3000
    // to 5000. The clock then stops at 4999, where a run left over from the first addition would
    // already have logged a second reloadMonitors.
    rig.displays.fire(2, DisplayAdded);
    rig.log.clear();
    rig.clock.advance(2999);
    EXPECT_EQ(rig.log, (Log{"reloadMonitors", "windows.monitorsChanged", "presets.tick"}));
    rig.clock.advance(1);
    EXPECT_EQ(rig.log.back(), "reloadMonitors");
    // Three entries from handling the second addition plus one connect run: the two additions
    // share that run.
    EXPECT_EQ(rig.log.size(), 4u);
}

TEST(DisplayManagerEvents, UsbChecksAreDebouncedAndOnlyNewHubsCount)
{
    StartupRig rig;
    rig.hubs.hubs = {"05e3:0610"}; // attached at launch: never new
    auto m = rig.make({"kovantri", "--dump"});
    rig.clock.advance(3000);
    rig.log.clear();
    // The changes come at 0, 500 and 1000 ms and each restarts a wait of 2 s, so the one check is
    // due at 3000. The clock is stopped at 2999 first to show that the earlier waits were dropped.
    rig.hubs.change({"05e3:0610"});
    rig.clock.advance(500);
    rig.hubs.change({"05e3:0610", "2109:2817"});
    rig.clock.advance(500);
    rig.hubs.change({"05e3:0610", "2109:2817"});
    rig.clock.advance(1999);
    EXPECT_TRUE(std::find(rig.log.begin(), rig.log.end(), "currentHubs") == rig.log.end());
    rig.clock.advance(1);
    EXPECT_EQ(rig.log, (Log{"currentHubs", "hubsAttached 2109:2817"}));

    // Unplugged, then back: new again.
    rig.log.clear();
    // The 2 s before the hub returns are needed: a check has to see it missing, or its return
    // would be no change. That check finds nothing new, hence a currentHubs entry with no
    // hubsAttached after it.
    rig.hubs.change({"2109:2817"});
    rig.clock.advance(2000);
    rig.hubs.change({"05e3:0610", "2109:2817"});
    rig.clock.advance(2000);
    EXPECT_EQ(rig.log, (Log{"currentHubs", "currentHubs", "hubsAttached 05e3:0610"}));
}

TEST(DisplayManagerDiscovery, AutoDiscoverOnlyWhenUsefulAndSpaced)
{
    StartupRig rig;
    QList<MonitorControllerPtr> list;
    rig.recorder->makeControllers = [&] { return list; };
    auto m = rig.make({"kovantri", "--dump"});

    // Every monitor controlled over the cable or assigned: nothing to look for.
    auto ddc = rig.controller("A", 1);
    static_cast<StartupRig::TestController&>(*ddc).setKind(ControlKind::Ddc);
    auto assigned = rig.controller("B", 2, [](MonitorSettings& s) { s.networkHost = "10.0.0.2"; });
    list = {ddc, assigned};
    m->reloadMonitors();
    m->autoDiscoverIfUseful();
    EXPECT_EQ(rig.recorder->discoveries, 0);

    // C has neither a cable control nor a network host, which makes a search useful. The clock has
    // not moved since the refused call above, so a refusal must not start the waiting time.
    list.append(rig.controller("C", 3));
    m->reloadMonitors();
    m->autoDiscoverIfUseful();
    m->autoDiscoverIfUseful();
    // The search at 0 blocks others until 300,000 ms. The refused calls at 0 and 299,999 must not
    // extend that, or the call one millisecond later would be refused as well.
    rig.clock.advance(299'999);
    m->autoDiscoverIfUseful();
    EXPECT_EQ(rig.recorder->discoveries, 1);
    rig.clock.advance(1);
    m->autoDiscoverIfUseful();
    EXPECT_EQ(rig.recorder->discoveries, 2);
}

TEST(DisplayManagerDiscovery, DiscoverPublishesDevicesAndFlag)
{
    StartupRig rig;
    rig.recorder->devices = {{"10.0.0.9", ControlKind::Webos, "LG webOS", "OLED48C1"}};
    auto m = rig.make({"kovantri", "--dump"});
    std::vector<bool> seen;
    // Reads the flag inside the slot, so the recorded values show that it already has its new
    // state when the signal arrives: true at the start, false at the end.
    QObject::connect(m.get(), &DisplayManager::discoveringChanged, [&] { seen.push_back(m->discovering()); });
    spawn(m->discoverNetwork());
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(m->networkDevices(), rig.recorder->devices);
}

TEST(DisplayManagerDiscovery, RefreshAllVisitsTheListTakenOnce)
{
    StartupRig rig;
    QList<MonitorControllerPtr> list{rig.controller("A", 1), rig.controller("B", 2)};
    rig.recorder->makeControllers = [&] { return list; };
    auto m = rig.make({"kovantri", "--dump"});
    rig.log.clear();
    spawn(m->refreshAll());
    // Two controllers are in the list, yet one reload is expected, and it comes before the search.
    EXPECT_EQ(rig.log, (Log{"reloadMonitors", "discover"}));
}

struct SimilarityCase {
    const char* a;
    const char* b;
    int score;
    friend void PrintTo(const SimilarityCase& c, std::ostream* os) { *os << c.a << " / " << c.b; }
};

class Similarity : public ::testing::TestWithParam<SimilarityCase> {};

TEST_P(Similarity, Scores)
{
    // The case strings hold UTF-8 bytes, so they are decoded explicitly. Read byte by byte, an
    // accented letter would count as two characters and change the score.
    EXPECT_EQ(DisplayManager::similarity(QString::fromUtf8(GetParam().a), QString::fromUtf8(GetParam().b)),
              GetParam().score)
        << GetParam().a << " / " << GetParam().b;
}

// The scores fit ten points for sharing a word, given once, plus the length of a common start of
// four or more characters. ULTRAFINE gives 10 + 9 = 19, SAMSUNG 10 + 7 = 17, and ULTRA, a mere
// prefix, 5. Q80 is shared but too short for the second part, so it stays at 10 even when
// repeated. The sharp s becomes SS in upper case, so that word has seven letters: 10 + 7 = 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, Similarity,
    ::testing::Values(SimilarityCase{"LG UltraFine Display", "LG ULTRAFINE", 19},
                      SimilarityCase{"SAMSUNG", "QN55Q80T Samsung Q80 Series (55)", 17},
                      SimilarityCase{"LG TV", "A-B C", 0},
                      SimilarityCase{"", "", 0},
                      // Prefix pairs need four characters; equal short words still share.
                      SimilarityCase{"ULTRA", "ULTRAFINE", 5},
                      SimilarityCase{"Q80 Q80", "q80", 10},
                      // Letters beyond ASCII: upper-cased and counted as one character each.
                      SimilarityCase{"écran", "ÉCRAN", 15},
                      SimilarityCase{"e\u0301cran", "E\u0301CRAN", 15},
                      SimilarityCase{"Straße", "STRASSE", 17}));

TEST(SuggestedDevice, FollowsVendorOwnershipAndScores)
{
    StartupRig rig;
    QList<MonitorControllerPtr> list;
    rig.recorder->makeControllers = [&] { return list; };
    auto m = rig.make({"kovantri", "--dump"});
    // The number decides which kind of device fits: 7789 goes with Webos, 19501 with Samsung, and
    // 4268 is tied to neither, so both kinds are candidates.
    auto lg = rig.controller("LG ULTRAFINE", 7789);
    auto samsung = rig.controller("Odyssey G7", 19501);
    auto other = rig.controller("Generic", 4268);
    auto owner = rig.controller("Owner", 1, [](MonitorSettings& s) {
        s.networkHost = "10.0.0.3";
        s.networkKind = ControlKind::Webos;
    });
    list = {lg, samsung, other, owner};
    m->reloadMonitors();

    // Each call is a full search whose finds replace the earlier ones, so a block below deals just
    // with the devices it names.
    auto discover = [&](QList<NetworkDevice> devices) {
        rig.recorder->devices = devices;
        spawn(m->discoverNetwork());
    };
    const NetworkDevice lgTv{"10.0.0.1", ControlKind::Webos, "LG webOS", "UltraFine"};
    // Differs from lgTv in the host alone, so the two score the same for any monitor and neither
    // can win.
    const NetworkDevice lgTv2{"10.0.0.2", ControlKind::Webos, "LG webOS", "UltraFine"};
    const NetworkDevice tizen{"10.0.0.5", ControlKind::Samsung, "Samsung", "QN55"};
    const NetworkDevice owned{"10.0.0.3", ControlKind::Webos, "LG webOS", "UltraFine"};
    // Shares the host of the owned device but not its kind. Ownership needs both to match, so this
    // one is still free to be suggested.
    const NetworkDevice sameHostOtherKind{"10.0.0.3", ControlKind::Samsung, "Samsung", ""};

    discover({lgTv, tizen});
    EXPECT_EQ(m->suggestedDevice(*lg), lgTv);
    EXPECT_EQ(m->suggestedDevice(*samsung), tizen); // single candidate of its kind, score 0
    EXPECT_FALSE(m->suggestedDevice(*other));       // either kind may match: two candidates tie at 0

    discover({lgTv, lgTv2});
    EXPECT_FALSE(m->suggestedDevice(*lg)); // tie at the top
    // Both devices are Webos, so this monitor has no candidate at all, unlike the tie above.
    EXPECT_FALSE(m->suggestedDevice(*samsung));

    discover({owned, sameHostOtherKind});
    EXPECT_FALSE(m->suggestedDevice(*lg)); // the only LG device belongs to another monitor
    EXPECT_EQ(m->owner(owned), owner);
    EXPECT_EQ(m->owner(sameHostOtherKind), nullptr);
    EXPECT_EQ(m->suggestedDevice(*samsung), sameHostOtherKind);

    // Assigned or cable-controlled monitors get no suggestion.
    discover({lgTv});
    // The host set here is not the device's, so the device itself stays free. The suggestion
    // disappears because the monitor is already assigned.
    lg->updateSettings([](MonitorSettings& s) { s.networkHost = "10.9.9.9"; });
    EXPECT_FALSE(m->suggestedDevice(*lg));
    // With a single free device of either kind this monitor would get it even at score 0, so the
    // cable control is what rules the suggestion out.
    static_cast<StartupRig::TestController&>(*other).setKind(ControlKind::Ddc);
    EXPECT_FALSE(m->suggestedDevice(*other));
}
