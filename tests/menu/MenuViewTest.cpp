/*
 * Tests the menu panel against simulated monitors: first the plain decision of which rows show,
 * then single cards, then the whole view. A widget test builds a SimMenuRig, hands its manager,
 * defaults and permissions to the widget, changes something through the rig or a MenuActions
 * signal, and reads the widgets again. A change made in the simulated monitor reaches the cards
 * through refreshAll, and slider moves travel the other way, through the controller to the
 * monitor. The rig is declared before the view or card that refers to it, so it is destroyed after
 * it. Tests that switch the application palette put it back, because it is shared by the whole
 * process.
 */
#include "app/menu/MenuView.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"
#include "app/menu/MonitorCard.h"
#include "app/monitors/ddc/AVServiceScanner.h"
#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/MonitorList.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/Fixtures.h"
#include "platform/Defaults.h"
#include "platform/Platform.h"
#include "platform/sim/SimDisplayServices.h"
#include "platform/sim/SimMccsMonitor.h"
#include "platform/sim/SimPlatform.h"

#include <QCoro/QCoroTask>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::SimMenuRig;
using kov::test::settle;

// ---- which rows show ----------------------------------------------------------------

struct RowsCase {
    // Also becomes the suffix of the generated test name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;
    MenuRows::Input in;
    MenuRows out;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
    // dump of the struct's bytes.
    friend void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }
};

// Adds nothing to the base class; it ties the cases listed below to the one test body.
class MenuRowsTable : public ::testing::TestWithParam<RowsCase> {};

TEST_P(MenuRowsTable, RowsFollowTheState)
{
    // Compares all rows in one go, so a row that shows by mistake fails a case just as a missing
    // one does.
    EXPECT_EQ(MenuRows::from(GetParam().in), GetParam().out);
}

namespace {
// Three of the parameters are neighbouring flags of the same type, so a swapped pair compiles
// without complaint. keysProblem is left alone here; keysHeld() turns it on.
MenuRows::Input input(int monitors, bool setupDone, bool mediaKeys, bool available, bool latest)
{
    MenuRows::Input i;
    i.monitors = monitors;
    i.setupDone = setupDone;
    i.mediaKeys = mediaKeys;
    i.updateAvailable = available;
    i.latestSet = latest;
    return i;
}
// The same, with brightness and volume keys that another program holds.
MenuRows::Input keysHeld(MenuRows::Input i)
{
    // The input came in by value, so the caller's own copy stays as it was.
    i.keysProblem = true;
    return i;
}
// The values fill MenuRows by position, so their order must follow the order of its members.
MenuRows rows(bool banner, bool missingText, bool update, bool empty, bool bar, bool profiles)
{
    return MenuRows{banner, missingText, update, empty, bar, profiles};
}
} // namespace

// Each case differs from its neighbours in few inputs, which pins the conditions one by one. The
// banner shows while setup is not done, or when held keys meet enabled media keys:
// keysHeldElsewhere expects it, keysOffHeldElsewhere does not. The update row needs both the
// available and the latest flag. The empty row belongs to zero monitors, the bar appears in the
// case with two, and profiles start at one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuRowsTable,
    ::testing::Values(
        RowsCase{"noMonitor", input(0, true, true, false, false), rows(false, true, false, true, false, false)},
        RowsCase{"oneMonitor", input(1, true, true, false, false), rows(false, true, false, false, false, true)},
        RowsCase{"twoMonitors", input(2, true, true, false, false), rows(false, true, false, false, true, true)},
        RowsCase{"setupNotDone", input(1, false, true, false, false), rows(true, false, false, false, false, true)},
        RowsCase{"setupNotDoneKeysOff", input(1, false, false, false, false), rows(true, false, false, false, false, true)},
        RowsCase{"keysHeldElsewhere", keysHeld(input(1, true, true, false, false)), rows(true, true, false, false, false, true)},
        RowsCase{"keysOffHeldElsewhere", keysHeld(input(1, true, false, false, false)), rows(false, true, false, false, false, true)},
        RowsCase{"updateWithLatest", input(1, true, true, true, true), rows(false, true, true, false, false, true)},
        RowsCase{"updateWithoutLatest", input(1, true, true, true, false), rows(false, true, false, false, false, true)},
        RowsCase{"latestButNotAvailable", input(1, true, true, false, true), rows(false, true, false, false, false, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- widgets on the simulated desktop ---------------------------------------------------

TEST(MonitorCardWidget, DragCallsSetForEveryValueAndModelUpdatesCallNothing)
{
    SimMenuRig rig(1);
    // Reads the simulated monitor before the card is built, so the card starts from values that
    // are already there.
    rig.refreshAll();
    auto controller = rig.manager->controllers().first();
    MonitorCard card(controller, *rig.manager, rig.defaults, nullptr);
    QSlider* brightness = card.slider(Control::Brightness);
    ASSERT_TRUE(brightness);
    EXPECT_EQ(brightness->maximum(), 100);

    // Each value the slider reports lands in the controller at once (and in its settings).
    std::vector<qint64> seen;
    // An unset brightness is recorded as -1, which can never match the expected 20 to 60 and so
    // shows up as a failure.
    QObject::connect(controller.get(), &MonitorController::settingsChanged,
                     [&] { seen.push_back(controller->settings().brightness.value_or(-1)); });
    // One jump to 20 and then 40 single steps make 41 reports. QSlider signals only a real change,
    // so the monitor's starting brightness must not be 20, or the first report would be missing.
    brightness->setValue(20);
    for (int v = 21; v <= 60; ++v)
        brightness->setValue(v);
    // Stops the test on a wrong count, since the loop below indexes 41 entries and would read past
    // the end of a shorter vector. Merged or delayed writes would show here as a lower count.
    ASSERT_EQ(seen.size(), 41u);
    for (int i = 0; i < 41; ++i)
        EXPECT_EQ(seen[i], 20 + i);

    // A model update moves the slider without calling set (no settings write).
    seen.clear();
    // The earlier reports were cleared just before, so anything recorded now comes from the
    // refresh. A write at this point would mean that values read from the monitor are fed back as
    // if the user had set them.
    rig.refreshAll();
    EXPECT_TRUE(seen.empty());
    // The same slider object survives value updates mid-drag.
    EXPECT_EQ(card.slider(Control::Brightness), brightness);
}

TEST(MonitorCardWidget, AdvancedModeRowsAndInputMenu)
{
    SimMenuRig rig(2);
    rig.refreshAll();
    auto controller = rig.manager->controllers().first();
    MonitorCard card(controller, *rig.manager, rig.defaults, nullptr);
    EXPECT_FALSE(card.slider(Control::Contrast));
    // The card already exists and is not rebuilt or refreshed here, so the contrast row can only
    // come from the card reacting to the change of the setting.
    rig.defaults.setBool("expertMode", true);
    EXPECT_TRUE(card.slider(Control::Contrast)); // follows the setting live

    // Current input not in the list: the raw id and no check mark; none: "unknown".
    QMenu* menu = card.inputMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    int checked = 0;
    // The current input is marked by an icon on its action, not by the action's checked state, so
    // entries with a non-null icon are counted.
    for (auto* a : menu->actions())
        checked += a->icon().isNull() ? 0 : 1;
    EXPECT_EQ(checked, 1);
    // Changes the simulated monitor behind the controller's back. The new current value 0x77 must
    // not be among the inputs in the menu, as the count of zero marks below depends on it.
    rig.services->monitor(controller->monitor().displayID)->setValue(0x60, 0x77, 0xFF);
    rig.refreshAll();
    // The expected label is taken from the controller, so the test does not fix how a raw id is
    // written.
    EXPECT_EQ(card.inputLabel(), controller->currentInput().value_or("?"));
    // The menu is asked for again instead of using the earlier pointer, so the count holds even if
    // the update gave the card a new menu.
    checked = 0;
    for (auto* a : card.inputMenu()->actions())
        checked += a->icon().isNull() ? 0 : 1;
    EXPECT_EQ(checked, 0);
}

TEST(MenuViewWidget, ListHeightFollowsCardsUpToTheCap)
{
    // Zero covers the empty list and six the capped one; the counts between check that the list
    // follows its content.
    for (int monitors : {0, 1, 2, 6}) {
        SimMenuRig rig(monitors);
        rig.refreshAll();
        MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
        view.show();
        // Values that arrive after show() can change the height of the cards, so refresh first and
        // let the posted layout events run before measuring.
        rig.refreshAll();
        QCoreApplication::processEvents();
        EXPECT_EQ(view.width(), MenuView::menuWidth) << monitors;
        EXPECT_EQ(view.cards().size(), monitors);
        int content = 0;
        for (auto* card : view.cards())
            content += card->height();
        // Cards stand 10 pixels apart, with one gap fewer than cards: two cards add 10, six add
        // 50. The max keeps an empty list at 0 instead of -10.
        content += std::max(0, int(view.cards().size()) - 1) * 10;
        const int list = view.list()->height();
        // Below the cap the list may differ from the summed heights by up to 2 pixels; from the
        // cap on it must match exactly.
        if (content < MenuView::maxListHeight)
            EXPECT_NEAR(list, content, 2) << monitors;
        else
            EXPECT_EQ(list, MenuView::maxListHeight) << monitors;
    }
}

TEST(MenuViewWidget, CardsAreKeptAcrossModelUpdates)
{
    SimMenuRig rig(2);
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    // Holds the card pointers, so the comparison at the end asks for the same widgets in the same
    // order, not just for as many. Cards built anew would lose a drag in progress.
    const auto before = view.cards();
    rig.refreshAll();
    // A reload goes further than a refresh of values: it lists the monitors again, and unchanged
    // monitors must still keep their cards.
    rig.manager->reloadMonitors();
    EXPECT_EQ(view.cards(), before);
}

// Where the menu leads goes out as signals: every listener hears the pane and the monitor.
TEST(MenuViewWidget, SettingsRequestsReachEveryListener)
{
    SimMenuRig rig(1);
    rig.refreshAll();
    auto actions = std::make_shared<MenuActions>();
    MenuView view(*rig.manager, rig.defaults, rig.permissions, actions);
    std::vector<std::string> heard;
    for (const std::string listener : {"window", "log"}) {
        // The lambda copies the listener's name, because the loop variable is gone by the time the
        // signal fires. The vector is captured by reference and collects from both listeners.
        QObject::connect(actions.get(), &MenuActions::settingsRequested,
                         [&heard, listener](const QString& pane, const std::optional<QString>& key) {
                             heard.push_back(listener + " " + pane.toStdString() + " " + key.value_or("-").toStdString());
                         });
    }
    QPushButton* settings = nullptr;
    // The button is found by its translated text, so the search works in the language of the run.
    // If the text changes in the view, it must change here too.
    for (auto* b : view.findChildren<QPushButton*>()) {
        if (b->text() == L10n::text("Settings…"))
            settings = b;
    }
    ASSERT_TRUE(settings);
    settings->click();
    ASSERT_FALSE(view.cards().isEmpty());
    auto* more = view.cards().first()->findChild<QToolButton*>("cardMenu");
    ASSERT_TRUE(more && more->menu());
    // trigger() runs the action without opening the menu. If no entry has this text, nothing is
    // heard and the comparison at the end fails.
    for (auto* a : more->menu()->actions()) {
        if (a->text() == L10n::text("Monitor settings…"))
            a->trigger();
    }
    const std::string key = rig.manager->controllers().first()->key().toStdString();
    // The order is fixed: the panel's button was clicked before the card's entry, and Qt calls the
    // slots of one signal in the order they were connected. The first request names no monitor,
    // written as "-"; the second carries the key of the card's monitor.
    EXPECT_EQ(heard, (std::vector<std::string>{"window general -", "log general -", "window monitors " + key,
                                               "log monitors " + key}));
}

// The banner shows what the assembly says is ready to install, and follows its change notice.
TEST(MenuViewWidget, UpdateBannerFollowsTheAvailableRelease)
{
    SimMenuRig rig(1);
    auto actions = std::make_shared<MenuActions>();
    QString version;
    // Set before the view is built, so that the view can already ask while it is constructed. The
    // callback returns whatever version holds at the moment of the call.
    actions->availableUpdate = [&version] { return version; };
    MenuView view(*rig.manager, rig.defaults, rig.permissions, actions);
    // Searches the labels afresh on each call, so it does not matter whether the banner's label
    // was reused or replaced. It looks for the English wording, so this test needs the English
    // texts.
    auto bannerText = [&view] {
        for (auto* label : view.findChildren<QLabel*>()) {
            if (label->text().contains(QStringLiteral("is available")))
                return label->text();
        }
        return QString();
    };
    EXPECT_FALSE(view.rows().updateBanner);

    version = QStringLiteral("2.1.0");
    // Assigning the variable tells the view nothing; the signal makes it call availableUpdate
    // again.
    emit actions->updateChanged();
    EXPECT_TRUE(view.rows().updateBanner);
    EXPECT_EQ(bannerText(), QStringLiteral("Kovantri 2.1.0 is available"));

    // The way back matters as well: a release that is no longer on offer must take the banner with
    // it.
    version.clear();
    emit actions->updateChanged();
    EXPECT_FALSE(view.rows().updateBanner);
}

// After setup the banner is about the keys alone: a window manager without window control
// raises none, and keys another program holds are its text, said once.
TEST(MenuViewWidget, TheBannerSpeaksOfTheKeysAndNothingElse)
{
    SimMenuRig rig(1);
    rig.defaults.setBool("onboarding.v1.done", true);
    // One of the two permissions is withheld on purpose. With setup done and no problem with the
    // keys, the banner must stay hidden all the same.
    rig.permissions.set(false, true);
    auto actions = std::make_shared<MenuActions>();
    QString problem;
    // The keys must count as enabled, since a problem with keys that are switched off raises no
    // banner, as the keysOffHeldElsewhere case shows.
    actions->mediaKeysEnabled = [] { return true; };
    actions->mediaKeysProblem = [&problem] { return problem; };
    MenuView view(*rig.manager, rig.defaults, rig.permissions, actions);
    view.show();
    auto* banner = view.findChild<QWidget*>("permissionBanner");
    auto* headline = view.findChild<QLabel*>("bannerText");
    auto* second = view.findChild<QLabel*>("mediaKeysProblem");
    ASSERT_TRUE(banner && headline && second);
    // isVisibleTo asks whether the widget would show once the view does, so the result does not
    // hang on the window really being on screen.
    EXPECT_FALSE(banner->isVisibleTo(&view));

    problem = QStringLiteral("Another program holds these keys: Mute");
    emit actions->mediaKeysChanged();
    EXPECT_TRUE(banner->isVisibleTo(&view));
    EXPECT_EQ(headline->text(), problem);
    // The headline already carries the problem, so the second label must stay hidden or the same
    // sentence would stand there twice.
    EXPECT_FALSE(second->isVisibleTo(&view));

    // Before setup: the first-run text, and the keys' problem beneath it.
    rig.defaults.setBool("onboarding.v1.done", false);
    // The setup flag was changed behind the open view; appeared() has it look at its state again
    // before the texts are compared.
    view.appeared();
    EXPECT_EQ(headline->text(), L10n::text("A few permissions are needed so everything works."));
    EXPECT_TRUE(second->isVisibleTo(&view));
    EXPECT_EQ(second->text(), problem);
}

TEST(MenuViewWidget, SliderReallyChangesTheSimulatedMonitor)
{
    SimMenuRig rig(1);
    rig.refreshAll();
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    // value(0) yields a null pointer for an empty list, where first() would be an error; the
    // assertion then reports it.
    auto* card = view.cards().value(0);
    ASSERT_TRUE(card);
    QSlider* volume = card->slider(Control::Volume);
    ASSERT_TRUE(volume);
    volume->setValue(77);
    auto sim = rig.services->monitor(rig.manager->controllers().first()->monitor().displayID);
    // The write reaches the simulated monitor some time after setValue returns, so the test keeps
    // the event loop running for up to five seconds. The value is tested for presence before it is
    // read, as it may be missing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->value(0x62) && sim->value(0x62)->current == 77; }, 5000));
    // Reads the monitor again, so the last check covers the way back into the controller too.
    rig.refreshAll();
    EXPECT_EQ(rig.manager->controllers().first()->values().value(Control::Volume).current, 77);
}

// Screenshots for reviewers: the menu with two simulated monitors, normal and advanced,
// in the language of this run (the German run re-executes this test with LANGUAGE=de).
TEST(MenuViewWidget, Screenshots)
{
    const QString lang = kov::test::screenshotLanguage();
    const QString dir = kov::test::screenshotDir();
    for (bool advanced : {false, true}) {
        // A new rig for each mode keeps the settings of one pass out of the next.
        SimMenuRig rig(2);
        rig.defaults.setBool("onboarding.v1.done", true);
        rig.defaults.setBool("expertMode", advanced);
        MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
        view.show();
        rig.refreshAll();
        // The cards grew when their values came: shoot once every layout has followed.
        settle(view);
        ASSERT_EQ(view.cards().size(), 2);
        const QWidget* lastCard = view.cards().last();
        const QWidget* quit = view.findChild<QWidget*>(QStringLiteral("quitButton"));
        ASSERT_TRUE(quit);
        // The two widgets have different parents, so both positions are mapped to the view before
        // they are compared. The card's height as y gives its bottom edge, and the button's top
        // must lie below it.
        EXPECT_GT(quit->mapTo(&view, QPoint(0, 0)).y(), lastCard->mapTo(&view, QPoint(0, lastCard->height())).y());
        // The mode and the language go into the name: the normal mode in German gives
        // menu-normal-de.png, the file named at the end of this test.
        const QString file = dir + QStringLiteral("/menu-%1-%2.png").arg(advanced ? "advanced" : "normal", lang);
        ASSERT_TRUE(view.grab().save(file));
    }
    // The test passes its own full name as text, so renaming the test means changing it here too.
    // Comparing the result with an empty text makes a failure print what came back.
    EXPECT_EQ(kov::test::runScreenshotsInGerman("MenuViewWidget.Screenshots", "menu-normal-de.png"), "");
}

// Settings that cannot be saved, and a settings file that was moved aside, are said in the
// menu, once, with where; the notice goes when saving works again.
TEST(MenuViewWidget, SettingsProblemsAreShownOnce)
{
    SimMenuRig rig(1);
    QTemporaryDir home;
    // The long folder name gives the notice a path that is hard to fit into the panel's width.
    const QString folder = home.filePath("a-rather-long-folder-name-for-the-settings-of-this-user/kovantri");
    const QString path = folder + "/defaults.json";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The inner scope closes the file, and so writes it out, before FileDefaults opens the
        // same path.
        QFile broken(path);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{not json");
    }
    FileDefaults defaults(path, rig.clock);
    // The rest of the test rests on this: the file that could not be parsed was moved aside and
    // its new place is known.
    ASSERT_FALSE(defaults.movedAsidePath().isEmpty());
    MenuView view(*rig.manager, defaults, rig.permissions, nullptr);
    view.show();
    auto* notice = view.findChild<QLabel*>("settingsNotice");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisibleTo(&view));
    EXPECT_TRUE(notice->text().contains(defaults.movedAsidePath())) << notice->text().toStdString();
    // Only one problem exists so far, so the notice must not contain a line break.
    EXPECT_EQ(notice->text().count('\n'), 0);

    // A file where the folder should be: the save fails, and the menu says where.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile inTheWay(folder);
        ASSERT_TRUE(inTheWay.open(QIODevice::WriteOnly));
    }
    // Two saves with different values fail one after the other; the notice must not grow with the
    // second failure.
    defaults.setBool("expertMode", true);
    EXPECT_FALSE(defaults.flush());
    defaults.setBool("expertMode", false);
    EXPECT_FALSE(defaults.flush());
    EXPECT_TRUE(notice->text().contains(path));
    // Counts the path as a substring. It occurs in the message about the failed save and again
    // inside the longer name of the file that was moved aside, which makes two.
    EXPECT_EQ(notice->text().count(path), 2) << "the save failure once, the moved file once";

    const QString dir = kov::test::screenshotDir();
    const QPalette light = QApplication::palette();
    // The light pass comes first and uses the palette as it was found; only the dark pass replaces
    // it.
    for (bool dark : {false, true}) {
        if (dark)
            QApplication::setPalette(kov::test::darkPalette());
        // The notice's new height reaches the panel in a second layout pass.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(view.grab().save(dir + QStringLiteral("/menu-settings-notice-%1.png").arg(dark ? "dark" : "light")));
    }
    // The palette belongs to the application, not to this view, so leaving it dark would change
    // the tests that run later in the same process.
    QApplication::setPalette(light);

    // Removes the file that stood in the folder's place. The folder itself is still missing, so
    // the save that follows has to create it again.
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_TRUE(defaults.flush());
    // The bare path would still be found inside the name of the moved file. With the colon added,
    // the search matches only the message about the failed save, which must be gone while the
    // other one stays.
    EXPECT_FALSE(notice->text().contains(path + ":"));
    EXPECT_TRUE(notice->text().contains(defaults.movedAsidePath()));
}

// A desktop that does not tell which screen shows which monitor is said once, above the
// cards, not on each card; it goes when the desktop tells again.
TEST(MenuViewWidget, UnplacedMonitorsAreSaidOnce)
{
    SimMenuRig rig(2);
    rig.defaults.setBool("onboarding.v1.done", true);
    // Set before the view exists, so the note has to come from the state found at the start and
    // not from a change seen later.
    rig.displays.setProblem("The windowing system does not tell which screen shows which monitor");
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    view.show();
    rig.refreshAll();
    settle(view);
    auto* note = view.findChild<QLabel*>("displaysNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisibleTo(&view));
    // With two monitors, a note placed on each card would be found twice.
    EXPECT_EQ(view.findChildren<QLabel*>("displaysNote").size(), 1);
    EXPECT_EQ(view.cards().size(), 2);
    EXPECT_EQ(note->text(), L10n::text("The desktop does not tell which screen shows which monitor: the level indicator "
                                       "appears on the main screen and Identify cannot number them."));

    const QString dir = kov::test::screenshotDir();
    const QString lang = kov::test::screenshotLanguage();
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        if (dark)
            QApplication::setPalette(kov::test::darkPalette());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(view.grab().save(dir + QStringLiteral("/menu-unplaced-%1-%2.png").arg(dark ? "dark" : "light", lang)));
    }
    QApplication::setPalette(light);

    // Clearing the problem is not enough by itself here; the reload has the manager look at the
    // displays again, and the note must then go.
    rig.displays.setProblem({});
    rig.manager->reloadMonitors();
    EXPECT_FALSE(note->isVisibleTo(&view));
    EXPECT_EQ(kov::test::runScreenshotsInGerman("MenuViewWidget.UnplacedMonitorsAreSaidOnce", "menu-unplaced-light-de.png"),
              "");
}

// ---- outside input names and the mouse wheel ---------------------------------------------

namespace {

// A controller whose inputs a test sets as a screen would report them.
class ScreenInputs final : public MonitorController {
public:
    using MonitorController::MonitorController;
    void report(QList<InputOption> inputs, std::optional<QString> current)
    {
        // The list goes in before the current id, so the id already has its entry when it is set.
        // The other order would for a moment pair the new id with the old list.
        setInputs(std::move(inputs));
        setCurrentInput(std::move(current));
    }
};

// What a button or menu entry draws of its text, by Qt's rules: a single "&" marks the
// shortcut letter and is not drawn, "&&" is one "&"; a menu entry's label ends at a tab.
QString drawn(const QString& text, bool menuEntry)
{
    // Keeps only what stands before the first tab in a menu entry: an unescaped "Game\tConsole"
    // would be drawn as "Game".
    const QString label = menuEntry ? text.section(QLatin1Char('\t'), 0, 0) : text;
    QString out;
    for (qsizetype i = 0; i < label.size(); ++i) {
        // Of a pair, the second "&" is written out and skipped, so "R&&D lab" gives "R&D lab" and
        // "&&&&" gives "&&". A lone one is dropped, so an unescaped "R&D lab" would come out as
        // "RD lab" and fail the comparison.
        if (label[i] == u'&') {
            if (i + 1 < label.size() && label[i + 1] == u'&')
                out += label[++i];
            continue;
        }
        out += label[i];
    }
    return out;
}

} // namespace

TEST(MonitorCardWidget, InputNamesFromTheScreenAreShownLiterally)
{
    SimMenuRig rig(1);
    // This monitor is made up for the test and is not one of the rig's; the controller for it is
    // built by hand below.
    Monitor m;
    m.displayID = 9;
    m.key = "LG-1";
    m.name = "LG TV with a rather long name from its EDID block";
    // Each name holds something Qt would interpret: a mark inside a word, a tab, a name made of
    // marks alone, and a mark between spaces.
    const QList<InputOption> inputs{{"HDMI_1", "R&D lab"}, {"HDMI_2", "Game\tConsole"}, {"HDMI_3", "&&"},
                                    {"HDMI_4", "Living room & kitchen projector"}};
    // What the user should read. Only the tab changes, into a space, because a menu entry would
    // treat what follows it as a separate column.
    const QStringList shown{"R&D lab", "Game Console", "&&", "Living room & kitchen projector"};

    const QString dir = kov::test::screenshotDir();
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The palette is set before the card is built, so the card takes its colours from the
        // right theme from the start.
        QApplication::setPalette(dark ? kov::test::darkPalette() : light);
        auto controller = std::make_shared<ScreenInputs>(m, rig.store);
        controller->report(inputs, "HDMI_1");
        MonitorCard card(controller, *rig.manager, rig.defaults, nullptr);
        // No panel lays this card out, so it gets its width by hand: the menu's width less 28, the
        // limit for cards within the panel.
        card.resize(MenuView::menuWidth - 28, card.sizeHint().height());

        EXPECT_EQ(drawn(card.inputButton()->text(), false), "R&D lab");
        QMenu* menu = card.inputMenu();
        // Stops here on a wrong number of entries, since the loop indexes the actions by the
        // position of the inputs.
        ASSERT_EQ(menu->actions().size(), inputs.size());
        for (int i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(i);
            const QString text = menu->actions()[i]->text();
            EXPECT_EQ(drawn(text, true), shown[i]);
            EXPECT_TRUE(QKeySequence::mnemonic(text).isEmpty()); // no shortcut letter made of a name
        }
        // Changes the current input on a card that already exists, so the button's text must be
        // treated the same way on an update as at the start.
        controller->report(inputs, "HDMI_4");
        EXPECT_EQ(drawn(card.inputButton()->text(), false), shown[3]);

        const QString theme = dark ? "dark" : "light";
        EXPECT_TRUE(card.grab().save(dir + "/card-input-names-" + theme + ".png"));
        // The menu is never opened, so it has to be given its proper size before it is drawn into
        // an image.
        menu->adjustSize();
        EXPECT_TRUE(menu->grab().save(dir + "/card-input-menu-" + theme + ".png"));
    }
    QApplication::setPalette(light);
}

// A wheel turn over a slider the user has not picked scrolls the list and sets nothing;
// once the slider is clicked (it takes the focus), the wheel moves it.
TEST(MenuViewWidget, WheelScrollsTheListUntilASliderIsPicked)
{
    SimMenuRig rig(6);
    rig.refreshAll();
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    view.show();
    view.activateWindow();
    // A widget gets the keyboard focus only in the active window, and the second half of the test
    // depends on the slider taking it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    rig.refreshAll();
    QCoreApplication::processEvents();
    QScrollBar* bar = view.list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0); // six cards are taller than the list

    auto* card = view.cards().value(1);
    ASSERT_TRUE(card);
    QSlider* slider = card->slider(Control::Brightness);
    ASSERT_TRUE(slider);
    const auto controller = card->controller();
    const int before = slider->value();
    // The stored setting is compared as well as the value, because a wheel turn could write the
    // setting without yet moving anything visible.
    const auto saved = controller->settings().brightness;
    // One notch of a usual wheel is 120 units, and a negative y scrolls down, so turn(2) sends
    // -240. The event goes to the slider itself; when a widget ignores a wheel event, Qt passes it
    // on to the parent, which is how the list can come to scroll.
    auto turn = [&](int notches) {
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &wheel);
    };

    turn(2);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(slider->value(), before);
    EXPECT_EQ(controller->values().value(Control::Brightness).current, before);
    EXPECT_EQ(controller->settings().brightness, saved);

    // The click may move the slider by itself, so the value to compare with is read after it, not
    // before.
    QTest::mouseClick(slider, Qt::LeftButton, {}, slider->rect().center());
    ASSERT_TRUE(slider->hasFocus());
    const int picked = slider->value();
    const int scrolled = bar->value();
    turn(1);
    // Neither the step nor the direction is fixed here, only that the slider moved while the list
    // stayed where it was.
    EXPECT_NE(slider->value(), picked);
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(controller->values().value(Control::Brightness).current, slider->value());
}
