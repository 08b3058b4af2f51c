#include "app/diagnostics/MonitorTestWindow.h"

#include "app/core/Localization.h"
#include "app/menu/MenuActions.h"
#include "app/menu/MenuView.h"
#include "app/menu/MonitorCard.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"
#include "monitors/BackendFakes.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

// A discovery that finds one LG set.
class OneTvDiscovery final : public NetworkDiscoveryService {
public:
    QCoro::Task<QList<NetworkDevice>> discover(double) override
    {
        co_return QList<NetworkDevice>(devices);
    }
    QList<NetworkDevice> devices;
};

// The cable through the simulated desktop; the television a fake whose writes take virtual
// time, so a step can be seen waiting.
class SlowTvFactory final : public BackendFactory {
public:
    explicit SlowTvFactory(Clock& c) : clock(c) {}
    MonitorBackendPtr makeDDC(const Monitor& m, bool lg) override { return BackendFactory::standard()->makeDDC(m, lg); }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkKind)
            return nullptr;
        last = std::make_shared<FakeBackend>(*s.networkKind);
        last->clock = &clock;
        last->writeMs = 500;
        last->failPair = declinePairing;
        return last;
    }
    QCoro::Task<bool> probe(const Monitor& m) override
    {
        const bool answers = co_await BackendFactory::standard()->probe(m);
        co_return answers;
    }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }
    Clock& clock;
    std::shared_ptr<FakeBackend> last;
    bool declinePairing = false;
};

struct WindowRig {
    std::shared_ptr<OneTvDiscovery> discovery = std::make_shared<OneTvDiscovery>();
    SimMenuRig sim{2, discovery};
    std::shared_ptr<SlowTvFactory> factory = std::make_shared<SlowTvFactory>(sim.clock);

    ~WindowRig() { MonitorTestWindow::closeAll(); }

    MonitorControllerPtr controller(int i = 0) const { return sim.manager->controllers().value(i); }
    QWidget* open(int i = 0) { return MonitorTestWindow::show(controller(i), *sim.manager, factory); }
    qint64 brightness(int i = 0) const
    {
        return sim.services->monitor(controller(i)->monitor().displayID)
            ->value(SimMccsMonitor::brightnessCode)
            .value_or(SimMccsMonitor::Value{})
            .current;
    }
};

MonitorTestView* viewOf(QWidget* w) { return qobject_cast<MonitorTestView*>(w); }

// A shown widget of that name in the window (a replaced one is hidden until it goes).
template <typename T = QWidget>
T* part(QWidget* window, const QString& name)
{
    if (!window)
        return nullptr;
    for (T* w : window->findChildren<T*>(name)) {
        if (w->isVisibleTo(window))
            return w;
    }
    return nullptr;
}

bool click(QWidget* window, const char* name)
{
    auto* b = part<QPushButton>(window, QLatin1String(name));
    if (!b || !b->isEnabled())
        return false;
    b->click();
    return true;
}

bool waitForQuestion(QWidget* window)
{
    return QTest::qWaitFor([&] { return part(window, QStringLiteral("questionCard")) != nullptr; }, 10000);
}

// Lets virtual time pass, a slow step at a time, until the next question is up.
bool advanceToQuestion(VirtualClock& clock, QWidget* window)
{
    return QTest::qWaitFor([&] {
        clock.advance(500);
        return part(window, QStringLiteral("questionCard")) != nullptr;
    }, 10000);
}

void shoot(QWidget* window, const QString& name)
{
    settle(*window);
    EXPECT_TRUE(window->grab().save(screenshotDir() + QStringLiteral("/monitor-test-%1.png").arg(name)));
}

} // namespace

// One window per monitor, brought forward when asked again; titled after the monitor.
TEST(MonitorTestWindowShow, OneWindowPerMonitor)
{
    WindowRig rig;
    QWidget* first = rig.open(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(rig.open(0), first);
    QWidget* second = rig.open(1);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(MonitorTestWindow::windows().size(), 2);
    EXPECT_EQ(first->windowTitle(), "Monitor test – " + rig.controller(0)->displayName());
    EXPECT_EQ(second->windowTitle(), "Monitor test – " + rig.controller(1)->displayName());
    EXPECT_EQ(first->width(), MonitorTestView::width);
    // Renaming the monitor renames its window.
    rig.controller(1)->updateSettings([](MonitorSettings& s) { s.customName = QStringLiteral("Desk"); });
    EXPECT_EQ(second->windowTitle(), "Monitor test – Desk");
}

// Every way out of a running test puts the probed value back: closing the window, the
// monitor going away, and the program ending. The next opening starts afresh.
TEST(MonitorTestWindowShow, EveryWayOutRestoresTheValue)
{
    enum class Exit { CloseWindow, MonitorGone, Quit };
    for (Exit exit : {Exit::CloseWindow, Exit::MonitorGone, Exit::Quit}) {
        SCOPED_TRACE(int(exit));
        WindowRig rig;
        QWidget* window = rig.open(0);
        const MonitorTestModelPtr model = viewOf(window)->model();
        ASSERT_TRUE(click(window, "startTest"));
        ASSERT_TRUE(waitForQuestion(window));
        EXPECT_EQ(rig.brightness(), 90); // the probe's level is on the monitor now
        QPointer<QWidget> watch(window);
        const QString key = rig.controller(0)->key();
        const auto cable = rig.sim.services->monitor(rig.controller(0)->monitor().displayID);
        switch (exit) {
        case Exit::CloseWindow: window->close(); break;
        case Exit::MonitorGone: {
            auto displays = rig.sim.displays.online();
            displays.removeFirst();
            rig.sim.displays.setDisplays(displays);
            rig.sim.manager->reloadMonitors();
            break;
        }
        case Exit::Quit: MonitorTestWindow::closeAll(); break;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->runActive() && !model->changedValuePending(); }, 10000));
        EXPECT_EQ(cable->value(SimMccsMonitor::brightnessCode)->current, 50);
        EXPECT_EQ(model->results().value("ddc").brightness, false);
        EXPECT_FALSE(MonitorTestWindow::window(key));
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000)); // the window is gone
        if (exit == Exit::CloseWindow) {
            QWidget* again = rig.open(0);
            EXPECT_NE(viewOf(again)->model(), model);
            EXPECT_EQ(viewOf(again)->model()->phase(), MonitorTestModel::Phase::Intro);
        }
    }
}

// The window in each of its states, in a light and a dark palette, with a long monitor name
// and a television that pairs slowly; a screenshot of each.
TEST(MonitorTestWindowLook, EveryStateLightAndDark)
{
    for (const auto& [palette, mode] :
         {std::pair{QApplication::style()->standardPalette(), "light"}, std::pair{kov::test::breezeDarkPalette(), "dark"}}) {
        SCOPED_TRACE(mode);
        kov::test::PaletteScope scope(palette);
        WindowRig rig;
        rig.controller(0)->updateSettings([](MonitorSettings& s) {
            s.customName = QStringLiteral("Studio display on the left of the desk, by the window (DELL U2720Q)");
        });
        rig.discovery->devices = {NetworkDevice{QStringLiteral("192.168.178.42"), ControlKind::Webos,
                                                QStringLiteral("[LG] webOS TV OLED55C14LB with a very long name"),
                                                QStringLiteral("OLED55C14LB")}};
        QWidget* window = rig.open(0);
        ASSERT_TRUE(part(window, "method.ddc"));
        ASSERT_FALSE(part(window, "method.webos@192.168.178.42"));
        // The search adds the set to the list.
        ASSERT_TRUE(click(window, "searchNetwork"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return part(window, "method.webos@192.168.178.42") != nullptr; }, 5000));
        shoot(window, QStringLiteral("intro-%1").arg(mode));

        ASSERT_TRUE(click(window, "startTest"));
        ASSERT_TRUE(waitForQuestion(window));
        EXPECT_TRUE(part<QProgressBar>(window, "testBusy")); // the method being tried
        shoot(window, QStringLiteral("question-%1").arg(mode));
        ASSERT_TRUE(click(window, "answerYes"));
        ASSERT_TRUE(waitForQuestion(window));
        ASSERT_TRUE(click(window, "answerNo"));
        // The set's change takes time: the window shows what it waits for.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto* info = part<QLabel>(window, "testInfo");
            return info && info->text() == "Changing brightness to 90…";
        }, 5000));
        const auto* result = part<QLabel>(window, "methodResult");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->text(), "Brightness ✓   Volume ✗");
        shoot(window, QStringLiteral("waiting-%1").arg(mode));
        ASSERT_TRUE(advanceToQuestion(rig.sim.clock, window));
        ASSERT_TRUE(click(window, "answerYes"));
        ASSERT_TRUE(advanceToQuestion(rig.sim.clock, window));
        ASSERT_TRUE(click(window, "answerYes"));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            rig.sim.clock.advance(500);
            return part(window, "saveMethod") != nullptr;
        }, 5000));
        // Both worked; the set scored higher, and the picker offers both.
        auto* use = part<QComboBox>(window, "useMethod");
        ASSERT_TRUE(use);
        EXPECT_EQ(use->count(), 2);
        EXPECT_EQ(use->currentData().toString(), "webos@192.168.178.42");
        shoot(window, QStringLiteral("done-%1").arg(mode));
        // Choosing the cable changes what is saved.
        use->setCurrentIndex(use->findData(QStringLiteral("ddc")));
        emit use->activated(use->currentIndex());
        ASSERT_TRUE(click(window, "saveMethod"));
        ASSERT_TRUE(part(window, "savedText"));
        EXPECT_EQ(rig.controller(0)->settings().control, ControlKind::Ddc);
        EXPECT_FALSE(rig.controller(0)->settings().networkHost);
        shoot(window, QStringLiteral("saved-%1").arg(mode));
        window->close();

        // A monitor with nothing to try, and a run where nothing worked.
        rig.sim.manager->controllers().value(1)->updateSettings([](MonitorSettings& s) {
            s.networkHost = QStringLiteral("10.1.1.1");
            s.networkKind = ControlKind::Samsung;
        });
        rig.factory->declinePairing = true;
        QWidget* other = rig.open(1);
        ASSERT_TRUE(click(other, "startTest"));
        ASSERT_TRUE(waitForQuestion(other));
        ASSERT_TRUE(click(other, "answerNo"));
        ASSERT_TRUE(waitForQuestion(other));
        ASSERT_TRUE(click(other, "answerNo"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return part(other, "noMethodWorked") != nullptr; }, 5000));
        EXPECT_TRUE(part(other, "testAgain"));
        EXPECT_FALSE(part(other, "saveMethod"));
        EXPECT_TRUE(part(other, "methodFailed"));
        shoot(other, QStringLiteral("nothing-worked-%1").arg(mode));
        other->close();
    }
}

// Without a cable or a known television there is nothing to start, and the hint says why.
TEST(MonitorTestWindowLook, NothingToTest)
{
    WindowRig rig;
    Monitor bare;
    bare.key = QStringLiteral("bare");
    bare.name = QStringLiteral("Projector");
    auto controller = std::make_shared<MonitorController>(bare, rig.sim.store, rig.factory);
    QWidget* window = MonitorTestWindow::show(controller, *rig.sim.manager, rig.factory);
    auto* start = part<QPushButton>(window, "startTest");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(part(window, "nothingToTest"));
    shoot(window, QStringLiteral("empty"));
}

// From the monitor card's menu to the stored method, on the simulated desktop: the card's
// "Monitor test…" opens this monitor's test, the user answers, and the method that worked
// is in "monitors.v1".
TEST(MonitorTestEndToEnd, CardMenuOpensTheTestAndTheMethodIsSaved)
{
    WindowRig rig;
    rig.sim.refreshAll();
    auto actions = std::make_shared<MenuActions>();
    // What the application's assembly connects.
    QObject::connect(actions.get(), &MenuActions::monitorTestRequested, [&](MonitorController* c) {
        MonitorTestWindow::show(c->shared_from_this(), *rig.sim.manager, rig.factory);
    });
    MenuView view(*rig.sim.manager, rig.sim.defaults, rig.sim.permissions, actions);
    ASSERT_EQ(view.cards().size(), 2);
    auto* more = view.cards().value(1)->findChild<QToolButton*>("cardMenu");
    ASSERT_TRUE(more && more->menu());
    QAction* test = nullptr;
    for (QAction* a : more->menu()->actions()) {
        if (a->text() == L10n::text("Monitor test…"))
            test = a;
    }
    ASSERT_TRUE(test);
    test->trigger();
    const QString key = rig.controller(1)->key();
    QWidget* window = MonitorTestWindow::window(key);
    ASSERT_TRUE(window);
    ASSERT_TRUE(click(window, "startTest"));
    ASSERT_TRUE(waitForQuestion(window));
    ASSERT_TRUE(click(window, "answerYes"));
    ASSERT_TRUE(waitForQuestion(window));
    ASSERT_TRUE(click(window, "answerYes"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return part(window, "saveMethod") != nullptr; }, 5000));
    ASSERT_TRUE(click(window, "saveMethod"));
    const QString document = rig.sim.defaults.value("monitors.v1").toString();
    const QJsonObject stored = QJsonDocument::fromJson(document.toUtf8()).object().value(key).toObject();
    EXPECT_EQ(stored.value("control").toString(), "ddc");
    // The monitor was read again through the saved method.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.controller(1)->activeKind() == ControlKind::Ddc; }, 5000));
}
