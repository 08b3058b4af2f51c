/*
 * Drives the Menu bar pane and its clock, spacer and hider sections on a virtual clock and
 * in-memory settings, so that delays are stepped to the exact millisecond without waiting. PaneRig
 * holds what the sections act on and picks one of two bars: a simulated one whose items can be
 * moved, or a tray that lists other programs' items but lets nobody move them. The tests work the
 * widgets, advance the time for whatever is delayed, and then check the widgets and the objects
 * behind them. The last two build the whole pane, save pictures of it and measure whether it fits
 * its window.
 */
#include "app/core/Localization.h"
#include "app/tools/menubar/MenuBarClock.h"
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/MenuBarSpacers.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "settings/PaneFit.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimStatusItems.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// Gives the program exactly one element, so on the simulated bar its item's id ends in "#0", as in
// "org.example.chat#0". A description shows up as the row's label: "Wired connection 1" for the
// tray's first program.
StatusApplication menuProgram(qint32 pid, const QString& id, const QString& name, const QString& description = {})
{
    StatusApplication app;
    app.pid = pid;
    app.bundleId = id;
    app.localizedName = name;
    app.elements << StatusElement{std::nullopt, std::nullopt, description, {}};
    return app;
}

// A tray like Linux ones: other programs' items are known, but not where they are, and
// nobody may move them.
class TrayLikeBar final : public StatusItems {
public:
    // The program's own items come from a simulated bar, so the clock and the spacers can still
    // make items here although nothing of other programs can be moved.
    std::unique_ptr<StatusItem> add(const QString& name, double length) override { return m_own.add(name, length); }
    bool reportsPositions() const override { return false; }
    bool canArrangeOthers() const override { return false; }
    bool isTray() const override { return true; }
    bool canReadOthers() const override { return true; }
    QList<StatusApplication> otherApplications() const override
    {
        // One item has a description and one has none. The long name of the second gives the fit
        // test below a row that could push the pane too wide.
        return {menuProgram(7, "nm-applet", "Network", "Wired connection 1"),
                menuProgram(8, "org.kde.kdeconnect", "KDE Connect with a rather long name for a tray program")};
    }
    qint32 ownPid() const override { return 1; }
    // The bar's screen, the end of the menus and the pointer all answer nullopt, in step with
    // reportsPositions() being false.
    std::optional<QRectF> barScreen() const override { return std::nullopt; }
    std::optional<double> appMenusEnd() const override { return std::nullopt; }
    void postPointerEvent(const PointerEvent&) override {}
    std::optional<QPointF> pointerPosition() const override { return std::nullopt; }
    void warpPointer(QPointF) override {}

private:
    SimStatusItems m_own;
};

// Members are destroyed from last to first, so the clock, hider and spacers go while the bar,
// settings and time they were built on still exist. Keep them declared below those. A section or
// pane built on the rig has to be gone before the rig is.
struct PaneRig {
    VirtualClock time;
    MemoryDefaults defaults;
    SimStatusItems sim;
    TrayLikeBar tray;
    // Both bars exist in every rig, and this refers to the one picked at construction. On the
    // tray, own items are kept inside the tray object, so sim.ownItems() says nothing about them.
    StatusItems& bar;
    SimDesktopPages pages;
    std::unique_ptr<MenuBarClock> clock;
    std::unique_ptr<MenuBarHider> hider;
    std::unique_ptr<MenuBarSpacers> spacers;

    // The two bar classes share only their base, so the conditional needs the cast to find a
    // common type.
    explicit PaneRig(bool linuxTray = false)
        : bar(linuxTray ? static_cast<StatusItems&>(tray) : sim)
    {
        // Set before the clock is built. The time stands still until a test advances it: a preview
        // with seconds reads 14:07:09 at first and 14:07:10 after advance(1000).
        time.setWallStart(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9), QTimeZone("Europe/Berlin")));
        // The sections list these in the order they are added, which is why index 1 is Chat in the
        // tests below. They exist on the simulated bar only.
        sim.addApplication(menuProgram(30, "org.example.backup", "Backup", "Last backup: today"), {26});
        sim.addApplication(menuProgram(31, "org.example.chat", "Chat"), {24});
        sim.addApplication(menuProgram(32, "org.example.weather", "Weather with a long program name"), {30});
        clock = std::make_unique<MenuBarClock>(bar, defaults, time, &pages);
        hider = std::make_unique<MenuBarHider>(bar, defaults, time);
        spacers = std::make_unique<MenuBarSpacers>(bar, defaults);
    }
    // The caller owns the returned pane. Its sections work on this rig's clock, hider and spacers,
    // so the pane must be deleted first.
    MenuBarSettings* pane()
    {
        // The lambdas copy this pointer. Capturing the local by reference would leave them with a
        // dangling one if they ran after pane() returned.
        Clock* t = &time;
        return new MenuBarSettings({
            [this, t] { return new ClockSettings(*clock, *t); },
            [this, t] { return new HiderSettings(*hider, *t); },
            [this] { return new SpacerSettings(*spacers); },
        });
    }
};

void settlePane()
{
    // Handling one event can post another, as when a layout resizes a child, so a single pass
    // might leave work behind. The virtual time does not move here; timers of the rig need
    // advance().
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(MenuBarPane, StacksTheSectionsItIsGiven)
{
    int made = 0;
    // The null maker in the middle is skipped and leaves no gap: three entries give two labels and
    // two calls.
    MenuBarSettings pane({[&] { ++made; return new QLabel("one"); }, nullptr, [&] { ++made; return new QLabel("two"); }});
    const auto labels = pane.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "one");
    EXPECT_EQ(made, 2);
}

TEST(ClockSection, ShowsChoicesAndALivePreviewOnlyWhileOn)
{
    PaneRig rig;
    ClockSettings section(*rig.clock, rig.time);
    section.show();
    // isVisibleTo() tells whether the widget would show along with the section, so the answer does
    // not depend on the window being mapped.
    EXPECT_FALSE(section.details()->isVisibleTo(&section));
    EXPECT_TRUE(rig.sim.ownItems().isEmpty());

    section.enabledSwitch()->click();
    EXPECT_TRUE(rig.clock->enabled());
    EXPECT_TRUE(section.details()->isVisibleTo(&section));
    EXPECT_TRUE(rig.sim.ownItem("kova.clock")) << "the item comes with the switch";
    const QString before = section.preview()->text();
    EXPECT_EQ(before, rig.clock->preview(rig.time.now()));

    // Seconds: shown at once, and the preview advances every second.
    section.choices()[2]->click();
    // Index 2 is the seconds choice. Further down, 0 is the date, 1 the weekday and 3 the 24-hour
    // form; each starts on, so one click turns it off.
    EXPECT_TRUE(rig.clock->showSeconds());
    EXPECT_EQ(section.preview()->text(), rig.clock->preview(section.now()));
    EXPECT_TRUE(section.preview()->text().contains("14:07:09")) << section.preview()->text().toStdString();
    rig.time.advance(1000);
    EXPECT_TRUE(section.preview()->text().contains("14:07:10")) << section.preview()->text().toStdString();

    // The other three are bound as well.
    section.choices()[0]->click();
    section.choices()[1]->click();
    section.choices()[3]->click();
    EXPECT_FALSE(rig.clock->showDate());
    EXPECT_FALSE(rig.clock->showWeekday());
    EXPECT_FALSE(rig.clock->use24h());
    section.hide();
    // Hiding the section has to cancel the timer behind its preview. The clock is still enabled,
    // so its own tick stays pending and the count is 1, not 0.
    EXPECT_EQ(rig.time.pendingCount(), 1) << "only the clock's own tick is left";
}

TEST(SpacerSection, StepperAndPickersFollowTheSpacers)
{
    PaneRig rig;
    rig.defaults.setNumber("spacers.width", 10);
    // Built anew so that the spacers start out with the stored width of 10. The rig's first set
    // was made while the store was still empty.
    rig.spacers = std::make_unique<MenuBarSpacers>(rig.bar, rig.defaults);
    SpacerSettings section(*rig.spacers);
    EXPECT_EQ(section.stepper()->minimum(), 0);
    EXPECT_EQ(section.stepper()->maximum(), 20);
    EXPECT_FALSE(section.widthPicker()->isEnabled());
    EXPECT_FALSE(section.lookPicker()->isEnabled());
    EXPECT_EQ(section.countLabel()->text(), "Number of spacers: 0");

    section.stepper()->setValue(2);
    EXPECT_EQ(rig.spacers->count(), 2);
    EXPECT_EQ(section.countLabel()->text(), "Number of spacers: 2");
    EXPECT_TRUE(section.widthPicker()->isEnabled());
    // A width no segment has: none chosen, and the spacers keep it.
    for (QAbstractButton* b : section.widthSegments())
        EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
    // The pickers only report the width here. A section that selected the nearest segment would
    // change the stored 10 without the user asking.
    EXPECT_EQ(rig.spacers->items().first()->length(), 10);

    section.widthSegments()[2]->click();
    for (StatusItem* i : rig.spacers->items())
        EXPECT_EQ(i->length(), 24);
    EXPECT_TRUE(section.widthSegments()[2]->isChecked());
    EXPECT_FALSE(section.widthSegments()[0]->isChecked());
    section.lookSegments()[1]->click();
    EXPECT_EQ(rig.spacers->style(), MenuBarSpacers::Style::dot);
    EXPECT_TRUE(section.lookSegments()[1]->isChecked());
    EXPECT_FALSE(section.lookSegments()[0]->isChecked());
}

// In a tray every item is square and keeps the tray's order: no width to choose and no
// drag to tell of, in the section or in the spacers' tool tip.
TEST(SpacerSection, ATrayOffersNoWidthAndNoDrag)
{
    for (bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "bar");
        PaneRig rig(tray);
        SpacerSettings section(*rig.spacers);
        section.show();
        section.stepper()->setValue(1);
        EXPECT_EQ(section.widthPicker()->isVisibleTo(&section), !tray);
        bool widthLabel = false;
        QStringList texts;
        for (QLabel* l : section.findChildren<QLabel*>()) {
            // The width label counts only when visible, but the texts are gathered from hidden
            // labels too. On a tray the drag hint must therefore be absent altogether, not merely
            // hidden.
            widthLabel = widthLabel || (l->text() == "Width" && l->isVisibleTo(&section));
            texts << l->text();
        }
        EXPECT_EQ(widthLabel, !tray);
        EXPECT_EQ(texts.join('\n').contains(QStringLiteral("Super")), !tray) << texts.join('\n').toStdString();
        ASSERT_EQ(rig.spacers->items().size(), 1);
        EXPECT_EQ(rig.spacers->items().first()->look().toolTip.contains(QStringLiteral("Super")), !tray);
    }
}

// On screen the section keeps the bar expanded and lists the items; moving one disables
// every button until the list has been read again.
TEST(HiderSection, ListsExpandsAndMovesOnTheSimulatedBar)
{
    PaneRig rig;
    rig.hider->setEnabled(true);
    // The hider's first collapse comes 500 ms after it is enabled. Waiting for it here proves that
    // show() below is what expands the bar again.
    rig.time.advance(500);
    ASSERT_TRUE(rig.hider->collapsed());
    auto section = std::make_unique<HiderSettings>(*rig.hider, rig.time);
    section->show();
    EXPECT_FALSE(rig.hider->collapsed());
    EXPECT_TRUE(section->icons().isEmpty());
    // The list is read 400 ms after the section is shown: at 399 it is still empty, one
    // millisecond later it has all three.
    rig.time.advance(399);
    EXPECT_TRUE(section->icons().isEmpty());
    rig.time.advance(1);
    ASSERT_EQ(section->icons().size(), 3);
    EXPECT_EQ(section->delayPicker()->currentText(), "15 seconds");
    EXPECT_FALSE(section->notice()->isVisibleTo(section.get()));
    // Well past the 15 seconds of the delay picker, so an automatic collapse would have happened
    // by now if the section did not hold it off.
    rig.time.advance(60000);
    EXPECT_FALSE(rig.hider->collapsed()) << "no automatic collapse while the section is shown";

    QList<QAbstractButton*> buttons = section->rowButtons();
    ASSERT_EQ(buttons.size(), 3);
    for (QAbstractButton* b : buttons)
        EXPECT_EQ(b->text(), "Hide");
    // A copy, because the list is read again after the move and index 1 is then another item.
    const MenuBarIcon chat = section->icons()[1];
    EXPECT_EQ(chat.id, "org.example.chat#0");
    buttons[1]->click();
    EXPECT_EQ(section->moving(), chat.id);
    for (QAbstractButton* b : section->rowButtons())
        EXPECT_FALSE(b->isEnabled());
    EXPECT_EQ(section->findChildren<QProgressBar*>("moveProgress").size(), 1);
    // The move and the new reading take 1020 ms together: at 1019 the item still counts as moving,
    // at 1020 it does not.
    rig.time.advance(720 + 299);
    EXPECT_TRUE(section->moving().has_value());
    rig.time.advance(1);
    settlePane();
    EXPECT_FALSE(section->moving().has_value());
    QStringList texts;
    for (QAbstractButton* b : section->rowButtons()) {
        texts << b->text();
        EXPECT_TRUE(b->isEnabled());
    }
    // Chat went from the middle to the front of the list as the one hidden item, so its button now
    // offers to show it.
    EXPECT_EQ(texts, (QStringList{"Show", "Hide", "Hide"}));
    EXPECT_EQ(section->icons().first().id, chat.id);

    // The test is a strict less-than: a centre exactly on the separator's edge is shown.
    const QRectF sep = *rig.hider->globalFrame(rig.hider->separator());
    MenuBarIcon onEdge = chat;
    onEdge.frame = QRectF(sep.left() - 10, 0, 20, 22);
    EXPECT_FALSE(section->isHidden(onEdge));
    onEdge.frame.translate(-0.5, 0);
    EXPECT_TRUE(section->isHidden(onEdge));

    // Leaving collapses, with auto-hide.
    section.reset();
    // The section is destroyed without being hidden first, and that alone must let the bar
    // collapse.
    EXPECT_TRUE(rig.hider->collapsed());
    EXPECT_FALSE(rig.sim.isShown("org.example.chat#0"));
    EXPECT_TRUE(rig.sim.isShown("org.example.weather#0"));
}

TEST(HiderSection, TurningTheHiderOnWhileShownReadsTheListLater)
{
    PaneRig rig;
    HiderSettings section(*rig.hider, rig.time);
    section.show();
    EXPECT_FALSE(section.delayPicker()->isVisibleTo(&section));
    rig.time.advance(400);
    EXPECT_EQ(section.icons().size(), 3) << "read even while the hider is off";
    // Added after the list was read, so it can appear only through a second reading.
    rig.sim.addApplication(menuProgram(33, "org.example.late", "Late"), {20});
    section.enabledSwitch()->click();
    EXPECT_TRUE(rig.hider->enabled());
    EXPECT_FALSE(rig.hider->collapsed());
    EXPECT_TRUE(section.delayPicker()->isVisibleTo(&section));
    // The hider's own attempt half a second after install still comes.
    rig.time.advance(500);
    EXPECT_TRUE(rig.hider->collapsed());
    // The second reading comes 300 ms after the collapse, which is 800 ms after the click: three
    // items at 799, four at 800.
    rig.time.advance(299);
    EXPECT_EQ(section.icons().size(), 3);
    rig.time.advance(1);
    EXPECT_EQ(section.icons().size(), 4);
    EXPECT_EQ(section.rowButtons().size(), 4);

    section.delayPicker()->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // test emits it itself.
    emit section.delayPicker()->activated(0);
    EXPECT_EQ(rig.hider->autoCollapse(), 0);

    // Without the permission the list gives way to the notice; the switch still works.
    rig.sim.setTrusted(false);
    // Off and on again: the hider ends up enabled as before, and the section has looked at the
    // permission anew.
    section.enabledSwitch()->click();
    section.enabledSwitch()->click();
    EXPECT_TRUE(section.notice()->isVisibleTo(&section));
    EXPECT_EQ(section.notice()->text(), "Your desktop's tray does not list other programs' icons, so there is nothing to choose from.");
}

// A Linux tray: the section says the desktop does not allow it, lists the items it knows
// and offers no buttons; the hider makes no items.
TEST(HiderSection, SaysWhereTheDesktopDoesNotAllowIt)
{
    PaneRig rig(true);
    // Enabling is accepted on a tray but makes no arrow, and the section's switch stays disabled
    // even so.
    rig.hider->setEnabled(true);
    EXPECT_FALSE(rig.hider->arrow());
    HiderSettings section(*rig.hider, rig.time);
    section.show();
    EXPECT_FALSE(section.enabledSwitch()->isEnabled());
    EXPECT_TRUE(section.notice()->isVisibleTo(&section));
    EXPECT_EQ(section.notice()->text(), "Your desktop does not let programs hide or move other programs' tray icons.");
    rig.time.advance(400);
    ASSERT_EQ(section.icons().size(), 2);
    EXPECT_EQ(section.icons()[0].label, "Wired connection 1");
    EXPECT_TRUE(section.rowButtons().isEmpty());
}

// Pictures of the pane for a reviewer: on the simulated bar and on a Linux tray, light and
// dark, in the language of this run (a German run follows).
TEST(MenuBarPane, Screenshots)
{
    const QString lang = kov::test::screenshotLanguage();
    const QString dir = kov::test::screenshotDir();
    const QPalette light = QApplication::palette();
    for (bool linuxTray : {false, true}) {
        for (bool dark : {false, true}) {
            // Set before the rig and the pane are made, so that their widgets are created with
            // these colours.
            QApplication::setPalette(dark ? kov::test::darkPalette() : light);
            PaneRig rig(linuxTray);
            rig.clock->setEnabled(true);
            rig.clock->setShowSeconds(true);
            rig.spacers->setCount(2);
            if (!linuxTray) {
                rig.hider->setEnabled(true);
                rig.time.advance(500);
            }
            // Declared after the rig and therefore destroyed before it, as the sections need.
            std::unique_ptr<QWidget> pane(rig.pane());
            pane->setAutoFillBackground(true);
            pane->setFixedWidth(500);
            pane->show();
            rig.time.advance(400);
            if (!linuxTray) {
                // One item hidden, one being moved.
                auto* hider = pane->findChild<HiderSettings*>();
                ASSERT_TRUE(hider);
                // After 1020 ms the list has been read again with this item at the front, so index
                // 2 below counts in the new order. The second move is left unfinished to get its
                // progress bar into the picture.
                hider->move(hider->icons()[1], true);
                rig.time.advance(1020);
                hider->move(hider->icons()[2], true);
            }
            settlePane();
            pane->adjustSize();
            settlePane();
            const QString file = dir + QStringLiteral("/menubar-pane-%1-%2-%3.png")
                                           .arg(linuxTray ? "linux" : "sim", dark ? "dark" : "light", lang);
            EXPECT_TRUE(pane->grab().save(file));
        }
    }
    // The palette belongs to the whole application and would otherwise carry over into later
    // tests.
    QApplication::setPalette(light);
    EXPECT_EQ(kov::test::runScreenshotsInGerman("MenuBarPane.Screenshots", "menubar-pane-sim-light-de.png"), "");
}

// The pane fits the settings window at its default size, on a bar that arranges items and on
// a Linux tray: nothing is cut at the window's edge, nothing scrolls sideways.
TEST(MenuBarPane, FitsTheWindowsDefaultWidth)
{
    for (bool linuxTray : {false, true}) {
        PaneRig rig(linuxTray);
        rig.clock->setEnabled(true);
        rig.spacers->setCount(2);
        if (!linuxTray) {
            rig.hider->setEnabled(true);
            rig.time.advance(500);
        }
        // The window is declared after the rig its pane is built on, so it goes first.
        kov::test::PaneInWindow window(SettingsPane::MenuBar, [&rig](SettingsNavigation&) { return rig.pane(); });
        rig.time.advance(400);
        settlePane();
        // Joined into one string so that a failure prints the names of whatever sticks out, not
        // just a count.
        EXPECT_EQ(window.overflowing().join(u'\n').toStdString(), "") << (linuxTray ? "tray" : "bar");
        EXPECT_TRUE(window.view.grab().save(kov::test::screenshotDir() +
                                            QStringLiteral("/settings-menubar-%1.png").arg(linuxTray ? "linux" : "sim")));
    }
}
