/*
 * Drives the monitors pane through its widgets on simulated displays, then compares what the pane
 * shows with the record stored as JSON and with the monitor's controller. PaneRig holds the
 * simulation, the navigation state and the current pane; the helpers below it look widgets up by
 * object name and ignore those the pane hides. An edit is followed from the widget to the stored
 * record, and from there into a second pane built on the same rig. Most checks run straight after
 * the act without an event loop, so they also require the pane to react within the same call.
 */
#include "app/settings/panes/MonitorsSettings.h"

#include "app/core/Localization.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/panes/NetworkPairingView.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"
#include "settings/PaneFit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// A pane on the simulated desktop, with what it opened elsewhere written down.
struct PaneRig {
    // The order of the members matters: they are destroyed in reverse, so the pane goes first,
    // while the navigation, manager and defaults it was built on still exist.
    SimMenuRig sim;
    SettingsNavigation nav;
    // One entry per callback, in the order of the calls: "identify 4" for four seconds, or "test "
    // and the monitor's key.
    std::vector<std::string> opened;
    // Null until open() is called.
    std::unique_ptr<MonitorsSettings> pane;

    explicit PaneRig(int monitors, bool expert = false) : sim(monitors)
    {
        // Written before any pane exists, so the pane that open() builds starts in this mode.
        sim.defaults.setBool("expertMode", expert);
        sim.refreshAll(); // the inputs come from the monitors
    }
    // Every call builds another pane over the same stored settings. The new pane is made before
    // the old one is destroyed, and a reference from an earlier call is dead afterwards.
    MonitorsSettings& open()
    {
        MonitorsPaneActions actions;
        // The callbacks capture this rig by its address, so it must stay in place for as long as
        // the pane lives. The seconds lose their fraction in the cast.
        actions.identify = [this](double s) { opened.push_back("identify " + std::to_string(int(s))); };
        actions.openMonitorTest = [this](MonitorController& c) { opened.push_back("test " + c.key().toStdString()); };
        pane = std::make_unique<MonitorsSettings>(nav, *sim.manager, sim.defaults, actions);
        pane->resize(560, 900);
        pane->show();
        return *pane;
    }
    // An index past the end gives a null pointer, so a caller that dereferences the result, as
    // stored() does, needs a monitor that exists.
    MonitorControllerPtr controller(int i) const { return sim.manager->controllers().value(i); }
    // The monitor's record as stored in "monitors.v1".
    QJsonObject stored(int i) const
    {
        // The setting is one string: a JSON object with a record under each monitor's key. A
        // missing or unreadable document ends as an empty object here, not as an error.
        const QString document = sim.defaults.value(QStringLiteral("monitors.v1")).toString();
        return QJsonDocument::fromJson(document.toUtf8()).object().value(controller(i)->key()).toObject();
    }
};

// Gives the first widget of that name and type that is not hidden below root, or null.
// isVisibleTo() takes root itself as shown, so only hiding inside the pane counts.
template <typename T = QWidget>
T* shown(QWidget& root, const QString& name)
{
    // Goes through all matches because a hidden widget can carry the same name as a shown one.
    for (T* w : root.findChildren<T*>(name)) {
        if (w->isVisibleTo(&root))
            return w;
    }
    return nullptr;
}

QString sectionTitle(QWidget& root)
{
    auto* title = shown<QLabel>(root, QStringLiteral("sectionTitle"));
    return title ? title->text() : QString();
}

// The picker as text, in order, with the chosen monitor marked: "1 · DELL U2720Q [x]".
QStringList segments(QWidget& root)
{
    QStringList out;
    for (auto* b : root.findChildren<QPushButton*>(QStringLiteral("monitorSegment"))) {
        if (b->isVisibleTo(&root))
            out << b->text() + (b->isChecked() ? QStringLiteral(" [x]") : QString());
    }
    return out;
}

// Label and value belong together by position, so both lists are taken whole and hidden rows are
// skipped only afterwards; filtering one list first would shift the pairs.
QStringList detailRows(QWidget& root)
{
    QStringList out;
    const auto labels = root.findChildren<QLabel*>(QStringLiteral("detailLabel"));
    const auto values = root.findChildren<QLabel*>(QStringLiteral("detailValue"));
    for (int i = 0; i < labels.size() && i < values.size(); ++i) {
        if (labels[i]->isVisibleTo(&root))
            out << labels[i]->text() + QStringLiteral(": ") + values[i]->text();
    }
    return out;
}

} // namespace

// Which monitor the pane shows: the first without a key or with a key of no connected
// monitor (the key stays), the card's monitor with its key; with several, a numbered picker
// and Identify; with none, only the note.
TEST(MonitorsPane, ChoosesTheMonitor)
{
    {
        PaneRig rig(0);
        MonitorsSettings& pane = rig.open();
        EXPECT_FALSE(pane.monitorView());
        auto* none = shown<QLabel>(pane, "noMonitors");
        ASSERT_TRUE(none);
        EXPECT_EQ(none->text(), L10n::text("No external monitor connected."));
        EXPECT_EQ(sectionTitle(pane), L10n::text("Monitors"));
    }
    {
        PaneRig rig(1);
        MonitorsSettings& pane = rig.open();
        ASSERT_TRUE(pane.monitorView());
        EXPECT_TRUE(segments(pane).isEmpty());
        EXPECT_FALSE(shown(pane, "identify"));
    }
    PaneRig rig(2);
    // Set before the pane is opened, so the pane meets the unknown key while it is being built.
    rig.nav.setMonitorKey(QStringLiteral("0000-0000-404")); // a monitor that is not here
    MonitorsSettings& pane = rig.open();
    ASSERT_TRUE(pane.monitorView());
    EXPECT_EQ(pane.monitorView()->controller(), rig.controller(0));
    EXPECT_EQ(rig.nav.monitorKey(), QStringLiteral("0000-0000-404"));
    EXPECT_EQ(segments(pane), (QStringList{"1 · DELL U2720Q [x]", "2 · LG ULTRAFINE"}));
    // The second card's "Monitor settings…".
    rig.nav.setMonitorKey(rig.controller(1)->key());
    // The pane was not reopened: it follows the change of the key by itself.
    EXPECT_EQ(pane.monitorView()->controller(), rig.controller(1));
    EXPECT_EQ(segments(pane), (QStringList{"1 · DELL U2720Q", "2 · LG ULTRAFINE [x]"}));
    // Choosing a segment chooses the monitor.
    shown<QPushButton>(pane, "monitorSegment")->click();
    // The first segment is monitor 0 while monitor 1 is shown, so this click moves both the
    // navigation's key and the view back.
    EXPECT_EQ(rig.nav.monitorKey(), rig.controller(0)->key());
    EXPECT_EQ(pane.monitorView()->controller(), rig.controller(0));
    shown<QPushButton>(pane, "identify")->click();
    shown<QPushButton>(pane, "monitorTest")->click();
    EXPECT_EQ(rig.opened, (std::vector<std::string>{"identify 4", "test " + rig.controller(0)->key().toStdString()}));
    // A monitor that goes away leaves the pane at once.
    auto displays = rig.sim.displays.online();
    // The monitor removed is the one chosen. One is left, so the picker goes, and controller(0)
    // now means the former second monitor, which the pane has to fall back to.
    displays.removeFirst();
    rig.sim.displays.setDisplays(displays);
    rig.sim.manager->reloadMonitors();
    EXPECT_TRUE(segments(pane).isEmpty());
    EXPECT_EQ(pane.monitorView()->controller(), rig.controller(0));
}

// Every edit of the pane is stored in "monitors.v1" at once and applied to the monitor, and
// a pane opened afterwards shows it again.
TEST(MonitorsPane, EachEditIsSavedAndShownAgain)
{
    // One edit and its two checks: checkStored gets the record read right after the edit,
    // checkShown gets a pane built later.
    struct Case {
        const char* name;
        std::function<void(MonitorsSettings&, PaneRig&)> edit;
        std::function<void(PaneRig&, const QJsonObject&)> checkStored;
        std::function<void(MonitorsSettings&)> checkShown;
    };
    const std::vector<Case> cases{
        {"customName",
         [](MonitorsSettings& p, PaneRig&) {
             auto* field = shown<QLineEdit>(p, "customName");
             field->setFocus();
             // Typed without Enter and without leaving the field, so the name has to be stored as
             // the text changes.
             QTest::keyClicks(field, "Desk");
         },
         [](PaneRig& rig, const QJsonObject& s) {
             EXPECT_EQ(s.value("customName").toString(), "Desk");
             EXPECT_EQ(rig.controller(0)->displayName(), "Desk");
             EXPECT_EQ(segments(*rig.pane), (QStringList{"1 · Desk [x]", "2 · LG ULTRAFINE"}));
         },
         [](MonitorsSettings& p) {
             EXPECT_EQ(shown<QLineEdit>(p, "customName")->text(), "Desk");
             EXPECT_EQ(sectionTitle(p), "Desk");
         }},
        {"customNameCleared",
         [](MonitorsSettings& p, PaneRig&) {
             auto* field = shown<QLineEdit>(p, "customName");
             QTest::keyClicks(field, "  ");
             EXPECT_EQ(sectionTitle(p), "  "); // spaces are a name too
             field->selectAll();
             QTest::keyClick(field, Qt::Key_Backspace);
         },
         [](PaneRig& rig, const QJsonObject& s) {
             // No name may be stored as null or as a missing entry; both count.
             EXPECT_TRUE(s.value("customName").isNull() || s.value("customName").isUndefined());
             EXPECT_EQ(rig.controller(0)->displayName(), "DELL U2720Q");
         },
         [](MonitorsSettings& p) { EXPECT_EQ(sectionTitle(p), "DELL U2720Q"); }},
        {"switchInputOff",
         [](MonitorsSettings& p, PaneRig&) { shown<QCheckBox>(p, "autoSwitchInput")->click(); },
         [](PaneRig&, const QJsonObject& s) {
             // The fallback is the opposite of the expected value, so a missing entry fails
             // instead of passing as false.
             EXPECT_EQ(s.value("autoSwitchInput").toBool(true), false);
             EXPECT_EQ(s.value("preferredInputId").toString(), "0x11"); // left as it was
         },
         [](MonitorsSettings& p) {
             EXPECT_FALSE(shown<QCheckBox>(p, "autoSwitchInput")->isChecked());
             EXPECT_FALSE(shown<QComboBox>(p, "targetInput")->isEnabled());
         }},
        {"targetInput",
         [](MonitorsSettings& p, PaneRig&) {
             auto* target = shown<QComboBox>(p, "targetInput");
             const int i = target->findData(QStringLiteral("0x0F"));
             // This leaves only the lambda; the checks of the case still run after it.
             ASSERT_GE(i, 0);
             target->setCurrentIndex(i);
             // Qt sends activated only when a user picks an entry, not for setCurrentIndex(), so
             // the signal is sent by hand.
             emit target->activated(i);
         },
         [](PaneRig&, const QJsonObject& s) { EXPECT_EQ(s.value("preferredInputId").toString(), "0x0F"); },
         [](MonitorsSettings& p) { EXPECT_EQ(shown<QComboBox>(p, "targetInput")->currentData().toString(), "0x0F"); }},
        {"restoreOff",
         [](MonitorsSettings& p, PaneRig&) { shown<QCheckBox>(p, "restoreOnConnect")->click(); },
         [](PaneRig&, const QJsonObject& s) { EXPECT_EQ(s.value("restoreOnConnect").toBool(true), false); },
         [](MonitorsSettings& p) { EXPECT_FALSE(shown<QCheckBox>(p, "restoreOnConnect")->isChecked()); }},
        {"controlMethod",
         [](MonitorsSettings& p, PaneRig&) {
             auto* control = shown<QComboBox>(p, "controlMethod");
             const int i = control->findData(QStringLiteral("ddc"));
             control->setCurrentIndex(i);
             emit control->activated(i);
         },
         [](PaneRig& rig, const QJsonObject& s) {
             EXPECT_EQ(s.value("control").toString(), "ddc");
             // The setting is stored at once, but the control method in use may change later,
             // hence the wait.
             EXPECT_TRUE(QTest::qWaitFor([&] { return rig.controller(0)->activeKind() == ControlKind::Ddc; }, 5000));
         },
         [](MonitorsSettings& p) { EXPECT_EQ(shown<QComboBox>(p, "controlMethod")->currentData().toString(), "ddc"); }},
        {"lgInputMode",
         [](MonitorsSettings& p, PaneRig&) { shown<QCheckBox>(p, "lgInputMode")->click(); },
         [](PaneRig&, const QJsonObject& s) { EXPECT_EQ(s.value("lgInputMode").toBool(), true); },
         [](MonitorsSettings& p) { EXPECT_TRUE(shown<QCheckBox>(p, "lgInputMode")->isChecked()); }},
        {"usbSwitchNeedsAHost",
         [](MonitorsSettings& p, PaneRig& rig) {
             // The box is hidden until the monitor has a network host. It must appear as soon as
             // one is assigned, and it starts checked, so a single click turns it off.
             EXPECT_FALSE(shown<QCheckBox>(p, "switchViaUSBDetection"));
             rig.controller(0)->assignNetwork(NetworkDevice{"10.0.0.7", ControlKind::Webos, "LG", ""});
             auto* usb = shown<QCheckBox>(p, "switchViaUSBDetection");
             ASSERT_TRUE(usb);
             usb->click();
         },
         [](PaneRig&, const QJsonObject& s) { EXPECT_EQ(s.value("switchViaUSBDetection").toBool(true), false); },
         [](MonitorsSettings& p) { EXPECT_FALSE(shown<QCheckBox>(p, "switchViaUSBDetection")->isChecked()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps edits apart. Expert mode is on because the control method
        // and the LG input mode are hidden without it.
        PaneRig rig(2, true);
        // A known starting input: the targetInput case has to change it to 0x0F, and
        // switchInputOff has to leave it alone.
        rig.controller(0)->updateSettings([](MonitorSettings& s) { s.preferredInputId = QStringLiteral("0x11"); });
        {
            // The reference stays inside this block because the next open() destroys this pane.
            MonitorsSettings& pane = rig.open();
            c.edit(pane, rig);
            c.checkStored(rig, rig.stored(0));
        }
        // What a new window shows.
        MonitorsSettings& again = rig.open();
        c.checkShown(again);
    }
}

// The expert switch shows and hides the expert parts at once; the details read as the
// monitor's identity.
TEST(MonitorsPane, ExpertPartsAndDetails)
{
    PaneRig rig(1);
    MonitorsSettings& pane = rig.open();
    EXPECT_FALSE(shown(pane, "controlMethod"));
    EXPECT_FALSE(shown(pane, "lgInputMode"));
    EXPECT_TRUE(detailRows(pane).isEmpty());
    // Changed in the defaults, not through the pane, which has to notice it while open.
    rig.sim.defaults.setBool("expertMode", true);
    EXPECT_TRUE(shown(pane, "controlMethod"));
    EXPECT_TRUE(shown(pane, "lgInputMode"));
    const QStringList rows = detailRows(pane);
    // The product ID is given in both bases: 0xA14B is 41291. The settings key joins vendor and
    // product in hex with the serial number in decimal.
    EXPECT_EQ(rows, (QStringList{"Name: DELL U2720Q", "Display ID: 1", "Settings key: 10AC-A14B-808530508",
                                 "Manufacturer: DEL", "Product ID: 0xA14B (41291)", "Serial number: 808530508",
                                 "Resolution: 3840 × 2160 @ 60 Hz", "Max refresh: 60 Hz", "HDR (PQ): no",
                                 "Main display: yes", "DDC channel: available",
                                 "EDID UUID: 547F9DA6-C3B5-53C4-811F-E670ADDFF907"}));

    // A monitor that told little about itself: ten rows, the maker as its vendor number.
    Monitor bare;
    bare.name = QStringLiteral("Projector");
    bare.vendorID = 0x10AC;
    bare.productID = 0xA14B;
    bare.pixelSize = QSizeF(1920, 1080);
    bare.refreshRate = 60;
    QStringList few;
    // details() needs no widget, so a monitor filled in by hand is enough. A serial number of 0
    // and an absent DDC channel still get their rows.
    for (const auto& [label, value] : MonitorSettingsView::details(bare, MonitorSettings{}))
        few << label + ": " + value;
    EXPECT_EQ(few.size(), 10) << few.join(" | ").toStdString();
    EXPECT_TRUE(few.contains("Manufacturer: 0x10AC"));
    EXPECT_TRUE(few.contains("Serial number: 0"));
    EXPECT_TRUE(few.contains("DDC channel: none"));

    // Starts from the monitor that gave twelve rows above; the date of manufacture, the network
    // host and the USB hub add three, which makes fifteen.
    Monitor m = rig.controller(0)->monitor();
    m.manufacturer = QStringLiteral("DEL");
    m.year = 2021;
    m.week = 7;
    m.refreshRate = 59.94;
    m.maxRefresh = 144;
    m.edidUUID = QStringLiteral("10ACA14B-0000-0000-1234-0104B53C2278");
    MonitorSettings s;
    s.networkHost = QStringLiteral("tv.local");
    s.usbSignature = {QStringLiteral("05e3:0610"), QStringLiteral("2109:2817")};
    QStringList full;
    for (const auto& [label, value] : MonitorSettingsView::details(m, s))
        full << label + ": " + value;
    EXPECT_EQ(full.size(), 15);
    EXPECT_TRUE(full.contains("Manufacturer: DEL"));
    EXPECT_TRUE(full.contains("Manufactured: 2021, week 7"));
    // The rate is cut, not rounded: 59.94 reads as 59.
    EXPECT_TRUE(full.contains("Resolution: 3840 × 2160 @ 59 Hz"));
    EXPECT_TRUE(full.contains("Max refresh: 144 Hz"));
    EXPECT_TRUE(full.contains("Network: tv.local"));
    EXPECT_TRUE(full.contains("USB hub: 05e3:0610, 2109:2817"));
    rig.sim.defaults.setBool("expertMode", false);
    EXPECT_FALSE(shown(pane, "controlMethod"));
}

// Screenshots for reviewers: the pane with two monitors in expert mode, a long custom name
// and a television assigned, in a light and a dark palette, in the language of this run
// (the German run re-executes this test with LANGUAGE=de).
TEST(MonitorsPane, Screenshots)
{
    const QString lang = kov::test::screenshotLanguage();
    const QPalette dark = kov::test::breezeDarkPalette();
    // The palette belongs to the whole application, so it is kept here and put back after the
    // loop; otherwise later tests in this process would run in the dark one.
    const QPalette before = QApplication::palette();
    for (const auto& [palette, mode] : {std::pair{QApplication::style()->standardPalette(), "light"}, std::pair{dark, "dark"}}) {
        QApplication::setPalette(palette);
        PaneRig rig(2, true);
        rig.controller(0)->updateSettings([](MonitorSettings& s) {
            // Besides its length the name has an ampersand, which Qt takes as a shortcut mark in
            // the text of a button such as the picker's.
            s.customName = QStringLiteral("Studio display on the left of the desk, by the window & the plant");
            s.networkHost = QStringLiteral("192.168.178.42");
            s.networkKind = ControlKind::Webos;
        });
        MonitorsSettings& pane = rig.open();
        settle(pane);
        // The height hint is read after the first settling and the picture taken after the second,
        // so that the whole pane is in it at its final layout.
        pane.resize(560, pane.sizeHint().height());
        settle(pane);
        // The name is made of mode and language, so the light pass of the German run writes the
        // "monitors-pane-light-de.png" asked for below.
        EXPECT_TRUE(pane.grab().save(screenshotDir() + QStringLiteral("/monitors-pane-%1-%2.png").arg(mode, lang)));
    }
    QApplication::setPalette(before);
    EXPECT_EQ(kov::test::runScreenshotsInGerman("MonitorsPane.Screenshots", "monitors-pane-light-de.png"), "");
}

// The pane fits the settings window at its default size, also for a monitor whose name runs
// to 200 characters: nothing is cut at the window's edge, nothing scrolls sideways.
TEST(MonitorsPane, FitsTheWindowsDefaultWidth)
{
    // Length 0 leaves the monitor its own name.
    for (int length : {0, 200}) {
        PaneRig rig(2);
        if (length) {
            QString name;
            while (name.size() < length)
                name += QStringLiteral("Conference room display ");
            // The phrase has 24 characters, so nine repeats give 216, cut here to exactly 200.
            name.truncate(length);
            rig.controller(0)->updateSettings([&](MonitorSettings& s) { s.customName = name; });
        }
        MonitorsPaneActions actions;
        // The builder captures the rig and the actions by reference; both are declared earlier and
        // so outlive the window. The pane gets the window's navigation, not the rig's.
        test::PaneInWindow window(SettingsPane::Monitors, [&](SettingsNavigation& nav) {
            return new MonitorsSettings(nav, *rig.sim.manager, rig.sim.defaults, actions);
        });
        // Compared as joined text so that a failure prints the entries that stick out, not just
        // their number.
        EXPECT_EQ(window.overflowing().join(u'\n').toStdString(), "") << "name of " << length;
        EXPECT_TRUE(window.view.grab().save(screenshotDir() + QStringLiteral("/settings-monitors-name-%1.png").arg(length)));
    }
}
