/*
 * Tests the window switcher's panel and the settings pane for windows with real widgets on a
 * simulated desktop, keyboard and clock. For the panel, a test places the pointer, types the
 * shortcut, and then sends mouse events to the cards and checks the selection, the geometry and
 * the actions the desktop recorded. For the pane, a rig joins switcher, window manager and
 * permission callbacks, and clicks on the controls are checked against the models and the store.
 * Monitors and saved layouts must be in place before the manager and pane that are to show them
 * are built. Several tests also save pictures, which are not compared with anything.
 */
#include "SwitcherRig.h"

#include "app/settings/panes/WindowSwitcherSettings.h"
#include "app/settings/panes/WindowsPane.h"
#include "app/monitors/model/SettingsStore.h"
#include "app/tools/windows/WindowManager.h"
#include "app/tools/windows/switcher/SwitcherPanel.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "settings/PaneFit.h"
#include "platform/sim/SimWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

QString shotPath(const QString& name)
{
    const QString dir = screenshotDir();
    return dir + QLatin1Char('/') + name;
}

// Delivers the event directly and at once, but leaves the real pointer where it is. Code that
// compares pointer positions sees no movement unless the test also calls QCursor::setPos.
void enterCard(SwitcherCard* card)
{
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(card, &enter);
}

void leaveCard(SwitcherCard* card)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(card, &leave);
}

// Alt held, Tab typed: the panel is up.
void openPanel(SwitcherRig& rig, QPoint pointer = QPoint(300, 300))
{
    // Must come before the key: the panel picks its screen, and remembers the pointer's place,
    // when it comes up.
    QCursor::setPos(pointer);
    // The modifier stays down afterwards, so the panel stays up and a later Tab can open it again
    // without another hold.
    rig.keys.hold(Qt::AltModifier);
    rig.keys.type(Qt::Key_Tab);
    // A fatal check in a helper leaves only the helper; the calling test carries on.
    ASSERT_TRUE(rig.sw->panel());
}

TEST(SwitcherPanel, ComesUpCentredOnTheScreenUnderThePointer)
{
    const auto screens = QGuiApplication::screens();
    // The test platform has to provide at least two screens, or the choice between them could not
    // be seen.
    ASSERT_GE(screens.size(), 2);
    for (QScreen* screen : {screens[0], screens[1]}) {
        SwitcherRig rig;
        // The pointer is off the centre on purpose: a panel centred on the pointer instead of the
        // screen would miss by 37 and 21 pixels.
        openPanel(rig, screen->geometry().center() + QPoint(37, -21));
        const QRect visible = screen->availableGeometry();
        EXPECT_EQ(rig.sw->panel()->screen(), screen);
        // One pixel of tolerance, because the centre of an even width or height falls between two
        // pixels and is rounded.
        EXPECT_LE(std::abs(rig.sw->panel()->geometry().center().x() - visible.center().x()), 1);
        EXPECT_LE(std::abs(rig.sw->panel()->geometry().center().y() - visible.center().y()), 1);
        // The panel may use the work area's width less 80 pixels in all, for example 1840 of 1920.
        EXPECT_EQ(rig.sw->panel()->maxWidth(), visible.width() - 80);
    }
    // A pointer on no screen: the primary one.
    SwitcherRig rig;
    openPanel(rig, QPoint(-5000, -5000));
    EXPECT_EQ(rig.sw->panel()->screen(), QGuiApplication::primaryScreen());
}

TEST(SwitcherPanel, ClosingACardKeepsTheCentre)
{
    SwitcherRig rig;
    openPanel(rig);
    // Lets pending layout work finish, so that the geometry taken next is the settled one.
    QApplication::processEvents();
    const QPoint centre = rig.sw->panel()->geometry().center();
    const int width = rig.sw->panel()->width();
    rig.keys.type(Qt::Key_W);
    rig.clock.runPending(); // the program closed the window: its card goes at the next look
    QApplication::processEvents();

    // The width has to shrink for the check of the centre to mean anything: a panel that kept its
    // size would keep its centre too.
    EXPECT_LT(rig.sw->panel()->width(), width);
    EXPECT_LE((rig.sw->panel()->geometry().center() - centre).manhattanLength(), 1);
    // The rig starts with four windows and one was closed.
    EXPECT_EQ(rig.sw->panel()->cards().size(), 3u);
}

TEST(SwitcherPanel, GroupCardsAndTheirOpenedWindows)
{
    // With grouping on, the rig's four windows give three cards: one for the program with two
    // windows and two plain ones.
    SwitcherRig rig(true);
    openPanel(rig);
    SwitcherPanel* panel = rig.sw->panel();
    ASSERT_EQ(panel->cards().size(), 3u);
    EXPECT_FALSE(panel->header());
    // The close button of a group acts on the whole program, so its tip differs from that of a
    // single window.
    EXPECT_EQ(panel->cards()[0]->closeToolTip(), QStringLiteral("Quit app"));
    EXPECT_EQ(panel->cards()[1]->closeToolTip(), QStringLiteral("Close window"));

    // A click on a group card opens it: a header, no groups inside.
    QTest::mouseClick(panel->cards()[0], Qt::LeftButton, {}, QPoint(40, 40));
    QApplication::processEvents();
    ASSERT_TRUE(panel->header());
    // The same panel object now shows the two windows of the group, each with a card that closes
    // just that window.
    ASSERT_EQ(panel->cards().size(), 2u);
    EXPECT_EQ(panel->cards()[0]->closeToolTip(), QStringLiteral("Close window"));
    auto* back = panel->header()->findChild<QAbstractButton*>(QStringLiteral("allWindows"));
    ASSERT_TRUE(back);
    back->click();
    QApplication::processEvents();
    EXPECT_FALSE(panel->header());
    // Going back selects the group that had been open, not the card that was selected inside it.
    EXPECT_EQ(rig.sw->selection(), 0);

    // A click on a plain card switches to it.
    QTest::mouseClick(panel->cards()[2], Qt::LeftButton, {}, QPoint(40, 40));
    // Comparing the full list also proves that opening the group and going back raised nothing.
    EXPECT_EQ(rig.desktop.actions, QStringList{"raise 4"});
    EXPECT_FALSE(rig.sw->showing());
}

TEST(SwitcherPanel, CloseButtonUnderThePointerClosesItsCard)
{
    SwitcherRig rig;
    openPanel(rig);
    SwitcherCard* card = rig.sw->panel()->cards()[3];
    enterCard(card);
    EXPECT_EQ(rig.sw->selection(), 3) << "hovering selects";
    // The rectangle is in the card's own coordinates, which is what mouseClick expects.
    QTest::mouseClick(card, Qt::LeftButton, {}, card->closeButtonRect().center());
    // Exactly one action: the click closes the window and is not also taken as a click on the
    // card, which would raise it and end the switcher.
    EXPECT_EQ(rig.desktop.actions, QStringList{"close 4"});
    EXPECT_TRUE(rig.sw->showing());
}

// Each block has its own rig, so no pending hover time or open group carries over. A group must
// not open merely because the panel appeared beneath a resting pointer.
TEST(SwitcherPanel, Resting0Point7SecondsOnAGroupOpensItOnlyAfterThePointerMoved)
{
    {
        SwitcherRig rig(true);
        openPanel(rig);
        // The pointer has not moved since the panel came up: nothing opens.
        enterCard(rig.sw->panel()->cards()[0]);
        EXPECT_EQ(rig.sw->selection(), 0);
        // Entering still selects the card; only the timed opening is withheld.
        EXPECT_FALSE(rig.sw->panel()->hoverPending());
        rig.clock.advance(2000);
        EXPECT_FALSE(rig.sw->expandedPid());
    }
    {
        SwitcherRig rig(true);
        openPanel(rig);
        // The pointer is moved before the card is entered, since the decision compares its place
        // with the one noted at show.
        QCursor::setPos(rig.sw->mouseAtShow() + QPoint(3, 0));
        enterCard(rig.sw->panel()->cards()[0]);
        // 699 ms and then 1 ms more place the limit at exactly 700.
        rig.clock.advance(699);
        EXPECT_FALSE(rig.sw->expandedPid());
        rig.clock.advance(1);
        EXPECT_EQ(rig.sw->expandedPid(), 10);
        // Windows 1 and 3 are the two that belong to process 10, so only the group's own windows
        // are listed.
        EXPECT_EQ(rig.shownIds(), (QList<quint64>{1, 3}));
    }
    {
        SwitcherRig rig(true);
        openPanel(rig);
        QCursor::setPos(rig.sw->mouseAtShow() + QPoint(3, 0));
        enterCard(rig.sw->panel()->cards()[0]);
        rig.clock.advance(500);
        leaveCard(rig.sw->panel()->cards()[0]); // left in time: cancelled
        // 1500 ms since entering, far beyond the limit: the wait was dropped when the pointer
        // left, not just paused.
        rig.clock.advance(1000);
        EXPECT_FALSE(rig.sw->expandedPid());
    }
}

// The panel with a group, previews and long titles, in a light and a dark palette.
TEST(SwitcherPanel, Screenshots)
{
    for (const auto& [palette, mode] :
         {std::pair{QApplication::style()->standardPalette(), "light"}, std::pair{kov::test::breezeDarkPalette(), "dark"}}) {
        // Declared before the rig so that the widgets are made under this palette and are gone
        // before the old one returns.
        kov::test::PaletteScope scope(palette);
        SwitcherRig rig(true);
        // Same process number as the existing group, so this window joins it instead of getting a
        // card of its own.
        rig.desktop.rows.append(row(5, 10, QStringLiteral("A third window of the editor"), QStringLiteral("Editor")));
        rig.desktop.rows.append(row(6, 40,
                                    QStringLiteral("A window whose title is far too long to fit under its card, "
                                                   "so it has to be cut short"),
                                    QStringLiteral("Long titles")));
        rig.desktop.rows.append(row(7, 50, QStringLiteral("No preview"), QStringLiteral("Viewer")));
        rig.desktop.noPreview = {7};
        openPanel(rig);
        // The viewer's window has no preview: its icon stands in.
        rig.sw->setSelection(0);
        QApplication::processEvents();
        SwitcherPanel* panel = rig.sw->panel();
        enterCard(panel->cards()[2]);
        // Hovering had selected the third card. Moving the selection by hand leaves one card
        // hovered and another selected, so the picture shows both states.
        rig.sw->setSelection(1);
        QApplication::processEvents();
        EXPECT_TRUE(panel->grab().save(shotPath(QStringLiteral("switcher-panel-%1.png").arg(mode))));

        QTest::mouseClick(panel->cards()[0], Qt::LeftButton, {}, QPoint(40, 40));
        QApplication::processEvents();
        EXPECT_TRUE(panel->grab().save(shotPath(QStringLiteral("switcher-panel-group-%1.png").arg(mode))));
    }
}

// The pane works on the switcher and the manager, and the manager on the simulated windows and
// keys. Members are destroyed from the last to the first, so the pane goes before what it uses;
// keep that order when adding one.
struct PaneRig {
    SwitcherRig rig{false};
    SettingsStore store{rig.defaults};
    SimWindows windows;
    // The manager gets this list through a callback, not as a copy at construction.
    QList<MonitorControllerPtr> monitors;
    std::unique_ptr<WindowManager> wm;
    // The two permission flags are what the callbacks answer at the time of asking, so a test can
    // grant something while the pane is open.
    bool screenRec = false;
    bool ax = true;
    int grants = 0;
    std::unique_ptr<WindowsSettings> pane;

    explicit PaneRig(bool enabled, bool trusted = true)
        : ax(trusted)
    {
        rig.sw->setEnabled(enabled);
        // The callbacks here and below capture this, so a rig must stay where it was made and
        // never be copied or moved.
        wm = std::make_unique<WindowManager>(windows, rig.keys, rig.defaults, rig.clock, [this] { return monitors; }, 4242);
        WindowsPaneEnvironment env;
        env.accessibility = [this] { return ax; };
        env.screenRecording = [this] { return screenRec; };
        // Counts the request and answers with the flag as it stands: asking does not grant. A test
        // sets the flag first if access is to be there.
        env.grantScreenRecording = [this] {
            ++grants;
            return screenRec;
        };
        pane = std::make_unique<WindowsSettings>(*rig.sw, *wm, env);
        pane->resize(640, pane->sizeHint().height());
        pane->show();
    }
};

// One rig is carried through the whole path: switched off, switched on without the permission,
// permission granted, then another shortcut and another size.
TEST(WindowsPane, SwitcherSectionFollowsTheSwitcher)
{
    PaneRig off(false);
    WindowSwitcherSettings* s = off.pane->switcherSection();
    EXPECT_FALSE(s->triggerPicker()->isEnabled());
    EXPECT_FALSE(s->sizeRow()->isEnabled());
    EXPECT_FALSE(s->groupSwitch()->isEnabled());
    // isVisibleTo tells whether the widget would show inside the section, whatever the state of
    // the window around it.
    EXPECT_FALSE(s->previewNotice()->isVisibleTo(s)) << "no notice while the switcher is off";

    s->enabledSwitch()->click();
    EXPECT_TRUE(off.rig.sw->enabled());
    EXPECT_TRUE(off.rig.keys.isGrabbed(WindowSwitcher::keySet()));
    EXPECT_TRUE(s->triggerPicker()->isEnabled());
    EXPECT_TRUE(s->previewNotice()->isVisibleTo(s)) << "on without the permission: the notice at once";

    // "Grant…" when access is there now hides the notice.
    off.screenRec = true;
    s->grantButton()->click();
    EXPECT_EQ(off.grants, 1);
    EXPECT_FALSE(s->previewNotice()->isVisibleTo(s));

    // Buttons are found by their order in the picker, the second being Alt+Tab. value() gives null
    // if there is none, which the next line catches before the click.
    auto* altTab = s->triggerPicker()->findChildren<QAbstractButton*>().value(1);
    ASSERT_TRUE(altTab);
    altTab->click();
    EXPECT_EQ(off.rig.sw->trigger(), WindowSwitcher::Trigger::option);
    // Equality, not containment: the chords of the former trigger must have been let go.
    EXPECT_EQ(off.rig.keys.grabbedChords(), WindowSwitcher::triggerChords(WindowSwitcher::Trigger::option));
    // Sizes count from 1 and the buttons from 0, so index 3 is size 4.
    auto* size4 = s->sizeRow()->findChildren<QAbstractButton*>().value(3);
    ASSERT_TRUE(size4);
    size4->click();
    EXPECT_EQ(off.rig.sw->size(), 4);
    EXPECT_EQ(off.rig.defaults.value(QStringLiteral("switcher.size")), QJsonValue(4));
}

TEST(WindowsPane, SaysWhenAnotherProgramHoldsTheTrigger)
{
    PaneRig p(false);
    // Taken before the switcher is turned on, so that its first attempt to get the keys fails.
    p.rig.keys.holdElsewhere(WindowSwitcher::triggerChords(WindowSwitcher::Trigger::option));
    WindowSwitcherSettings* s = p.pane->switcherSection();
    EXPECT_FALSE(s->triggerProblem()->isVisibleTo(s));
    s->enabledSwitch()->click();
    EXPECT_TRUE(s->triggerProblem()->isVisibleTo(s));
    EXPECT_TRUE(s->triggerProblem()->text().contains(QStringLiteral("Alt+Tab")));
    // Choosing the other shortcut works, and the line goes.
    s->triggerPicker()->findChildren<QAbstractButton*>().value(0)->click();
    // No second click on the switch is needed: choosing a trigger tries the keys again by itself.
    EXPECT_TRUE(p.rig.sw->running());
    EXPECT_FALSE(s->triggerProblem()->isVisibleTo(s));
}

// The controller uses the rig's store, which is declared before the list and so outlives it.
void addMonitor(PaneRig& p, const QString& key, const QString& name)
{
    Monitor m;
    m.key = key;
    m.name = name;
    p.monitors.append(std::make_shared<MonitorController>(m, p.store));
}

// Makes a layout with the given number of windows, all of the same size, titled w0, w1 and so on.
// The count matters because the pane prints it.
SavedLayout layoutOf(const QString& setup, const QString& name, int windows, const QDateTime& at)
{
    SavedLayout l;
    l.setup = setup;
    l.name = name;
    l.savedAt = at;
    for (int i = 0; i < windows; ++i)
        l.windows.append(SavedWindow{QStringLiteral("app"), QStringLiteral("w%1").arg(i), i, QRectF(0, 0, 400, 300)});
    return l;
}

// Layouts of other setups saved on three days, the current setup's among them.
void storeLayouts(PaneRig& p, const QString& longName = QStringLiteral("Home desk with a very long monitor name that goes on"))
{
    // The keys are not stored by date: A is the oldest, C a day later, B two days, and the current
    // setup three. A list sorted by date therefore reads B, C, A, which neither the order of keys
    // nor its reverse would give.
    SavedLayouts all;
    const QDateTime day(QDate(2026, 12, 10), QTime(9, 30), Qt::UTC);
    all["A"] = layoutOf("A", "Office left", 3, day);
    all["B"] = layoutOf("B", longName, 5, day.addDays(2));
    all["C"] = layoutOf("C", "Projector", 1, day.addDays(1));
    // A setup's key has the monitors' keys in sorted order, so this entry matches even where the
    // LG was added first.
    all["DELL-1+LG-2"] = layoutOf("DELL-1+LG-2", "Dell + LG", 4, day.addDays(3));
    // Written straight into the settings in the stored form. A manager built afterwards finds it
    // there.
    p.rig.defaults.setData(QStringLiteral("windows.layouts"), WindowLayouts::encode(all));
}

TEST(WindowsPane, SnappingStaysInViewDimmedWhileOff)
{
    PaneRig p(false);
    EXPECT_TRUE(p.pane->snappingSwitch()->isChecked());
    EXPECT_DOUBLE_EQ(p.pane->shortcutOpacity(), 1.0);
    p.pane->snappingSwitch()->click();
    EXPECT_FALSE(p.wm->snappingEnabled());
    EXPECT_DOUBLE_EQ(p.pane->shortcutOpacity(), 0.4);
    EXPECT_TRUE(p.pane->shortcutGrid()->isVisibleTo(p.pane.get()));
    // Three labels in each of ten rows. They must all exist while snapping is off, as the grid is
    // only dimmed.
    EXPECT_EQ(p.pane->shortcutGrid()->findChildren<QLabel*>().size(), 30) << "ten rows of keys, titles and notes";
}

// Each shortcut row says whether its key is the app's, as of the last registration, and a
// save's message never stands in for it.
TEST(WindowsPane, EachShortcutRowSaysWhetherItsKeyIsOurs)
{
    PaneRig p(false);
    // An action's id doubles as its row number in the grid; the helpers below rely on that.
    const int center = SnapActions::id(SnapAction::center);
    const int next = SnapActions::id(SnapAction::nextDisplay);
    auto notes = [&p] {
        QStringList out;
        for (int i = 0; i < SnapActions::all().size(); ++i)
            out.append(p.pane->shortcutStatus(i)->text());
        return out;
    };
    // Builds the complete expected list, with empty strings in all other rows, so a note in a
    // wrong row fails as well as a missing one.
    auto heldOnly = [&](QList<int> rows) {
        QStringList want(SnapActions::all().size());
        for (int r : rows)
            want[r] = QStringLiteral("Used by another program");
        return want;
    };

    p.rig.keys.holdElsewhere({SnapActions::chord(SnapAction::center), SnapActions::chord(SnapAction::nextDisplay)});
    // The notes reflect the outcome of a registration, so holding a key elsewhere shows only after
    // the keys are asked for.
    p.wm->registerHotKeys();
    EXPECT_EQ(notes(), heldOnly({center, next}));

    // The holder lets go; nothing changes until the keys are asked for again.
    p.rig.keys.releaseElsewhere();
    EXPECT_EQ(notes(), heldOnly({center, next}));
    p.pane->snappingSwitch()->click();
    EXPECT_EQ(notes(), heldOnly({})) << "no notes while snapping is off";
    // Switching snapping on registers the keys again, and as the other holder is gone all ten are
    // obtained.
    p.pane->snappingSwitch()->click();
    EXPECT_EQ(p.wm->hotKeys().size(), 10);
    EXPECT_EQ(notes(), heldOnly({}));

    // Held again, then a save: the rows keep their notes and the save has its own line.
    p.rig.keys.holdElsewhere({SnapActions::chord(SnapAction::center)});
    p.wm->registerHotKeys();
    p.pane->saveButton()->click();
    EXPECT_EQ(notes(), heldOnly({center}));
    // The save reports in its own line. Just before, the note of the held key was still in its
    // row.
    EXPECT_TRUE(p.pane->messageLine()->text().startsWith(QStringLiteral("Saved ")));

    // Keys that cannot be taken at all (a Wayland session) are not the app's either.
    p.rig.keys.setUnsupported(true);
    p.wm->registerHotKeys();
    EXPECT_EQ(notes().count(QStringLiteral("Not available")), 10);
    p.rig.keys.setUnsupported(false);
    p.rig.keys.holdElsewhere({SnapActions::chord(SnapAction::center)});
    // Registering again after the keys became available must also clear the general message, not
    // only the notes in the rows.
    p.wm->registerHotKeys();
    EXPECT_FALSE(p.pane->messageLine()->text().contains(QStringLiteral("Wayland"))) << "a line that no longer holds";
    p.pane->resize(640, p.pane->sizeHint().height());
    EXPECT_TRUE(p.pane->grab().save(shotPath(QStringLiteral("windows-pane-keys.png"))));
}

TEST(WindowsPane, LayoutsOfTheCurrentAndOtherSetups)
{
    {
        // No external monitor, nothing saved: the built-in line, Restore off, no other setups.
        PaneRig p(false);
        EXPECT_EQ(p.pane->setupName()->text(), QStringLiteral("Built-in display only"));
        EXPECT_FALSE(p.pane->setupDetail()->isVisibleTo(p.pane.get()));
        EXPECT_FALSE(p.pane->restoreButton()->isEnabled());
        EXPECT_TRUE(p.pane->saveButton()->isEnabled());
        EXPECT_FALSE(p.pane->otherSetupsHeading()->isVisibleTo(p.pane.get()));
    }
    PaneRig p(false);
    addMonitor(p, "LG-2", "LG");
    addMonitor(p, "DELL-1", "Dell");
    storeLayouts(p);
    // Built anew after the monitors and layouts are in place, and before the pane, which takes the
    // manager by reference. The callback returns the rig's list each time it is called.
    p.wm = std::make_unique<WindowManager>(p.windows, p.rig.keys, p.rig.defaults, p.rig.clock, [&p] { return p.monitors; }, 4242);
    WindowsPaneEnvironment env;
    p.pane = std::make_unique<WindowsSettings>(*p.rig.sw, *p.wm, env);
    // The title names the monitors in the order they are listed, while the key used to find the
    // layout is sorted.
    EXPECT_EQ(p.pane->setupName()->text(), QStringLiteral("LG + Dell"));
    EXPECT_TRUE(p.pane->setupDetail()->text().startsWith(QStringLiteral("4 windows · ")));
    EXPECT_TRUE(p.pane->restoreButton()->isEnabled());
    QStringList order;
    for (QWidget* row : p.pane->otherSetupRows())
        order << row->objectName();
    // Each row carries its setup's key as object name, which lets the test check the order without
    // parsing texts.
    EXPECT_EQ(order, (QStringList{"B", "C", "A"})) << "newest first, the current setup not among them";

    // The second row is C. The rows are fetched again afterwards, since a deletion changes them.
    p.pane->otherSetupRows().value(1)->findChild<QAbstractButton*>(QStringLiteral("delete"))->click();
    order.clear();
    for (QWidget* row : p.pane->otherSetupRows())
        order << row->objectName();
    EXPECT_EQ(order, (QStringList{"B", "A"}));
    // Reads the settings themselves, so that a deletion made only in the pane or in memory would
    // be noticed.
    const auto stored = WindowLayouts::decode(p.rig.defaults.data(QStringLiteral("windows.layouts")).value_or(QByteArray()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count("C"), 0u) << "the store is rewritten at once";
}

TEST(WindowsPane, PermissionIsReadAgainWhenTheLayoutsComeIntoView)
{
    // Starts without the accessibility permission, which makes the warning visible from the
    // beginning.
    PaneRig p(false, false);
    EXPECT_TRUE(p.pane->accessibilityWarning()->isVisibleTo(p.pane.get()));
    p.ax = true;
    QApplication::processEvents();
    EXPECT_TRUE(p.pane->accessibilityWarning()->isVisibleTo(p.pane.get())) << "granting elsewhere changes nothing yet";
    // Being shown again is what makes the pane ask. The rig's callback would have answered yes
    // before, but nobody called it.
    p.pane->hide();
    p.pane->show();
    EXPECT_FALSE(p.pane->accessibilityWarning()->isVisibleTo(p.pane.get()));
}

TEST(WindowsPane, Screenshots)
{
    for (const auto& [palette, mode] :
         {std::pair{QApplication::style()->standardPalette(), "light"}, std::pair{kov::test::breezeDarkPalette(), "dark"}}) {
        kov::test::PaletteScope scope(palette);
        // Chosen to fill the picture: the switcher is on, the permission is missing and, further
        // down, snapping is off and the trigger is taken.
        PaneRig p(true, false);
        addMonitor(p, "LG-2", "LG");
        addMonitor(p, "DELL-1", "Dell");
        storeLayouts(p);
        p.wm = std::make_unique<WindowManager>(p.windows, p.rig.keys, p.rig.defaults, p.rig.clock, [&p] { return p.monitors; }, 4242);
        p.wm->setSnappingEnabled(false);
        WindowsPaneEnvironment env;
        env.accessibility = [] { return false; };
        p.pane = std::make_unique<WindowsSettings>(*p.rig.sw, *p.wm, env);
        p.pane->show();
        p.rig.keys.holdElsewhere(WindowSwitcher::triggerChords(WindowSwitcher::Trigger::command));
        // Setting the trigger makes the switcher ask for the keys after they were taken elsewhere,
        // so the line about the conflict is in the picture.
        p.rig.sw->setTrigger(WindowSwitcher::Trigger::command);
        EXPECT_TRUE(p.pane->accessibilityWarning()->isVisibleTo(p.pane.get()));
        p.pane->resize(680, p.pane->sizeHint().height());
        QApplication::processEvents();
        EXPECT_TRUE(p.pane->grab().save(shotPath(QStringLiteral("windows-pane-%1.png").arg(mode))));
    }
}

} // namespace

namespace {

// Ids start at 100 to stay clear of the small ones used by the rig, and the windows are spread
// over nine processes: window 0 and window 9 both belong to process 10.
QList<SwitcherWindow> manyRows(int count)
{
    QList<SwitcherWindow> out;
    for (int i = 0; i < count; ++i)
        out.append(row(quint64(100 + i), 10 + i % 9, QStringLiteral("Window %1 with a title of some length").arg(i),
                       QStringLiteral("App %1").arg(i % 9)));
    return out;
}

// Whether the widget shows on its panel, at least in part.
bool inView(QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty(); }

} // namespace

// Many windows at a large size would make the panel taller than the screen: it stays inside
// the work area with smaller cards, or scrolls, and the frontmost windows are always in view.
TEST(SwitcherPanel, StaysInsideTheWorkAreaWithTheFrontmostInView)
{
    // The last two columns say whether the cards must be smaller than the chosen size and whether
    // the rows must scroll. Scrolling is the last resort, so no case scrolls without also being
    // smaller.
    const struct {
        int rows, size;
        bool smaller, scrolls;
    } cases[] = {
        {6, 3, false, false},   // fits as it is
        {50, 2, true, false},   // the size the desktop tried: smaller cards fit
        {50, 5, true, false},
        {140, 2, true, true},   // not even the smallest fit: the rows scroll
    };
    QScreen* screen = QGuiApplication::screens().at(0);
    const QRect area = screen->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " windows at size " << c.size);
        SwitcherRig rig;
        // Size and rows are set before the panel opens, because the layout is chosen at show.
        rig.sw->setSize(c.size);
        rig.desktop.rows = manyRows(c.rows);
        openPanel(rig, area.topLeft() + QPoint(5, 5)); // a pointer off the cards selects none
        QApplication::processEvents();
        SwitcherPanel* panel = rig.sw->panel();
        ASSERT_TRUE(panel);
        EXPECT_TRUE(area.contains(panel->geometry())) << "panel " << panel->geometry().y() << "+" << panel->height();
        // The step in use may be below the chosen size but the setting itself is not changed; the
        // comparison is between these two.
        EXPECT_EQ(panel->cardStep() < c.size, c.smaller);
        EXPECT_EQ(panel->scrolls(), c.scrolls);
        EXPECT_TRUE(inView(panel->cards().front())) << "the frontmost window";
        // A forward start selects the second window, the one used before the current one, so it
        // has to be visible without scrolling by hand.
        EXPECT_TRUE(inView(panel->cards()[1])) << "the selected one";
        if (c.rows == 50 && c.size == 2) {
            EXPECT_TRUE(panel->grab().save(shotPath(QStringLiteral("switcher-panel-50-windows.png"))));
        }
        rig.keys.type(Qt::Key_Escape);

        // Backwards from the start: the backmost window is selected and brought into view.
        rig.keys.hold(Qt::AltModifier | Qt::ShiftModifier);
        rig.keys.type(Qt::Key_Tab);
        QApplication::processEvents();
        ASSERT_TRUE(rig.sw->panel());
        // With Shift the selection steps back from the front and wraps to the end: with 6 rows it
        // is 5.
        EXPECT_EQ(rig.sw->selection(), c.rows - 1);
        // For 140 rows this card lies outside the first view, so the panel must have scrolled to
        // it by itself.
        EXPECT_TRUE(inView(rig.sw->panel()->cards().back()));
        if (c.scrolls) {
            EXPECT_TRUE(rig.sw->panel()->grab().save(shotPath(QStringLiteral("switcher-panel-scrolled.png"))));
        }
        rig.keys.type(Qt::Key_Escape);
    }
}

// The panel and its cards are made once and brought up to date at each show: new rows get
// cards, fewer rows hide the rest, another screen lays them out for its width.
TEST(SwitcherPanel, CardsAreKeptBetweenShowsAndFollowTheRows)
{
    SwitcherRig rig;
    QScreen* first = QGuiApplication::screens().at(0);
    QScreen* second = QGuiApplication::screens().at(1);
    openPanel(rig, first->geometry().topLeft() + QPoint(5, 5));
    SwitcherPanel* panel = rig.sw->panel();
    // A copy of the list, as the panel's own changes with the rows. The pointers stay valid
    // because cards are kept.
    const std::vector<SwitcherCard*> before = panel->cards();
    rig.keys.type(Qt::Key_Escape);
    // The switcher gives no panel while it is closed, although the object lives on; the pointer
    // taken above is compared with it at the next show.
    EXPECT_FALSE(rig.sw->panel());

    rig.desktop.rows.append(manyRows(3));
    rig.keys.type(Qt::Key_Tab);
    ASSERT_EQ(rig.sw->panel(), panel) << "the same panel again";
    ASSERT_EQ(panel->cards().size(), before.size() + 3);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(panel->cards()[i], before[i]);
    // A reused card must also take over its new position, or clicks would act on the wrong row.
    for (std::size_t i = 0; i < panel->cards().size(); ++i)
        EXPECT_EQ(panel->cards()[i]->index(), int(i));
    rig.keys.type(Qt::Key_Escape);

    rig.desktop.rows = rig.desktop.rows.mid(0, 2);
    rig.keys.type(Qt::Key_Tab);
    ASSERT_EQ(rig.sw->panel(), panel);
    // cards() covers only the cards in use, so its size follows the rows and not the number of
    // cards ever made.
    EXPECT_EQ(panel->cards().size(), 2u);
    EXPECT_FALSE(before[2]->isVisibleTo(panel)) << "a card without a row is hidden";
    rig.keys.type(Qt::Key_Escape);

    // Moved while the panel is closed, since the screen is chosen at show.
    QCursor::setPos(second->geometry().topLeft() + QPoint(5, 5));
    rig.keys.type(Qt::Key_Tab);
    ASSERT_EQ(rig.sw->panel(), panel);
    EXPECT_EQ(panel->screen(), second);
    EXPECT_EQ(panel->maxWidth(), second->availableGeometry().width() - 80);
    EXPECT_TRUE(second->availableGeometry().contains(panel->geometry()));
    rig.keys.type(Qt::Key_Escape);
}

// The pane fits the settings window at its default size, also with a monitor whose name runs
// to 200 characters in the current setup and in a saved one: nothing is cut at the window's
// edge, nothing scrolls sideways.
TEST(WindowsPane, FitsTheWindowsDefaultWidth)
{
    QString longName;
    while (longName.size() < 200)
        longName += QStringLiteral("Conference room display ");
    // The phrase has 24 characters, so the loop stops after nine rounds at 216 and the cut brings
    // it to exactly 200.
    longName.truncate(200);
    for (bool longNames : {false, true}) {
        PaneRig p(true);
        addMonitor(p, "LG-2", longNames ? longName : QStringLiteral("LG"));
        addMonitor(p, "DELL-1", "Dell");
        if (longNames)
            storeLayouts(p, longName);
        else
            storeLayouts(p);
        p.wm = std::make_unique<WindowManager>(p.windows, p.rig.keys, p.rig.defaults, p.rig.clock, [&p] { return p.monitors; }, 4242);
        WindowsPaneEnvironment env;
        env.accessibility = [] { return true; };
        // The factory makes the pane inside a real settings window, whose width is what counts
        // here. The window is declared after the rig and the environment and so goes away before
        // them.
        test::PaneInWindow window(SettingsPane::Windows, [&](SettingsNavigation&) { return new WindowsSettings(*p.rig.sw, *p.wm, env); });
        // Comparing the joined names with an empty text, instead of checking a count, makes a
        // failure list the widgets that stick out.
        EXPECT_EQ(window.overflowing().join(u'\n').toStdString(), "") << "long names " << longNames;
        EXPECT_TRUE(window.view.grab().save(shotPath(QStringLiteral("settings-windows-%1.png").arg(longNames ? "long-names" : "default"))));
    }
}
