/*
 * Tests the setup window with simulated keys, permissions, login item, processes and network, all
 * on a virtual clock. OnboardingRig builds that world, and open() shows the window and returns its
 * view. From there a test clicks a step's button or changes the simulated desktop, then advances
 * the clock, because the window's periodic recheck and the network search make progress in virtual
 * time alone. What a step shows is read from its done state, its text and whether its button is
 * shown. Conditions that should hold from the start are set before open().
 */
#include "app/menu/onboarding/Onboarding.h"

#include "app/menu/keys/MediaKeyController.h"
#include "app/monitors/StartupServices.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimDesktopServices.h"
#include "platform/sim/SimKeys.h"
#include "platform/sim/SimLevels.h"
#include "platform/sim/SimPlatform.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kov;

namespace {

// A network search that takes its whole time-out in virtual time and finds what it is told.
class TimedDiscovery final : public NetworkDiscoveryService {
public:
    // Keeps a reference, so the clock has to outlive the search.
    explicit TimedDiscovery(Clock& clock) : m_clock(clock) {}
    int found = 0;
    bool fail = false;
    int searches = 0;
    QCoro::Task<QList<NetworkDevice>> discover(double timeoutSeconds) override
    {
        // Counted before the first suspension, so a test sees the search as soon as the button is
        // clicked.
        ++searches;
        // Seconds become milliseconds: a time-out of 3.0 suspends the search until the clock has
        // moved 3000 ms.
        co_await m_clock.sleep(qint64(timeoutSeconds * 1000));
        // A failure comes at the end of the time-out, not at once, and wins over the number in
        // found.
        if (fail)
            throw std::runtime_error("no network");
        QList<NetworkDevice> devices;
        for (int i = 0; i < found; ++i) {
            NetworkDevice d;
            // Gives the devices different hosts: with found at 2, the last parts are 10 and 11.
            d.host = QStringLiteral("192.168.1.%1").arg(10 + i);
            devices.append(d);
        }
        co_return devices;
    }

private:
    Clock& m_clock;
};

// The window's world: simulated keys, permission, login item, programs and network.
struct OnboardingRig {
    // Declared first because the keys and the search are built on it, and destroyed last for the
    // same reason.
    VirtualClock clock;
    MemoryDefaults defaults;
    SimPermissions permissions;
    SimKeys keys{&clock};
    SimSoundOutput sound;
    // A laptop's backlight: the brightness keys have something to act on, so they are taken.
    SimPanelBrightness panel{QJsonObject{{"brightness", 32}, {"max", 64}}};
    SimLoginItem login;
    SimProcesses processes;
    std::shared_ptr<TimedDiscovery> discovery = std::make_shared<TimedDiscovery>(clock);
    Platform platform;
    std::unique_ptr<MediaKeyController> mediaKeys;
    std::unique_ptr<Onboarding> onboarding;

    OnboardingRig()
    {
        platform.name = QStringLiteral("sim");
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.permissions = &permissions;
        platform.keys = &keys;
        platform.soundOutput = &sound;
        platform.panelBrightness = &panel;
        // There are no monitors here, so the backlight above is what gives the brightness keys
        // something to act on.
        mediaKeys = std::make_unique<MediaKeyController>(platform, [] { return QList<MonitorControllerPtr>(); });
        // Takes bare pointers to the members above, the key controller included. As the last
        // member, the window's owner is destroyed before them.
        onboarding = std::make_unique<Onboarding>(
            OnboardingServices{&clock, &defaults, &permissions, &login, &processes, mediaKeys.get(), discovery});
    }
    // Runs before any member is destroyed, so the keys are given back while the simulated keys and
    // the window still exist.
    ~OnboardingRig() { mediaKeys->stop(); }

    // Also brings back a window that was closed, in which case the view returned is the same one
    // as before.
    OnboardingView* open()
    {
        onboarding->show();
        return onboarding->view();
    }
};

KeyChord brightnessUp() { return {Qt::Key_MonBrightnessUp, Qt::NoModifier}; }

// Asks whether the button would show if its step did, so the answer does not depend on the window
// being on the screen.
bool buttonShown(OnboardingStep* step) { return step->button()->isVisibleTo(step); }

// Nothing holds the keys here, yet their step is open: the controller has not been started and the
// clock has not moved, so no recheck has tried to take them.
TEST(OnboardingView, AFreshWindowShowsEveryStepOpen)
{
    OnboardingRig rig;
    OnboardingView* view = rig.open();
    ASSERT_TRUE(view);
    EXPECT_EQ(rig.onboarding->window()->windowTitle(), "Kovantri");
    for (OnboardingStep* step : {view->keysStep(), view->networkStep(), view->loginStep()}) {
        SCOPED_TRACE(step->title().toStdString());
        EXPECT_FALSE(step->done());
        EXPECT_TRUE(buttonShown(step));
    }
    EXPECT_EQ(view->keysStep()->text(), "Lets the brightness and volume keys control your monitors.");
    EXPECT_EQ(view->networkStep()->text(), "Needed to control LG webOS and Samsung smart monitors over Wi-Fi.");
    EXPECT_EQ(view->loginStep()->text(), "Keeps your monitors controlled after every restart.");
    EXPECT_FALSE(view->conflictRow()->isVisibleTo(view));
}

// The header shows the program's own icon (blue, with a white screen), not an empty frame.
TEST(OnboardingView, HeaderShowsTheProgramsIcon)
{
    OnboardingRig rig;
    OnboardingView* view = rig.open();
    auto* icon = view->findChild<QLabel*>("appIcon");
    ASSERT_TRUE(icon);
    const QImage image = icon->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    // Samples the middle column a tenth of the way down, which for a 64 pixel icon is (32, 6).
    // White has equal blue and red and would fail the margin of 80, and a transparent edge would
    // fail the alpha check.
    const QColor face = image.pixelColor(image.width() / 2, image.height() / 10);
    EXPECT_GT(face.blue(), face.red() + 80) << face.name().toStdString();
    EXPECT_EQ(face.alpha(), 255);
}

// The keys step is done once the keys could be taken: at once after "Grant…", or within a
// second of the desktop letting them go; while another program holds them it says which.
TEST(OnboardingView, KeysStepFollowsWhetherTheKeysCouldBeTaken)
{
    OnboardingRig rig;
    // Held before the window opens, so the click below is the try that fails.
    rig.keys.holdElsewhere({brightnessUp()});
    OnboardingView* view = rig.open();
    // The click tries the keys at once; the clock is not moved before the checks that follow.
    view->keysStep()->button()->click();
    EXPECT_FALSE(view->keysStep()->done());
    EXPECT_TRUE(view->keysStep()->text().contains("Another program holds these keys: "))
        << view->keysStep()->text().toStdString();
    EXPECT_TRUE(buttonShown(view->keysStep()));

    rig.keys.releaseElsewhere();
    // One recheck period is enough for the window to take the freed keys without another click.
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_TRUE(rig.mediaKeys->isRunning());
    EXPECT_TRUE(view->keysStep()->done());
    EXPECT_FALSE(buttonShown(view->keysStep()));
    // The message about the other program must give way to the usual text once the keys are taken.
    EXPECT_EQ(view->keysStep()->text(), "Lets the brightness and volume keys control your monitors.");
}

// The keys are ours when the grab succeeds, whatever the window manager allows; window
// control is a line of its own that says what the desktop allows now.
TEST(OnboardingView, KeysDoNotWaitForWindowControl)
{
    OnboardingRig rig;
    // The first flag is the one the window control line follows. It is the only one that differs
    // in the second call below, and the keys are taken while it is still false.
    rig.permissions.set(false, true);
    OnboardingView* view = rig.open();
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_TRUE(rig.mediaKeys->isRunning());
    EXPECT_TRUE(view->keysStep()->done());
    EXPECT_EQ(view->windowControlLabel()->text(), "Window tools cannot move other windows on this desktop.");
    rig.permissions.set(true, true);
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_EQ(view->windowControlLabel()->text(), "Window tools can move other windows.");
}

// A session without global keys: the step says so and offers no button that cannot help;
// no text of the window names a permission list this desktop does not have.
TEST(OnboardingView, WithoutGlobalKeysTheStepOffersNothing)
{
    OnboardingRig rig;
    rig.keys.setUnsupported(true);
    OnboardingView* view = rig.open();
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_FALSE(view->keysStep()->done());
    EXPECT_FALSE(buttonShown(view->keysStep()));
    EXPECT_TRUE(view->keysStep()->text().contains(rig.mediaKeys->problemText()));
    QStringList texts;
    // findChildren returns hidden widgets too, so the words must be missing even from texts that
    // are not on view, such as that of the hidden button.
    for (QLabel* l : view->findChildren<QLabel*>())
        texts << l->text();
    for (QPushButton* b : view->findChildren<QPushButton*>())
        texts << b->text();
    for (const char* word : {"Accessibility", "Grant", "Allow"})
        EXPECT_FALSE(texts.join('\n').contains(QLatin1String(word))) << word;
}

// One search and its expected end. A case that is not done also runs a second search, which must
// succeed.
struct NetworkCase {
    const char* name;
    int found;
    bool fail;
    const char* text;
    bool done;
};

// GoogleTest finds this by its name and signature and prints the case's name in messages, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

class OnboardingNetwork : public testing::TestWithParam<NetworkCase> {};

TEST_P(OnboardingNetwork, SearchEndsTheStepWithWhatItFound)
{
    OnboardingRig rig;
    rig.discovery->found = GetParam().found;
    rig.discovery->fail = GetParam().fail;
    OnboardingView* view = rig.open();
    view->networkStep()->button()->click();
    view->networkStep()->button()->click(); // a second press while searching starts nothing
    EXPECT_EQ(rig.discovery->searches, 1);
    // The window asks for a three second search. After 2999 ms it must still be open, and the one
    // remaining millisecond ends it.
    rig.clock.advance(2999);
    EXPECT_FALSE(view->networkStep()->done());
    rig.clock.advance(1);
    // Only a search that reached a monitor ticks the step; one that found none can be run again.
    EXPECT_EQ(view->networkStep()->done(), GetParam().done);
    EXPECT_EQ(buttonShown(view->networkStep()), !GetParam().done);
    EXPECT_EQ(view->networkStep()->text(), GetParam().text);
    // A step left open has to be usable again: the second press starts a new search, and finding
    // one monitor now completes the step.
    if (!GetParam().done) {
        rig.discovery->fail = false;
        rig.discovery->found = 1;
        view->networkStep()->button()->click();
        rig.clock.advance(3000);
        EXPECT_EQ(rig.discovery->searches, 2);
        EXPECT_TRUE(view->networkStep()->done());
    }
}

// The failing case is told to find 3 devices but expects 0 in the text, since the error comes
// before any list is returned. The names become parts of the test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Searches, OnboardingNetwork,
                         testing::Values(NetworkCase{"TwoTvs", 2, false, "Found 2 smart monitor(s) on the network.", true},
                                         NetworkCase{"Nothing", 0, false, "Found 0 smart monitor(s) on the network.", false},
                                         NetworkCase{"Failed", 3, true, "Found 0 smart monitor(s) on the network.", false}),
                         [](const testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

TEST(OnboardingView, LaunchAtLoginShowsWhatTheDesktopHolds)
{
    OnboardingRig rig;
    // Makes enabling the login item fail; the empty value further down lifts the failure, and the
    // same button then works.
    rig.login.setFailure("read-only home");
    OnboardingView* view = rig.open();
    view->loginStep()->button()->click();
    EXPECT_FALSE(view->loginStep()->done()) << "a failure leaves the step open, without a message";
    EXPECT_TRUE(buttonShown(view->loginStep()));
    rig.login.setFailure({});
    view->loginStep()->button()->click();
    EXPECT_TRUE(view->loginStep()->done());
    // Checks the login item itself, so the tick is known to reflect the desktop and not just the
    // click.
    EXPECT_TRUE(rig.login.enabled());
}

TEST(OnboardingView, EveryStepDoneStillNeedsDone)
{
    OnboardingRig rig;
    // The login item and the keys are ready before the window opens, so their steps must come up
    // done without a click.
    rig.login.setEnabled(true);
    rig.mediaKeys->start(false);
    rig.discovery->found = 1;
    OnboardingView* view = rig.open();
    view->networkStep()->button()->click();
    rig.clock.advance(3000);
    for (OnboardingStep* step : {view->keysStep(), view->networkStep(), view->loginStep()}) {
        EXPECT_TRUE(step->done());
        EXPECT_FALSE(buttonShown(step));
    }
    // No value at all may be stored yet. A stored false would fail here too, as it would mean that
    // something had already written the setting.
    EXPECT_FALSE(rig.defaults.boolean("onboarding.v1.done").has_value());
    // Return presses "Done".
    QTest::keyClick(rig.onboarding->window(), Qt::Key_Return);
    EXPECT_EQ(rig.defaults.boolean("onboarding.v1.done"), true);
    // Finishing drops the window at once, unlike closing it, which only hides it.
    EXPECT_EQ(rig.onboarding->window(), nullptr);
}

// Closing keeps the window with its steps; "Done" drops it and the next one starts afresh.
TEST(OnboardingWindow, ClosedComesBackAsItWasFinishedStartsAfresh)
{
    OnboardingRig rig;
    rig.discovery->found = 1;
    OnboardingView* view = rig.open();
    QDialog* window = rig.onboarding->window();
    view->networkStep()->button()->click();
    rig.clock.advance(3000);
    window->close();
    EXPECT_FALSE(window->isVisible());
    // Lets several rechecks fall due while the window is hidden; the view must come through them
    // unchanged.
    rig.clock.advance(5000);
    EXPECT_EQ(rig.onboarding->view(), view);
    EXPECT_EQ(rig.open(), view);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view->networkStep()->done());

    // A QPointer turns null when its object is deleted, which a plain pointer could not show.
    QPointer<QDialog> old = window;
    view->doneButton()->click();
    EXPECT_EQ(rig.defaults.boolean("onboarding.v1.done"), true);
    // The window is deleted through a posted event. No event loop runs here, and Qt leaves such
    // deletions out of ordinary processing in that case, so they are asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    OnboardingView* fresh = rig.open();
    ASSERT_TRUE(fresh);
    // The finished search belonged to the old window, so the new one starts with this step open.
    EXPECT_FALSE(fresh->networkStep()->done());
}

// A process table and the program names expected from it.
struct ConflictCase {
    const char* name;
    QList<RunningProcess> running;
    QStringList names;
};

// As above, makes GoogleTest print the name of the case.
void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }

class OnboardingConflicts : public testing::TestWithParam<ConflictCase> {};

// The matching needs nothing but the process list, so no window is built.
TEST_P(OnboardingConflicts, NamesTheKnownUtilitiesThatRun)
{
    EXPECT_EQ(OnboardingView::conflictingApps(GetParam().running), GetParam().names);
}

// The first number of an entry is its process id and the last its parent's. Process 14 has 12, the
// same program, as its parent and counts as its helper, so one name comes out; 12 and 13 both
// started from 1 are two instances and give the name twice. An entry with no second field is still
// matched by its third, and "lunar-client" shows that a name which merely begins like a known one
// does not count.
INSTANTIATE_TEST_SUITE_P(
    Programs, OnboardingConflicts,
    testing::Values(
        ConflictCase{"NoneRunning", {{1, "systemd", "systemd", 0}, {40, "bash", "bash", 1}}, {}},
        ConflictCase{"TwoInListOrder",
                     {{12, "lunar", "lunar", 1}, {30, "xterm", "xterm", 1}, {31, "", "MonitorControl", 1}},
                     {"Lunar", "MonitorControl"}},
        ConflictCase{"StartedTwice", {{12, "lunar", "lunar", 1}, {13, "lunar", "lunar", 1}}, {"Lunar", "Lunar"}},
        ConflictCase{"HelperProcessesCountOnce",
                     {{12, "betterdisplay", "betterdisplay", 1}, {14, "betterdisplay", "betterdisplay", 12}},
                     {"BetterDisplay"}},
        ConflictCase{"OnlyWholeNames", {{12, "lunar-client", "lunar-client", 1}, {13, "displaybuddy2", "", 1}}, {}}),
    [](const testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

TEST(OnboardingView, ConflictLineFollowsTheRunningPrograms)
{
    OnboardingRig rig;
    OnboardingView* view = rig.open();
    EXPECT_FALSE(view->conflictRow()->isVisibleTo(view));
    // Changing the list does not reach the window by itself; the line appears at the next recheck,
    // with the names joined by a comma.
    rig.processes.setRunning({{12, "lunar", "lunar", 1}, {40, "displaybuddy", "DisplayBuddy", 1}});
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_TRUE(view->conflictRow()->isVisibleTo(view));
    EXPECT_EQ(view->conflictLabel()->text(), "Lunar, DisplayBuddy is also running and may grab the brightness/volume "
                                             "keys. Turn off its key handling or quit it.");
    rig.processes.setRunning({});
    rig.clock.advance(OnboardingView::recheckMs);
    EXPECT_FALSE(view->conflictRow()->isVisibleTo(view));
}

// Screenshots for reviewers, in light and dark, with open and done steps, the keys held by
// another program and two conflicting utilities, in the language of this run (the German
// run re-executes this test with LANGUAGE=de).
TEST(OnboardingWindow, Screenshots)
{
    const QString lang = kov::test::screenshotLanguage();
    const QString dir = kov::test::screenshotDir();
    // Kept so that the application's palette can be put back after the dark round.
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        // Set before the rig is built, so the window is created in the right colours. The rig
        // lives for one round, so the dark picture gets a window of its own.
        QApplication::setPalette(dark ? kov::test::darkPalette() : light);
        OnboardingRig rig;
        rig.keys.holdElsewhere({brightnessUp(), {Qt::Key_VolumeMute, Qt::NoModifier}});
        rig.processes.setRunning({{12, "lunar", "lunar", 1}, {40, "monitorcontrol", "monitorcontrol", 1}});
        rig.discovery->found = 2;
        OnboardingView* view = rig.open();
        view->keysStep()->button()->click();
        view->networkStep()->button()->click();
        // Completes the search, so the picture shows a finished network step beside the keys step
        // with its message.
        rig.clock.advance(3000);
        QCoreApplication::processEvents();
        QWidget* window = rig.onboarding->window();
        EXPECT_EQ(window->width(), OnboardingView::width);
        // Nothing is cut: every line of the warning fits.
        QLabel* warning = view->conflictLabel();
        // heightForWidth gives the height the wrapped text needs at this width; a smaller label
        // would cut off its last line.
        EXPECT_GE(warning->height(), warning->heightForWidth(warning->width()));
        const QString file = dir + QStringLiteral("/onboarding-%1-%2.png").arg(dark ? "dark" : "light", lang);
        EXPECT_TRUE(window->grab().save(file));
    }
    // The palette belongs to the whole application and would otherwise carry over into tests that
    // run later in this process.
    QApplication::setPalette(light);
    EXPECT_EQ(kov::test::runScreenshotsInGerman("OnboardingWindow.Screenshots", "onboarding-light-de.png"), "");
}

} // namespace
