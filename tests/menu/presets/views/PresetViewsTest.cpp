/*
 * Drives the preset views by clicks, keys and wheel turns, on a store with fake monitors, and
 * checks what they show and what they write. Data runs both ways: a view edits the store, and a
 * change in the store updates the open views, so a card must survive the changes it causes itself.
 * ViewsRig starts the store and connects the monitors before a view is built. Where a level should
 * reach a monitor, the clock is moved on before it is read. Two further tests save the views as
 * images in a light and a dark palette.
 */
#include "menu/presets/PresetsRig.h"

#include "app/core/Localization.h"
#include "app/diagnostics/update/Updater.h"
#include "app/menu/MenuActions.h"
#include "app/menu/MenuView.h"
#include "app/menu/presets/views/MultiMonitorBar.h"
#include "app/menu/presets/views/PresetsSection.h"
#include "app/menu/presets/views/ProfilesEditor.h"
#include "app/menu/presets/views/ScheduleEditor.h"
#include "app/ui/Glass.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

ControlValues levels(qint64 brightness, qint64 volume)
{
    return {{Control::Brightness, {brightness, 100}}, {Control::Volume, {volume, 100}}};
}

QList<InputOption> twoInputs() { return {{"0x0F", "DisplayPort"}, {"0x11", "HDMI 1"}}; }

// A store with monitors "A" (with inputs) and "B" (without), read and ready.
struct ViewsRig : PresetsRig {
    FakeMonitor a;
    FakeMonitor b;
    // The store is started first, so the monitors join it while it runs. With one monitor, b stays
    // default-constructed and must not be used. The events at the end let the first readings
    // arrive.
    explicit ViewsRig(int monitors = 2)
    {
        start();
        a = connect("A", levels(50, 20), QStringLiteral("0x0F"), [](FakeBackend& f) { f.inputList = twoInputs(); });
        if (monitors > 1)
            b = connect("B", levels(70, 40));
        QCoreApplication::processEvents();
    }
};

// Builds the view in the light and the dark palette and saves both (symbols take their
// colour when the view is built).
void screenshots(const QString& name, const std::function<QWidget*()>& make)
{
    const QString dir = screenshotDir();
    // The palette belongs to the application and so to every test in the process: it is copied
    // here and set back after the loop.
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        QApplication::setPalette(dark ? kov::test::darkPalette() : light);
        // Owns the view for one pass, so it is deleted before the next palette is set; make has to
        // return a new widget without a parent each time.
        std::unique_ptr<QWidget> w(make());
        w->setAutoFillBackground(true);
        w->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir + QStringLiteral("/%1-%2.png").arg(name, dark ? "dark" : "light")));
    }
    QApplication::setPalette(light);
}

// Long enough that a preset button has to cut it; the tooltip test looks for a word from its
// middle.
const char* longName = "Evening movie night with the projector and the big speakers in the living room";

} // namespace

// ---- the profiles row --------------------------------------------------------------------

TEST(PresetsSectionView, EmptyListInvitesToCreate)
{
    ViewsRig rig;
    int opened = 0;
    PresetsSection row(*rig.presets, [&] { ++opened; });
    row.show();
    EXPECT_EQ(row.editButton()->text(), L10n::text("Create…"));
    EXPECT_TRUE(row.presetButtons().isEmpty());
    // isVisibleTo(&row) asks whether a child would be shown with the row, so the checks do not
    // depend on the row being on screen.
    EXPECT_TRUE(row.emptyCaption()->isVisibleTo(&row));
    EXPECT_FALSE(row.scroller()->isVisibleTo(&row));
    row.editButton()->click();
    EXPECT_EQ(opened, 1);

    // The row is not built again: the saved preset has to reach it through the store's change
    // signal.
    rig.presets->saveCurrent("Work");
    EXPECT_EQ(row.editButton()->text(), L10n::text("Edit…"));
    EXPECT_FALSE(row.emptyCaption()->isVisibleTo(&row));
    ASSERT_EQ(row.presetButtons().size(), 1);
}

TEST(PresetsSectionView, ButtonsFollowTheListAndApply)
{
    ViewsRig rig;
    rig.presets->saveCurrent("Work");
    rig.presets->saveCurrent("Movie");
    // Both presets were saved with brightness 50 for A, so a level of 10 after the click proves
    // that the second button applied its own preset.
    rig.presets->updateEntry(rig.presets->presets()[1].id, "A", [](Preset::Entry& e) { e.brightness = 10; });
    PresetsSection row(*rig.presets, {});
    ASSERT_EQ(row.presetButtons().size(), 2);
    EXPECT_EQ(row.presetButtons()[0]->text(), "Work");
    EXPECT_EQ(row.presetButtons()[1]->text(), "Movie");
    row.presetButtons()[1]->click();
    QCoreApplication::processEvents();
    rig.clock.advance(1000);
    EXPECT_EQ(rig.a.brightness(), 10);

    // An emptied name gives an empty title, not a stale one.
    rig.presets->rename(rig.presets->presets()[0], "");
    EXPECT_EQ(row.presetButtons()[0]->text(), "");
}

// Names are the user's: shown as typed (no shortcut marks, no markup), on one line, cut
// when long with the whole name in the tooltip.
TEST(PresetsSectionView, NamesArePlainAndElided)
{
    ViewsRig rig;
    rig.presets->saveCurrent("Tom & Jerry");
    rig.presets->saveCurrent("<b>bold</b>");
    rig.presets->saveCurrent(longName);
    PresetsSection row(*rig.presets, {});
    row.show();
    const auto buttons = row.presetButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->text(), "Tom && Jerry"); // shows one "&"
    // A button turns "&&" into one visible "&", but the accessible name is read as it is and must
    // stay undoubled.
    EXPECT_EQ(buttons[0]->accessibleName(), "Tom & Jerry");
    EXPECT_EQ(buttons[1]->text(), "<b>bold</b>");
    EXPECT_TRUE(buttons[2]->text().endsWith(QChar(0x2026)));
    EXPECT_LE(buttons[2]->fontMetrics().horizontalAdvance(buttons[2]->text()), PresetsSection::maxButtonTextWidth);
    EXPECT_TRUE(buttons[2]->toolTip().contains("projector"));
    EXPECT_TRUE(buttons[0]->toolTip().isEmpty());
}

TEST(PresetsSectionView, ManyPresetsScrollSideways)
{
    ViewsRig rig;
    for (int i = 1; i <= 14; ++i)
        rig.presets->saveCurrent(QStringLiteral("Profile %1").arg(i));
    PresetsSection row(*rig.presets, {});
    // Fourteen buttons cannot fit in 300 pixels, and the events let the layout settle before the
    // scroll range is read.
    row.setFixedWidth(300);
    row.show();
    QCoreApplication::processEvents();
    QScrollBar* bar = row.scroller()->horizontalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(row.scroller()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The row stays one line high however many there are.
    EXPECT_LT(row.height(), 120);
    // One notch of an ordinary vertical wheel (-120, downwards) has to move the row sideways,
    // since the horizontal bar is never shown for dragging.
    QWheelEvent wheel(QPointF(10, 10), row.scroller()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(row.scroller()->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
}

// ---- the all-monitors bar ----------------------------------------------------------------

TEST(MultiMonitorBarView, PickerWritesAndFollowsTheSwitch)
{
    ViewsRig rig;
    std::vector<double> shown;
    MultiMonitorBar bar(*rig.presets, [&](double s) { shown.push_back(s); });
    EXPECT_FALSE(rig.presets->syncBrightness());
    EXPECT_TRUE(bar.separatelyButton()->isChecked());
    bar.togetherButton()->click();
    EXPECT_TRUE(rig.presets->syncBrightness());
    // value_or(false) makes a missing key fail too, so this proves that the switch was written out
    // and not only kept in memory.
    EXPECT_TRUE(rig.defaults.boolean(Presets::syncKey).value_or(false));
    // A change made elsewhere shows at once.
    rig.presets->setSyncBrightness(false);
    EXPECT_TRUE(bar.separatelyButton()->isChecked());
    EXPECT_FALSE(bar.togetherButton()->isChecked());
    // Two clicks must give two calls, each with 4: the button asks again every time and does not
    // toggle.
    bar.identifyButton()->click();
    bar.identifyButton()->click();
    EXPECT_EQ(shown, (std::vector<double>{4, 4}));
}

// ---- the profiles editor -----------------------------------------------------------------

TEST(ProfilesEditorView, SavingTakesTheTypedNameOrTheDefault)
{
    ViewsRig rig;
    ProfilesEditor editor(*rig.presets, *rig.manager);
    EXPECT_TRUE(editor.cards().isEmpty());
    // Return in the field saves like the button does. The field is empty, so the name is made from
    // the list size, 0 + 1 = 1.
    QTest::keyClick(editor.newNameField(), Qt::Key_Return);
    ASSERT_EQ(rig.presets->presets().size(), 1);
    EXPECT_EQ(rig.presets->presets()[0].name, "Preset 1");
    QTest::keyClicks(editor.newNameField(), "  Movie ");
    editor.saveButton()->click();
    ASSERT_EQ(rig.presets->presets().size(), 2);
    EXPECT_EQ(rig.presets->presets()[1].name, "  Movie ");
    EXPECT_TRUE(editor.newNameField()->text().isEmpty());
    ASSERT_EQ(editor.cards().size(), 2);
    EXPECT_EQ(editor.cards()[1]->nameField()->text(), "  Movie ");

    editor.syncSwitch()->click();
    EXPECT_TRUE(rig.presets->syncBrightness());
}

TEST(ProfilesEditorView, TypingRenamesAndKeepsTheCard)
{
    ViewsRig rig;
    rig.presets->saveCurrent("Work");
    ProfilesEditor editor(*rig.presets, *rig.manager);
    editor.show();
    ProfileCard* card = editor.cards().value(0);
    ASSERT_TRUE(card);
    card->nameField()->setFocus();
    card->nameField()->end(false);
    // Each key renames the preset and so notifies the editor while it is being typed in. If the
    // editor rebuilt its cards in answer, the pointer would change and the cursor would lose its
    // place after the 8 letters of Workshop.
    QTest::keyClicks(card->nameField(), "shop");
    EXPECT_EQ(rig.presets->presets()[0].name, "Workshop");
    EXPECT_EQ(editor.cards().value(0), card);
    EXPECT_EQ(card->nameField()->cursorPosition(), 8);
    // An emptied field stores an empty name; the default name is given only when a preset is
    // saved.
    card->nameField()->selectAll();
    QTest::keyClick(card->nameField(), Qt::Key_Backspace);
    EXPECT_EQ(rig.presets->presets()[0].name, "");
}

TEST(ProfilesEditorView, CardShowsConnectedMonitorsAndStoresEdits)
{
    ViewsRig rig;
    rig.storePresets({makePreset("Mixed", {{"A", entry(std::nullopt, 30, 25, QStringLiteral("0x11"))},
                                           {"B", entry(150, std::nullopt, 40)},
                                           {"Gone", entry(10)}}),
                      makePreset("Elsewhere", {{"Gone", entry(10)}})});
    // The rig's store is already running and has read its defaults, so the presets stored above
    // show only in a new one. The old store goes first, so that two never work on the same
    // defaults at once.
    rig.presets.reset();
    rig.presets = std::make_unique<Presets>(rig.defaults, rig.clock, rig.zone, *rig.manager);
    ProfilesEditor editor(*rig.presets, *rig.manager);
    ASSERT_EQ(editor.cards().size(), 2);
    ProfileCard* card = editor.cards()[0];
    EXPECT_EQ(card->shownMonitors(), (QStringList{"A", "B"}));
    EXPECT_TRUE(editor.cards()[1]->shownMonitors().isEmpty());

    // No brightness: a dash and the slider at 0; a value above 100 shows its number.
    EXPECT_EQ(card->valueLabel("A", "brightness")->text(), QString(QChar(0x2013)));
    EXPECT_EQ(card->slider("A", "brightness")->value(), 0);
    EXPECT_EQ(card->valueLabel("B", "brightness")->text(), "150");
    EXPECT_EQ(card->slider("B", "brightness")->value(), 100);

    // A monitor without inputs has no picker; the other shows the stored one.
    EXPECT_EQ(card->inputPicker("B"), nullptr);
    QComboBox* input = card->inputPicker("A");
    ASSERT_TRUE(input);
    // Two inputs plus the "don't change" item at index 0.
    EXPECT_EQ(input->count(), 3);
    EXPECT_EQ(input->currentText(), "HDMI 1");

    card->slider("A", "brightness")->setValue(64);
    const Preset::Entry a = rig.presets->presets()[0].monitors.value("A");
    EXPECT_EQ(a, entry(64, 30, 25, QStringLiteral("0x11")));
    EXPECT_EQ(card->valueLabel("A", "brightness")->text(), "64");

    // "don't change" takes the input out and leaves the rest.
    emit input->activated(0);
    EXPECT_EQ(rig.presets->presets()[0].monitors.value("A"), entry(64, 30, 25));
    EXPECT_TRUE(rig.presets->presets()[0].monitors.contains("Gone"));
    EXPECT_EQ(editor.cards()[0], card);
}

TEST(ProfilesEditorView, DeleteAsksFirst)
{
    ViewsRig rig(1);
    rig.presets->saveCurrent("<i>Work</i> & play");
    ProfilesEditor editor(*rig.presets, *rig.manager);
    editor.show();
    ProfileCard* card = editor.cards().value(0);
    ASSERT_TRUE(card);
    // The click returns while the question is still open, so the box must not block;
    // card->confirmation() hands it out for the next steps.
    card->deleteButton()->click();
    QMessageBox* box = card->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains("<i>Work</i> & play"));
    EXPECT_EQ(rig.presets->presets().size(), 1);
    box->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.presets->presets().size(), 1);

    card->deleteButton()->click();
    ASSERT_TRUE(card->confirmation());
    auto* confirm = card->confirmation()->findChild<QPushButton*>("confirmDelete");
    ASSERT_TRUE(confirm);
    confirm->click();
    // The store is changed at once, but the cards are looked at only after pending events have
    // run. The card pointer is not used again, as its preset is gone.
    EXPECT_TRUE(rig.presets->presets().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor.cards().isEmpty());
}

TEST(ProfilesEditorView, ApplyAndUpdateReachTheStore)
{
    ViewsRig rig;
    rig.presets->saveCurrent("Work");
    ProfilesEditor editor(*rig.presets, *rig.manager);
    ProfileCard* card = editor.cards()[0];
    card->slider("A", "brightness")->setValue(33);
    card->applyButton()->click();
    rig.clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.a.brightness(), 33);

    // Moves the monitor away from the stored 33, so that 80 in the preset can only come from the
    // update button.
    rig.a.controller->set(Control::Brightness, 80, false);
    rig.clock.advance(1000);
    QCoreApplication::processEvents();
    card->updateButton()->click();
    EXPECT_EQ(rig.presets->presets()[0].monitors.value("A").brightness, 80);
    EXPECT_EQ(card->valueLabel("A", "brightness")->text(), "80");
}

// ---- the schedule editor -----------------------------------------------------------------

TEST(ScheduleEditorView, DefaultsAndEdits)
{
    ViewsRig rig;
    ScheduleEditor form(*rig.presets, rig.clock, rig.zone);
    EXPECT_EQ(form.dayTime()->time(), QTime(8, 0));
    EXPECT_EQ(form.nightTime()->time(), QTime(20, 0));
    EXPECT_FALSE(form.enabledSwitch()->isChecked());
    // The single item is "none", which stays at index 0; presets follow from index 1 in list
    // order.
    EXPECT_EQ(form.dayPreset()->count(), 1);
    EXPECT_EQ(form.dayPreset()->currentText(), L10n::text("none"));
    EXPECT_TRUE(form.hint()->isVisibleTo(&form));

    // A preset saved elsewhere appears in both pickers and the hint goes.
    rig.presets->saveCurrent("Day");
    // Differs from the 50 that A reports, so the level read at the end shows that the preset was
    // applied.
    rig.presets->updateEntry(rig.presets->presets()[0].id, "A", [](Preset::Entry& e) { e.brightness = 90; });
    EXPECT_FALSE(form.hint()->isVisibleTo(&form));
    ASSERT_EQ(form.nightPreset()->count(), 2);
    EXPECT_EQ(form.nightPreset()->itemText(1), "Day");

    form.enabledSwitch()->click();
    EXPECT_TRUE(rig.presets->schedule().enabled);
    emit form.dayPreset()->activated(1);
    EXPECT_EQ(rig.presets->schedule().dayPreset, rig.presets->presets()[0].id);
    // It is 12:00: the day preset is applied as soon as the rule changes.
    form.dayTime()->setTime(QTime(7, 30));
    // Minutes since midnight: 7 * 60 + 30 = 450.
    EXPECT_EQ(rig.presets->schedule().dayStart, 450);
    rig.clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.a.brightness(), 90);

    emit form.nightPreset()->activated(0);
    EXPECT_EQ(rig.presets->schedule().nightPreset, std::nullopt);
    EXPECT_TRUE(rig.defaults.data(Presets::scheduleKey).has_value());
}

struct ShownTimeCase {
    const char* name;
    qint64 minutes;
    QDateTime now;
    QTime shown;
};

TEST(ScheduleEditorView, ShownTimeOfStoredMinutes)
{
    const QTimeZone berlin("Europe/Berlin");
    // A stored value outside 0 to 1439 is shown as the current time, here 12:17, which no case
    // reaches by its own minutes.
    const QDateTime noon(QDate(2026, 1, 5), QTime(12, 17), berlin);
    // On this day Berlin clocks jump from 2:00 to 3:00. Minute 150 would be 2:30, which does not
    // exist, and is shown as 3:00; minute 185 is 3:05 by the clock, not 185 minutes after
    // midnight, which would be 4:05.
    const QDateTime springDay(QDate(2026, 3, 29), QTime(12, 0), berlin);
    const ShownTimeCase cases[] = {
        {"morning", 450, noon, QTime(7, 30)},
        {"midnight", 0, noon, QTime(0, 0)},
        {"lastMinute", 1439, noon, QTime(23, 59)},
        {"pastTheDay", 1500, noon, QTime(12, 17)},
        {"negative", -30, noon, QTime(12, 17)},
        {"skippedHour", 150, springDay, QTime(3, 0)},
        {"afterTheGap", 185, springDay, QTime(3, 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScheduleEditor::shownTime(c.minutes, c.now, berlin), c.shown) << c.name;

    // The odd stored value stays until the user picks a time.
    ViewsRig rig;
    ScheduleRule rule;
    rule.dayStart = 1500;
    rig.presets->setSchedule(rule);
    // The form shows the current time for 1500, and filling its field must not send that time back
    // to the store.
    ScheduleEditor form(*rig.presets, rig.clock, rig.zone);
    EXPECT_EQ(rig.presets->schedule().dayStart, 1500);
}

// ---- screenshots -------------------------------------------------------------------------

// The menu with two monitors, the profiles row and the all-monitors bar, in the language of
// this run (English re-runs itself in German), light and dark.
TEST(PresetViewsScreenshots, MenuWithProfilesAndBar)
{
    const QString lang = kov::test::screenshotLanguage();
    ViewsRig rig;
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.presets->saveCurrent("Work");
    rig.presets->saveCurrent("Movie & popcorn");
    rig.presets->saveCurrent(longName);
    rig.presets->saveCurrent("Reading");
    auto actions = std::make_shared<MenuActions>();
    // Factories, not widgets: each pass of screenshots() builds a new MenuView, which needs a bar
    // and a row of its own.
    actions->makeAllMonitorsBar = [&] { return new MultiMonitorBar(*rig.presets, {}); };
    actions->makeProfilesRow = [&] { return new PresetsSection(*rig.presets, {}); };
    screenshots("menu-profiles-" + lang, [&]() -> QWidget* {
        auto* view = new MenuView(*rig.manager, rig.defaults, rig.permissions, actions);
        EXPECT_TRUE(view->findChild<MultiMonitorBar*>());
        EXPECT_TRUE(view->findChild<PresetsSection*>());
        return view;
    });
    // An empty string means that the German run succeeded. The file name has to match what
    // screenshots() builds there: menu-profiles-de, then -light.png.
    EXPECT_EQ(kov::test::runScreenshotsInGerman("PresetViewsScreenshots.MenuWithProfilesAndBar", "menu-profiles-de-light.png"), "");
}

TEST(PresetViewsScreenshots, EditorsAndEmptyMenuRow)
{
    ViewsRig rig;
    // Has to come before the first save, as the row shows its empty state only while the store has
    // no presets.
    screenshots("profiles-row-empty", [&]() -> QWidget* {
        auto* row = new PresetsSection(*rig.presets, {});
        return glassCard(row, 16, 12);
    });
    rig.presets->saveCurrent("Work");
    rig.presets->saveCurrent(longName);
    rig.presets->updateEntry(rig.presets->presets()[1].id, "B", [](Preset::Entry& e) { e.brightness.reset(); });
    screenshots("profiles-editor", [&]() -> QWidget* {
        auto* editor = new ProfilesEditor(*rig.presets, *rig.manager);
        editor->setFixedWidth(520);
        return editor;
    });
    screenshots("schedule-editor", [&]() -> QWidget* {
        auto* form = new ScheduleEditor(*rig.presets, rig.clock, rig.zone);
        auto* section = new SettingsSection(L10n::text("Day / night schedule"), QStringLiteral("clock"), nullptr, form);
        section->setFixedWidth(520);
        return section;
    });
}

// In the settings pane, a wheel turn over a card's slider scrolls the pane until the user
// has picked the slider; only then does it change the stored value.
TEST(ProfilesEditorView, WheelScrollsThePaneUntilASliderIsPicked)
{
    ViewsRig rig;
    for (const char* name : {"One", "Two", "Three"})
        rig.presets->saveCurrent(name);
    QScrollArea pane;
    auto* editor = new ProfilesEditor(*rig.presets, *rig.manager);
    pane.setWidget(editor);
    pane.setWidgetResizable(true);
    pane.resize(520, 300);
    pane.show();
    QCoreApplication::processEvents();
    QSlider* slider = editor->cards()[0]->slider("A", "brightness");
    ASSERT_TRUE(slider);
    const int before = slider->value();
    // The wheel event goes to the slider itself. While the slider ignores it, Qt passes it on to
    // the parent widgets until the pane's scroll area takes it.
    auto turn = [&] {
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(slider, &wheel);
    };
    turn();
    EXPECT_EQ(slider->value(), before);
    EXPECT_GT(pane.verticalScrollBar()->value(), 0);
    EXPECT_EQ(rig.presets->presets()[0].monitors.value("A").brightness, 50);
    // Focus is what counts as picking the slider; the same turn now changes it, and the store must
    // follow.
    slider->setFocus();
    turn();
    EXPECT_NE(slider->value(), before);
    EXPECT_EQ(rig.presets->presets()[0].monitors.value("A").brightness, slider->value());
}
