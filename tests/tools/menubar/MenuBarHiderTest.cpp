#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/MenuBarItems.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/StatusItems.h"
#include "platform/sim/SimStatusItems.h"

#include <gtest/gtest.h>

using namespace kov;

namespace {

StatusApplication barProgram(qint32 pid, const QString& id, const QString& name, int elements)
{
    StatusApplication app;
    app.pid = pid;
    app.bundleId = id;
    app.localizedName = name;
    for (int i = 0; i < elements; ++i)
        app.elements << StatusElement{};
    return app;
}

// A bar with other programs' items right of where the hider's items will go.
struct HiderRig {
    VirtualClock time;
    MemoryDefaults defaults;
    SimStatusItems bar;
    std::unique_ptr<MenuBarHider> hider;

    // widths: the other items, left to right.
    explicit HiderRig(const QList<double>& widths = {24, 26, 30})
    {
        for (qsizetype i = widths.size(); i-- > 0;)
            bar.addApplication(barProgram(qint32(100 + i), QStringLiteral("org.example.app%1").arg(i),
                                       QStringLiteral("App %1").arg(i), 1),
                               {widths[i]});
        hider = std::make_unique<MenuBarHider>(bar, defaults, time);
    }
    SimStatusItem* arrow() const { return bar.ownItem(QStringLiteral("kova.hider.arrow")); }
    SimStatusItem* separator() const { return bar.ownItem(QStringLiteral("kova.hider.separator")); }
    QRectF frame(const QString& name) const { return bar.frameOf(name).value_or(QRectF()); }
    MenuBarIcon icon(const QString& id) const
    {
        for (const MenuBarIcon& i : MenuBarItems::list(bar)) {
            if (i.id == id)
                return i;
        }
        return {};
    }
    // Runs a task to its end in virtual time.
    void run(QCoro::Task<> task)
    {
        time.advance(2000);
        EXPECT_TRUE(task.isReady());
    }
    bool arrowPointsRight() const { return arrow()->look().image == MenuBarHider::chevron(true); }
};

} // namespace

TEST(MenuBarHider, SettingsAreReadAndWritten)
{
    HiderRig rig;
    EXPECT_FALSE(rig.hider->enabled());
    EXPECT_EQ(rig.hider->autoCollapse(), 15.0);
    EXPECT_TRUE(rig.hider->collapsed());
    rig.hider->setAutoCollapse(30);
    EXPECT_EQ(rig.defaults.number("hider.autoCollapse"), 30.0);
    rig.defaults.setBool("hider.enabled", true);
    MenuBarHider again(rig.bar, rig.defaults, rig.time);
    EXPECT_TRUE(again.enabled());
    EXPECT_EQ(again.autoCollapse(), 30.0);
    EXPECT_TRUE(rig.bar.ownItems().isEmpty()) << "construction makes no item";
}

// The separator stands just left of the arrow on first use; a fresh install shows every
// item and tries to collapse half a second later.
TEST(MenuBarHider, InstallsOnceExpandsThenCollapses)
{
    HiderRig rig;
    rig.hider->setEnabled(true);
    rig.hider->setEnabled(true);
    EXPECT_EQ(rig.defaults.boolean("hider.enabled"), true);
    ASSERT_EQ(rig.bar.ownItems().size(), 2);
    EXPECT_EQ(rig.bar.order().mid(0, 2), (QStringList{"kova.hider.separator", "kova.hider.arrow"}));
    EXPECT_EQ(rig.arrow()->look().toolTip, "Show / hide menu bar icons");
    EXPECT_FALSE(rig.hider->collapsed());
    EXPECT_FALSE(rig.arrowPointsRight());
    EXPECT_EQ(rig.separator()->length(), MenuBarHider::separatorLength);

    rig.time.advance(499);
    EXPECT_FALSE(rig.hider->collapsed());
    rig.time.advance(1);
    EXPECT_TRUE(rig.hider->collapsed());
    EXPECT_TRUE(rig.arrowPointsRight());
    EXPECT_GT(rig.separator()->length(), MenuBarHider::separatorLength);

    rig.hider->setEnabled(false);
    EXPECT_TRUE(rig.bar.ownItems().isEmpty());
    EXPECT_EQ(rig.defaults.boolean("hider.enabled"), false);
    // The observers went with the items: a change of the frontmost program changes nothing.
    rig.bar.setAppMenusEnd(100);
    EXPECT_TRUE(rig.bar.ownItems().isEmpty());
}

// The collapsed separator ends the bar's gap right of the application menus, and never gets
// shorter than its resting length.
TEST(MenuBarHider, CollapsedSeparatorReachesTheApplicationMenus)
{
    // The other items fill what is right of the separator, less the arrow's width.
    struct Case {
        double othersWidth;
        bool trusted;
        double expectedLength;
        double expectedLeft;
    };
    const Case cases[] = {
        {1440 - 1200 - 28, true, 750, 450},  // the separator well right of the menus
        {1440 - 455 - 28, true, 8, 447},     // so near the menus it keeps its resting length
        {1440 - 1200 - 28, false, 718, 482}, // no trust: the menus taken to end three tenths across
    };
    for (const Case& c : cases) {
        HiderRig rig({c.othersWidth});
        rig.bar.setTrusted(c.trusted);
        rig.hider->setEnabled(true);
        rig.time.advance(500);
        ASSERT_TRUE(rig.hider->collapsed());
        EXPECT_EQ(rig.separator()->length(), c.expectedLength) << c.othersWidth << " trusted " << c.trusted;
        EXPECT_EQ(rig.frame("kova.hider.separator").left(), c.expectedLeft);
        // A wider menu of another program moves the edge with it.
        if (c.trusted && c.expectedLength > 8) {
            rig.bar.setAppMenusEnd(500);
            EXPECT_EQ(rig.separator()->length(), 650);
        }
    }
}

TEST(MenuBarHider, ArrowTogglesAndTheBarCollapsesAgainAfterTheDelay)
{
    HiderRig rig;
    rig.hider->setEnabled(true);
    rig.time.advance(500);
    ASSERT_TRUE(rig.hider->collapsed());

    rig.arrow()->click();
    EXPECT_FALSE(rig.hider->collapsed());
    ASSERT_TRUE(rig.hider->collapseWork());
    EXPECT_TRUE(rig.hider->collapseWork()->isActive());
    rig.time.advance(14999);
    EXPECT_FALSE(rig.hider->collapsed());
    rig.time.advance(1);
    EXPECT_TRUE(rig.hider->collapsed());

    // A click while expanded collapses and cancels the pending collapse.
    rig.arrow()->click();
    rig.arrow()->click();
    EXPECT_TRUE(rig.hider->collapsed());
    EXPECT_FALSE(rig.hider->collapseWork()->isActive());

    // Never: an expansion stays until the next click.
    rig.hider->setAutoCollapse(0);
    rig.arrow()->click();
    EXPECT_FALSE(rig.hider->collapsed());
    rig.time.advance(3600 * 1000);
    EXPECT_FALSE(rig.hider->collapsed());
    EXPECT_EQ(rig.time.pendingCount(), 0);
}

// A separator dragged right of the arrow would hide the arrow: the collapse is refused and,
// with a delay, tried again after it.
TEST(MenuBarHider, SeparatorRightOfTheArrowRefusesToCollapse)
{
    for (double delay : {15.0, 0.0}) {
        HiderRig rig;
        rig.hider->setAutoCollapse(delay);
        rig.hider->setEnabled(true);
        rig.time.advance(500);
        // The user Command-drags the separator past the arrow.
        const QRectF arrow = rig.frame("kova.hider.arrow");
        rig.run(MenuBarItems::drag(rig.bar, rig.time, rig.frame("kova.hider.separator"),
                                   QPointF(arrow.right() + 3, 12)));
        ASSERT_EQ(rig.bar.order().mid(0, 2), (QStringList{"kova.hider.arrow", "kova.hider.separator"}));
        rig.hider->setCollapsed(true, true);
        EXPECT_FALSE(rig.hider->collapsed());
        EXPECT_FALSE(rig.arrowPointsRight());
        EXPECT_EQ(rig.separator()->length(), MenuBarHider::separatorLength);
        if (delay > 0) {
            ASSERT_TRUE(rig.hider->collapseWork());
            EXPECT_TRUE(rig.hider->collapseWork()->isActive());
            rig.time.advance(15000);
            EXPECT_FALSE(rig.hider->collapsed());
            EXPECT_TRUE(rig.hider->collapseWork()->isActive()) << "another attempt every 15 s";
        } else {
            EXPECT_EQ(rig.time.pendingCount(), 0);
        }
    }
}

// Hiding an item moves it across the separator with a Command-drag; collapsing then takes
// it out of the bar; showing brings it back right of the arrow.
TEST(MenuBarHider, MovesAnItemAcrossTheSeparator)
{
    HiderRig rig;
    rig.hider->setEnabled(true);
    rig.time.advance(500);
    rig.hider->setCollapsed(false, false);
    const MenuBarIcon app1 = rig.icon("org.example.app1#0");
    ASSERT_FALSE(app1.id.isEmpty());
    const QRectF sep = rig.frame("kova.hider.separator");

    rig.bar.clearPostedEvents();
    rig.run(rig.hider->move(app1, true));
    // Dropped just left of the separator, at the item's own height.
    const auto& events = rig.bar.postedEvents();
    ASSERT_FALSE(events.isEmpty());
    const PointerEvent up = *std::find_if(events.begin(), events.end(),
                                          [](const PointerEvent& e) { return e.type == PointerEvent::Type::ButtonUp; });
    EXPECT_EQ(up.at, QPointF(sep.left() - 3, app1.frame.center().y()));
    EXPECT_EQ(rig.bar.order(), (QStringList{"org.example.app1#0", "kova.hider.separator", "kova.hider.arrow",
                                            "org.example.app0#0", "org.example.app2#0"}));

    rig.hider->setCollapsed(true, true);
    EXPECT_FALSE(rig.bar.isShown("org.example.app1#0"));
    EXPECT_TRUE(rig.bar.isShown("org.example.app0#0"));
    EXPECT_TRUE(rig.bar.isShown("org.example.app2#0"));
    EXPECT_TRUE(rig.bar.isShown("kova.hider.arrow"));

    // Which items are hidden, read the way the settings read it.
    const auto separator = rig.hider->globalFrame(rig.hider->separator());
    ASSERT_TRUE(separator);
    QStringList hidden;
    for (const MenuBarIcon& i : MenuBarItems::list(rig.bar)) {
        if (i.frame.center().x() < separator->left())
            hidden << i.id;
    }
    EXPECT_EQ(hidden, QStringList{"org.example.app1#0"});

    rig.hider->setCollapsed(false, false);
    rig.run(rig.hider->move(rig.icon("org.example.app1#0"), false));
    EXPECT_EQ(rig.bar.order(), (QStringList{"kova.hider.separator", "kova.hider.arrow", "org.example.app1#0",
                                            "org.example.app0#0", "org.example.app2#0"}));
    rig.hider->setCollapsed(true, true);
    EXPECT_TRUE(rig.bar.isShown("org.example.app1#0"));

    // Without its items the hider moves nothing.
    rig.hider->setEnabled(false);
    rig.bar.clearPostedEvents();
    rig.run(rig.hider->move(rig.icon("org.example.app1#0"), true));
    EXPECT_TRUE(rig.bar.postedEvents().isEmpty());
}

// The Command-drag in twelve equal steps, and the pointer put back where it was.
TEST(MenuBarItems, DragPostsACommandDragAndPutsThePointerBack)
{
    VirtualClock time;
    SimStatusItems bar;
    bar.warpPointer(QPointF(700, 300));
    auto task = MenuBarItems::drag(bar, time, QRectF(90, 2, 20, 20), QPointF(40, 12));
    time.advance(719);
    EXPECT_FALSE(task.isReady());
    time.advance(1);
    EXPECT_TRUE(task.isReady());
    using T = PointerEvent::Type;
    QList<double> xs;
    QList<T> kinds;
    for (const PointerEvent& e : bar.postedEvents()) {
        kinds << e.type;
        if (e.type == T::Dragged) {
            xs << e.at.x();
            EXPECT_EQ(e.at.y(), 12);
            EXPECT_TRUE(e.command);
        }
    }
    EXPECT_EQ(xs, (QList<double>{95, 90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40}));
    EXPECT_EQ(kinds.first(), T::CommandDown);
    EXPECT_EQ(kinds.mid(1, 2), (QList<T>{T::Moved, T::ButtonDown}));
    EXPECT_EQ(kinds.mid(kinds.size() - 2), (QList<T>{T::ButtonUp, T::CommandUp}));
    EXPECT_EQ(bar.pointerPosition(), QPointF(700, 300));
}

namespace {

StatusElement elementAt(double x, double y, double w, const QString& description = {}, const QString& title = {})
{
    return StatusElement{QPointF(x, y), QSizeF(w, 22), description, title};
}

} // namespace

// What the reader keeps, how it names and labels items, and its order.
TEST(MenuBarItems, ReaderFiltersLabelsAndSorts)
{
    StatusApplication a;
    a.pid = 10;
    a.bundleId = "org.example.a";
    a.localizedName = "Alpha";
    a.elements = {elementAt(300, 0, 0), elementAt(200, 39.5, 20, "Alpha", "Sync"), elementAt(100, 40, 20), elementAt(250, 0, 20, "Battery", "x"),
                  elementAt(260, 0, 20, "Alpha", "Alpha"), StatusElement{std::nullopt, QSizeF(5, 5), {}, {}}};
    StatusApplication nameless;
    nameless.pid = 11;
    nameless.elements = {elementAt(250, 0, 10)};
    StatusApplication own = a;
    own.pid = 1;
    StatusApplication controlCenter = a;
    controlCenter.pid = 12;
    controlCenter.bundleId = MenuBarItems::controlCenterId;

    const QList<MenuBarIcon> icons = MenuBarItems::fromApplications({a, nameless, own, controlCenter}, 1, true);
    QStringList ids, labels;
    for (const MenuBarIcon& i : icons) {
        ids << i.id;
        labels << i.label;
    }
    // An item keeps its index among its program's items though an earlier one was dropped;
    // equal left edges keep reading order.
    EXPECT_EQ(ids, (QStringList{"org.example.a#1", "org.example.a#3", "?#0", "org.example.a#4"}));
    EXPECT_EQ(labels, (QStringList{"Sync", "Battery", "", ""}));
    EXPECT_EQ(icons[2].appName, "?");
    EXPECT_EQ(icons[0].frame, QRectF(200, 39.5, 20, 22));

    // A bar that tells no positions: every item, in the desktop's order, without a frame.
    const QList<MenuBarIcon> tray = MenuBarItems::fromApplications({a, nameless}, 1, false);
    ASSERT_EQ(tray.size(), 7);
    EXPECT_EQ(tray[0].id, "org.example.a#0");
    EXPECT_TRUE(tray[0].frame.isNull());
}

TEST(MenuBarItems, NothingIsReadWithoutPermission)
{
    SimStatusItems bar;
    bar.addApplication(barProgram(5, "org.example.one", "One", 2), {20, 20});
    EXPECT_EQ(MenuBarItems::list(bar).size(), 2);
    bar.setTrusted(false);
    EXPECT_TRUE(MenuBarItems::list(bar).isEmpty());
}
