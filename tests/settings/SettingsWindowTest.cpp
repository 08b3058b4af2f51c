/*
 * Checks the settings window from its pane names up to its pixels: pane lookup first, then
 * navigation signals, then a real window driven through a host. Most window tests build a fresh
 * Rig, show a pane, and run the virtual clock by hand so that the write queued by a first opening
 * lands at a known moment. Navigation is the state shared by the sidebar, the detail column and
 * the tests, so a test changes one side and reads the others. Expected sizes and texts are written
 * as literals where the exact value is part of what is being held fixed.
 */
#include "app/settings/SettingsWindow.h"

#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "app/core/Localization.h"
#include "fixtures/Fixtures.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kov;

namespace {

// One independent settings window with its own time and navigation, so tests do not disturb each
// other or the process-wide window. The host is built from the clock and the navigation, so both
// must stay declared before it; they are then also destroyed after it.
struct Rig {
    // What the host defers waits here until a test calls runPending or advance, which lets a test
    // act between a show and its follow-up write.
    VirtualClock clock;
    SettingsNavigation nav;
    SettingsWindowHost host{clock, nav};

    // Null until the first show, so tests can check for the window's absence here; the helpers
    // below go through shown() because they need a real window.
    SettingsView* window() const { return host.window(); }
    // The window's parts, for a test that has shown it: a missing window fails the test
    // (gtest reports the exception) instead of crashing the run.
    SettingsView* shown() const
    {
        if (!host.window())
            throw std::runtime_error("the settings window is not there");
        return host.window();
    }
    QListWidget* sidebar() const { return shown()->sidebar(); }
    // Gives -1 both for no selection and for several selected rows, so a comparison with a real
    // row also proves that exactly one row is selected.
    int selectedRow() const
    {
        const auto rows = sidebar()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }
    void clickRow(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) const
    {
        // The item rectangle is in viewport coordinates, which is why the click goes to the
        // viewport and not to the list widget itself.
        const QRect r = sidebar()->visualItemRect(sidebar()->item(row));
        QTest::mouseClick(sidebar()->viewport(), Qt::LeftButton, mods, r.center());
    }
    // The title shown at the top of the pane view (the section header of a pane without content).
    QString paneTitle() const
    {
        // A pane whose builder made no such label gives an empty string, which then fails a title
        // comparison instead of dereferencing null.
        auto* label = shown()->paneView()->findChild<QLabel*>(QStringLiteral("sectionTitle"));
        return label ? label->text() : QString();
    }
};

// Gives null when no screen has that name; the caller must check before using the result.
QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// The sidebar row is the pane's position in SettingsPanes::all, so MenuBar gives 4. A pane absent
// from that list would give its size, one past the last row.
int rowOf(SettingsPane pane)
{
    return int(std::find(SettingsPanes::all.begin(), SettingsPanes::all.end(), pane) - SettingsPanes::all.begin());
}

} // namespace

TEST(SettingsPane, RawValuesTitlesAndSymbolsInSidebarOrder)
{
    struct Case {
        SettingsPane pane;
        const char* raw;
        const char* titleKey; // null: a fixed name
        const char* symbol;
    };
    // The order of this table matters as much as its contents: entry i is compared with entry i of
    // SettingsPanes::all, which is also the sidebar's order.
    const Case cases[] = {
        {SettingsPane::General, "general", "General", "gearshape"},
        {SettingsPane::Monitors, "monitors", "Monitors", "display"},
        {SettingsPane::Profiles, "profiles", "Profiles", "square.stack.3d.up"},
        {SettingsPane::Windows, "windows", "Windows", "macwindow.on.rectangle"},
        {SettingsPane::MenuBar, "menuBar", "Menu bar", "menubar.rectangle"},
        {SettingsPane::Amplo, "amplo", nullptr, "star.circle"},
    };
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(std::size(cases), SettingsPanes::all.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SettingsPanes::all[i], c.pane);
        EXPECT_EQ(SettingsPanes::rawValue(c.pane), c.raw);
        EXPECT_EQ(SettingsPanes::fromRawValue(c.raw), c.pane);
        EXPECT_EQ(SettingsPanes::symbolName(c.pane), c.symbol);
        EXPECT_TRUE(Symbols::exists(SettingsPanes::symbolName(c.pane)));
        for (const QString& language : L10n::supported()) {
            const QString want = c.titleKey ? L10n::textIn(language, c.titleKey) : QStringLiteral("Amplo");
            EXPECT_EQ(SettingsPanes::titleIn(language, c.pane), want) << language.toStdString();
        }
        // The title without a language has to agree with the lookup for the language the process
        // runs in, whichever that is.
        EXPECT_EQ(SettingsPanes::title(c.pane), SettingsPanes::titleIn(L10n::language(), c.pane));
    }
    // The titles really are looked up: a translated language differs from English.
    EXPECT_NE(SettingsPanes::titleIn("de", SettingsPane::MenuBar), SettingsPanes::titleIn("en", SettingsPane::MenuBar));

    // Near misses: parsing is expected to be exact, with no case folding and no trimming, so
    // "menubar" does not find "menuBar" and a trailing newline spoils "amplo".
    for (const char* text : {"", "General", "menubar", "MENUBAR", " general", "general ", "amplo\n", "settings"})
        EXPECT_EQ(SettingsPanes::fromRawValue(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(SettingsNavigation, StartsAtGeneralWithoutMonitorAndSignalsRealChanges)
{
    SettingsNavigation nav;
    EXPECT_EQ(nav.pane(), SettingsPane::General);
    EXPECT_EQ(nav.monitorKey(), std::nullopt);

    // The spies are attached before the first write, so the repeated General at the start is
    // counted if it wrongly signals.
    QSignalSpy panes(&nav, &SettingsNavigation::paneChanged);
    QSignalSpy keys(&nav, &SettingsNavigation::monitorKeyChanged);
    nav.setPane(SettingsPane::General);
    nav.setPane(SettingsPane::Amplo);
    nav.setPane(SettingsPane::Amplo);
    nav.setMonitorKey(QStringLiteral("10AC-A0C4-1"));
    nav.setMonitorKey(QStringLiteral("10AC-A0C4-1"));
    nav.setMonitorKey(std::nullopt);
    // Of the three pane writes only General to Amplo is a change. Of the three key writes the
    // first sets a value, the second repeats it and the third clears it, which makes two.
    EXPECT_EQ(panes.count(), 1);
    EXPECT_EQ(keys.count(), 2);
    EXPECT_EQ(nav.pane(), SettingsPane::Amplo);
    EXPECT_EQ(nav.monitorKey(), std::nullopt);

    // The process has one navigation, and no window before settings are first shown.
    EXPECT_EQ(&SettingsWindow::nav(), &SettingsWindow::nav());
    EXPECT_EQ(SettingsWindow::nav().pane(), SettingsPane::General);
    // Holds because the tests here show windows through their own hosts. Calling
    // SettingsWindow::show earlier in the same process would break this check.
    EXPECT_EQ(SettingsWindow::window(), nullptr);
}

// Every pane as the first one asked for: the window opens there and stays there after the
// second write of the next main-loop turn.
TEST(SettingsWindow, FirstOpeningAtEachPane)
{
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    for (SettingsPane pane : SettingsPanes::all) {
        SCOPED_TRACE(SettingsPanes::rawValue(pane).toStdString());
        // A new host for each pane, because only a first opening queues the second write.
        Rig r;
        EXPECT_EQ(r.window(), nullptr);
        r.host.show(pane, std::nullopt);
        ASSERT_NE(r.window(), nullptr);
        EXPECT_TRUE(r.window()->isVisible());
        EXPECT_TRUE(r.window()->isWindow());
        EXPECT_EQ(r.window()->windowTitle(), L10n::text("Kovantri Settings"));
        EXPECT_EQ(r.window()->size(), QSize(720, 560));
        // Centring is measured against the available area, which leaves out space reserved by
        // panels and docks, not against the full screen.
        EXPECT_EQ(r.window()->geometry().center(), primary->availableGeometry().center());
        EXPECT_EQ(r.nav.pane(), pane);
        EXPECT_EQ(r.nav.monitorKey(), std::nullopt);
        EXPECT_EQ(r.selectedRow(), rowOf(pane));
        EXPECT_EQ(r.paneTitle(), SettingsPanes::title(pane));

        // Something moves the pane before the next turn: the queued write puts it back, once.
        r.nav.setPane(pane == SettingsPane::General ? SettingsPane::Amplo : SettingsPane::General);
        r.clock.runPending();
        EXPECT_EQ(r.nav.pane(), pane);
        EXPECT_EQ(r.selectedRow(), rowOf(pane));
        EXPECT_EQ(r.paneTitle(), SettingsPanes::title(pane));
        // The queued write has been used up by now, so this later choice must survive; advancing
        // the clock would expose a write that repeats or was scheduled further ahead.
        r.nav.setPane(SettingsPane::Windows);
        r.clock.advance(1000);
        EXPECT_EQ(r.nav.pane(), SettingsPane::Windows);
    }
}

TEST(SettingsWindow, OpensCentredOnTheScreenBeingWorkedOn)
{
    // Relies on the test run providing a screen of this name besides the primary one; without it
    // the test stops here.
    QScreen* second = screenNamed(QStringLiteral("HDMI-1"));
    ASSERT_NE(second, nullptr) << "the tests run with two named offscreen screens";
    QWidget menu;
    menu.setScreen(second);
    menu.setGeometry(QRect(second->geometry().topLeft() + QPoint(40, 40), QSize(300, 200)));
    menu.show();
    menu.activateWindow();
    QApplication::processEvents();
    // A precondition, not the behaviour under test: without focus on the second screen, the
    // position of the settings window would say nothing about following the user.
    ASSERT_EQ(QGuiApplication::focusWindow(), menu.windowHandle());

    Rig r;
    r.host.show(SettingsPane::Profiles, std::nullopt);
    EXPECT_EQ(r.window()->screen(), second);
    EXPECT_EQ(r.window()->geometry().center(), second->availableGeometry().center());
}

TEST(SettingsWindow, ShowWhileOpenSwitchesTheSameWindow)
{
    Rig r;
    r.host.show(SettingsPane::General, std::nullopt);
    // Uses up the first opening's queued write, so that the pending count of 0 checked further
    // down speaks for the second show alone.
    r.clock.runPending();
    SettingsView* first = r.window();
    // Moves the window off centre, so that centring it again on the next show would be noticed.
    r.window()->move(130, 90);
    const QRect placed = r.window()->geometry();

    r.host.show(SettingsPane::Monitors, QStringLiteral("10AC-A0C4-1"));
    EXPECT_EQ(r.window(), first);
    EXPECT_EQ(r.window()->geometry(), placed); // not centred again
    EXPECT_EQ(r.nav.pane(), SettingsPane::Monitors);
    EXPECT_EQ(r.nav.monitorKey(), QStringLiteral("10AC-A0C4-1"));
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Monitors));
    EXPECT_EQ(r.paneTitle(), SettingsPanes::title(SettingsPane::Monitors));
    // Only a first opening writes the pane again later.
    EXPECT_EQ(r.clock.pendingCount(), 0);

    // No key given: the one from before stays.
    r.host.show(SettingsPane::General, std::nullopt);
    EXPECT_EQ(r.nav.pane(), SettingsPane::General);
    EXPECT_EQ(r.nav.monitorKey(), QStringLiteral("10AC-A0C4-1"));
    EXPECT_EQ(r.paneTitle(), SettingsPanes::title(SettingsPane::General));

    // A key that is given replaces the stored one, even though a key was already set.
    r.host.show(SettingsPane::Monitors, QStringLiteral("1E6D-5B10-2#2"));
    EXPECT_EQ(r.nav.monitorKey(), QStringLiteral("1E6D-5B10-2#2"));
    EXPECT_EQ(r.window(), first);
}

TEST(SettingsWindow, SidebarSelectionFollowsAndDrivesThePane)
{
    Rig r;
    r.host.show(SettingsPane::Profiles, std::nullopt);
    r.clock.runPending();

    // Choosing a row chooses the pane.
    r.clickRow(rowOf(SettingsPane::MenuBar));
    EXPECT_EQ(r.nav.pane(), SettingsPane::MenuBar);
    EXPECT_EQ(r.paneTitle(), SettingsPanes::title(SettingsPane::MenuBar));

    // A change of the navigation moves the selection.
    r.nav.setPane(SettingsPane::Windows);
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Windows));

    // Ways to empty or repeat the selection leave the pane and its row as they were.
    QSignalSpy panes(&r.nav, &SettingsNavigation::paneChanged);
    // Kept to compare by address at the end: a rebuilt pane would be a different widget even if it
    // looked the same.
    QWidget* shown = r.window()->paneView();
    r.clickRow(rowOf(SettingsPane::Windows));
    EXPECT_EQ(r.nav.pane(), SettingsPane::Windows);
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Windows));
    // Ctrl+click on a selected row normally deselects it in Qt, so the view has to put the
    // selection back.
    r.clickRow(rowOf(SettingsPane::Windows), Qt::ControlModifier);
    EXPECT_EQ(r.nav.pane(), SettingsPane::Windows);
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Windows));
    r.sidebar()->clearSelection();
    EXPECT_EQ(r.nav.pane(), SettingsPane::Windows);
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Windows));
    // Unlike clearSelection, this also resets the current index, so restoring the row must not
    // depend on a current item being left.
    r.sidebar()->selectionModel()->clear();
    EXPECT_EQ(r.selectedRow(), rowOf(SettingsPane::Windows));
    // Covers all the attempts above together: the selection may be restored, but the navigation
    // must not report a change on the way, not even one that is undone.
    EXPECT_EQ(panes.count(), 0);
    EXPECT_EQ(r.window()->paneView(), shown);
}

TEST(SettingsWindow, CloseOnlyHidesAndShowBringsTheSameWindowBack)
{
    Rig r;
    r.host.show(SettingsPane::General, std::nullopt);
    r.clock.runPending();
    // A QPointer turns null when the window is destroyed, so the check after closing can tell
    // hidden from deleted without touching freed memory.
    QPointer<SettingsView> first = r.window();
    // Neither the default size nor the default position, so a window that was rebuilt or centred
    // again could not match by chance.
    r.window()->setGeometry(QRect(210, 140, 800, 620));
    const QRect placed = r.window()->geometry();

    EXPECT_TRUE(r.window()->close());
    QApplication::processEvents(); // a deferred delete would happen here
    ASSERT_FALSE(first.isNull());
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(r.window(), first.data());

    r.host.show(SettingsPane::Amplo, std::nullopt);
    EXPECT_EQ(r.window(), first.data());
    EXPECT_TRUE(r.window()->isVisible());
    EXPECT_EQ(r.window()->geometry(), placed);
    EXPECT_EQ(r.nav.pane(), SettingsPane::Amplo);
    EXPECT_EQ(r.paneTitle(), QStringLiteral("Amplo"));

    // A minimised window comes back too.
    r.window()->showMinimized();
    r.host.show(SettingsPane::General, std::nullopt);
    // Visibility alone would not be enough here, since Qt also counts a minimised window as
    // visible.
    EXPECT_FALSE(r.window()->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(r.window()->isVisible());
}

TEST(SettingsWindow, SidebarRowsAndDetailLayout)
{
    Rig r;
    r.host.show(SettingsPane::General, std::nullopt);
    r.clock.runPending();
    QApplication::processEvents();
    SettingsView* w = r.window();
    ASSERT_TRUE(w);

    ASSERT_EQ(r.sidebar()->count(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const SettingsPane pane = SettingsPanes::all[size_t(i)];
        EXPECT_EQ(r.sidebar()->item(i)->text(), SettingsPanes::title(pane));
        EXPECT_FALSE(r.sidebar()->item(i)->icon().isNull());
    }
    EXPECT_EQ(r.sidebar()->item(5)->text(), QStringLiteral("Amplo"));

    EXPECT_EQ(r.sidebar()->minimumWidth(), 170);
    EXPECT_EQ(r.sidebar()->maximumWidth(), 220);
    // The starting width lies inside the 170 to 220 range that the sidebar may be dragged through.
    EXPECT_EQ(r.sidebar()->width(), 180);
    EXPECT_EQ(w->minimumSize(), QSize(680, 500));

    QScrollArea* detail = w->detail();
    EXPECT_TRUE(detail->widgetResizable());
    EXPECT_EQ(detail->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(detail->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    ASSERT_TRUE(detail->widget());
    // The cast gives null for any other kind of layout, and the spacing check needs a vertical
    // box.
    auto* stack = qobject_cast<QVBoxLayout*>(detail->widget()->layout());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->spacing(), 14);
    EXPECT_EQ(stack->contentsMargins(), QMargins(20, 20, 20, 20));
    // The pane fills the column between the margins, from the top.
    const QRect pane = w->paneView()->geometry();
    EXPECT_EQ(pane.topLeft(), QPoint(20, 20));
    // The 40 is the left and right margin of 20 each, so a viewport 500 wide would leave a pane of
    // 460.
    EXPECT_EQ(pane.width(), detail->viewport()->width() - 40);

    // A tall pane scrolls vertically and still fills the width.
    r.host.setPaneBuilder(SettingsPane::General, [](SettingsNavigation&) {
        auto* tall = new QWidget;
        tall->setMinimumHeight(2000);
        return tall;
    });
    // Layout requests travel up one level per turn: content, then the scroll area.
    QApplication::processEvents();
    QApplication::processEvents();
    // The 2000 minimum height is far more than the 560 high window can hold, so some scroll range
    // must appear.
    EXPECT_GT(detail->verticalScrollBar()->maximum(), 0);
    // The viewport width is read again because a vertical scroll bar can take room from it; the
    // pane has to follow the narrower column.
    EXPECT_EQ(w->paneView()->width(), detail->viewport()->width() - 40);
}

TEST(SettingsWindow, PaneBuildersMakeTheDetailEachTimeThePaneComesIntoView)
{
    Rig r;
    // Counts the calls and also goes into the label's text, so the test can tell which build is on
    // screen.
    int monitorsBuilt = 0;
    SettingsNavigation* handed = nullptr;
    r.host.setPaneBuilder(SettingsPane::Monitors, [&](SettingsNavigation& nav) {
        ++monitorsBuilt;
        handed = &nav;
        auto* label = new QLabel(QStringLiteral("monitors %1").arg(monitorsBuilt));
        label->setObjectName(QStringLiteral("monitorsContent"));
        return label;
    });

    r.host.show(SettingsPane::Monitors, QStringLiteral("k"));
    EXPECT_EQ(monitorsBuilt, 1);
    // The builder must get the host's own navigation and not a copy, or changes made by the pane
    // would not reach the window.
    EXPECT_EQ(handed, &r.nav);
    EXPECT_EQ(r.window()->paneView()->objectName(), QStringLiteral("monitorsContent"));
    r.clock.runPending(); // the pane did not change: nothing rebuilt
    EXPECT_EQ(monitorsBuilt, 1);

    // The pane's own changes to the monitor key do not rebuild it.
    r.nav.setMonitorKey(QStringLiteral("other"));
    EXPECT_EQ(monitorsBuilt, 1);

    QPointer<QWidget> old = r.window()->paneView();
    r.nav.setPane(SettingsPane::Profiles); // no builder: the pane's title
    // The old content must disappear at once, although its deletion may come later.
    EXPECT_FALSE(old->isVisible());
    EXPECT_EQ(r.paneTitle(), SettingsPanes::title(SettingsPane::Profiles));
    // Delivers the pending deferred deletions for all objects now, so the check that follows does
    // not depend on a running event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());

    r.nav.setPane(SettingsPane::Monitors);
    // Coming back to a pane builds it afresh; the earlier widget is gone, so a builder must not
    // expect state kept in its widgets to survive.
    EXPECT_EQ(monitorsBuilt, 2);
    auto* shown = qobject_cast<QLabel*>(r.window()->paneView());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text(), QStringLiteral("monitors 2"));

    // A builder that arrives while its pane is shown takes over at once.
    r.host.setPaneBuilder(SettingsPane::Monitors, [](SettingsNavigation&) { return new QLabel(QStringLiteral("new")); });
    auto* replaced = qobject_cast<QLabel*>(r.window()->paneView());
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->text(), QStringLiteral("new"));
    ASSERT_TRUE(r.window()->detail()->widget());
    // The replacement must sit inside the scrolled content, not just be what paneView() returns,
    // or it would not be laid out with the column.
    EXPECT_EQ(r.window()->detail()->widget()->findChildren<QWidget*>().contains(r.window()->paneView()), true);
}

// A picture of the window for a reviewer.
TEST(SettingsWindow, Screenshot)
{
    Rig r;
    // Builds a stand-alone column with no parent; the view puts the returned widget into its
    // detail area.
    r.host.setPaneBuilder(SettingsPane::Monitors, [](SettingsNavigation& nav) {
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        // The detail column already has margins of 20, so the pane adds none of its own.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        auto* key = new QLabel(nav.monitorKey().value_or(QString()));
        // Keeps the label from reading the key as rich text, which a QLabel otherwise does when
        // the text looks like markup.
        key->setTextFormat(Qt::PlainText);
        layout->addWidget(new SettingsSection(SettingsPanes::title(SettingsPane::Monitors), QStringLiteral("display"),
                                              nullptr, key));
        layout->addWidget(new SettingsSection(QStringLiteral("Connect actions"), std::nullopt, nullptr,
                                              new QLabel(QStringLiteral("…"))));
        return column;
    });
    r.host.show(SettingsPane::Monitors, QStringLiteral("10AC-A0C4-1"));
    r.clock.runPending();
    QApplication::processEvents();
    const QString dir = test::buildDir() + QStringLiteral("/screenshots");
    // Also succeeds when the directory exists, so repeated runs are fine.
    ASSERT_TRUE(QDir().mkpath(dir));
    const QPixmap shot = r.window()->grab();
    // A pixmap's size is in device pixels, so this holds at a scale of 1; at a scale of 2 the same
    // window would give 1440 by 1120.
    EXPECT_EQ(shot.size(), QSize(720, 560));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/settings-window.png")));
}
