#include "app/menu/Identify.h"
#include "app/menu/KovantriApp.h"
#include "app/menu/MenuView.h"
#include "app/menu/MonitorCard.h"
#include "app/ui/Glass.h"
#include "fixtures/X11Helpers.h"
#include "menu/SimMenuRig.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::settle;
using kov::test::SimMenuRig;

namespace {

// A widget style of the kind that gives menus translucent rounded corners and a frosted
// see-through background.
class TranslucentMenus final : public QProxyStyle {
public:
    void polish(QWidget* w) override
    {
        QProxyStyle::polish(w);
        if (qobject_cast<QMenu*>(w))
            w->setAttribute(Qt::WA_TranslucentBackground);
    }
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* option, QPainter* p, const QWidget* w) const override
    {
        if (pe != PE_PanelMenu && pe != PE_FrameMenu)
            return QProxyStyle::drawPrimitive(pe, option, p, w);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(255, 255, 255, 70));
        p->drawRoundedRect(QRectF(option->rect), 8, 8);
        p->restore();
    }
};

QImage grabScreen(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

double meanLightness(const QImage& image, const QRect& r)
{
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        for (int x = r.left(); x <= r.right(); x += 2) {
            sum += image.pixelColor(x, y).lightness();
            ++n;
        }
    }
    return n ? sum / n : 0;
}

} // namespace

// Xvfb with openbox has no compositing manager: the tray's panel and the input menu it
// opens are drawn opaque (a translucent popup would come out black), and the panel, which
// has no shadow there, is outlined.
TEST(PanelX11, PanelAndInputMenuWithoutACompositor)
{
    ASSERT_FALSE(Glass::translucencyAvailable()) << "this test wants a desktop without a compositor";
    SimMenuRig rig(2);
    rig.defaults.setBool("onboarding.v1.done", true);
    rig.refreshAll();
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    KovantriApp::makePopup(&view);
    EXPECT_TRUE(view.framed());
    EXPECT_FALSE(view.testAttribute(Qt::WA_TranslucentBackground));
    view.move(60, 40);
    view.show();
    rig.refreshAll();
    settle(view);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));

    MonitorCard* card = view.cards().value(0);
    ASSERT_TRUE(card);
    QPushButton* input = card->inputButton();
    ASSERT_TRUE(input);
    ASSERT_TRUE(input->isVisible());
    QMenu* menu = input->menu();
    ASSERT_TRUE(menu);
    TranslucentMenus style;
    menu->setStyle(&style);
    menu->popup(input->mapToGlobal(QPoint(0, input->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 5000));
    EXPECT_FALSE(menu->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_FALSE(menu->actions().isEmpty());
    QTest::qWait(100); // let the server draw both before the screen is read

    const QRect panel = view.frameGeometry();
    const QRect shown = panel.united(menu->frameGeometry()).adjusted(-8, -8, 8, 8);
    const QImage shot = grabScreen(shown);
    EXPECT_TRUE(shot.save(test::screenshotDir() + "/panel-input-menu-no-compositor-x11.png"));

    // The menu is drawn in the light palette, not as a black box.
    const QRect menuInShot = menu->geometry().translated(-shown.topLeft());
    EXPECT_GT(meanLightness(shot, menuInShot.adjusted(4, 4, -4, -4)), 150);
    menu->hide();
    menu->setStyle(nullptr);
    // The outline runs along the panel's edge, set apart from its inside.
    const QPoint edge = QPoint(panel.left(), panel.center().y()) - shown.topLeft();
    const QColor line = shot.pixelColor(edge);
    const QColor inside = shot.pixelColor(edge + QPoint(3, 0));
    EXPECT_GE(Glass::contrast(line, inside), 2.0) << line.name().toStdString() << " on " << inside.name().toStdString();
}

// Any popup of the app, not only the card's menus, stays opaque where nothing composites.
TEST(PanelX11, EveryPopupStaysOpaque)
{
    ASSERT_FALSE(Glass::translucencyAvailable());
    Glass::keepPopupsOpaqueWithoutCompositor();
    TranslucentMenus style;
    QMenu menu;
    menu.setStyle(&style);
    menu.addAction(QStringLiteral("One"));
    menu.addAction(QStringLiteral("Two"));
    menu.popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
    EXPECT_FALSE(menu.testAttribute(Qt::WA_TranslucentBackground));
    QTest::qWait(100);
    const QImage shot = grabScreen(menu.geometry());
    EXPECT_GT(meanLightness(shot, shot.rect().adjusted(4, 4, -4, -4)), 150);
    menu.hide();
}

// The simulated desktop shows the identify overlay on the screens this computer has, cut
// to its rounded shape (no light corners) when nothing composites.
TEST(PanelX11, IdentifyOverlayOnTheSimulatedDesktop)
{
    // Something dark to see around the badges, unlike the light window colour that square
    // corners would show.
    test::WindowBelow below;
    QPalette dark = below.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x50, 0x30));
    below.setPalette(dark);
    below.setAutoFillBackground(true);
    ASSERT_TRUE(below.showFocused());
    const auto platform = makeSimPlatform();
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store(defaults);
    QList<MonitorControllerPtr> list;
    for (const DisplayInfo& d : platform->displays->online()) {
        Monitor m;
        m.displayID = d.id;
        m.key = QString::number(d.id);
        m.name = platform->displays->desktopName(d);
        list << std::make_shared<MonitorController>(m, store);
    }
    ASSERT_EQ(list.size(), 2);
    IdentifyMonitors overlay(clock, [&] { return list; },
                             [&](quint32 id) { return platform->displays->screenOf(id); });
    overlay.show(4);
    clock.advance(IdentifyMonitors::fadeInMs);
    // Xvfb has one screen: both monitors are shown there, each with its own number.
    ASSERT_EQ(overlay.panels().size(), 2);
    QWidget* top = overlay.panels().last();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top, 5000));
    QTest::qWait(100);

    const QRect badge = top->frameGeometry();
    const QRect area = badge.adjusted(-20, -20, 20, 20);
    const QImage shot = grabScreen(area);
    EXPECT_TRUE(shot.save(test::screenshotDir() + "/identify-sim-x11.png"));
    EXPECT_EQ(static_cast<IdentifyBadge*>(top)->number(), 2);
    // The corner pixel inside the badge's square is the window below, like the pixel just
    // outside it: the square corners are cut away.
    const QPoint corner = badge.topLeft() - area.topLeft() + QPoint(2, 2);
    const QPoint outside = badge.topLeft() - area.topLeft() - QPoint(6, 6);
    EXPECT_EQ(shot.pixelColor(corner), shot.pixelColor(outside));
    const QPoint middle = badge.center() - area.topLeft() + QPoint(0, 120);
    const QColor drawn = shot.pixelColor(middle);
    const QColor fill = static_cast<IdentifyBadge*>(top)->fillColor().toRgb();
    EXPECT_LE(std::abs(drawn.red() - fill.red()) + std::abs(drawn.green() - fill.green()) + std::abs(drawn.blue() - fill.blue()), 6)
        << drawn.name().toStdString() << " is not the badge's " << fill.name().toStdString();

    // The first monitor's badge is drawn too, beside the second rather than under it, as
    // the server shows them.
    QWidget* first = overlay.panels().first();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first, 5000));
    EXPECT_FALSE(first->frameGeometry().intersects(badge));
    const QImage firstShot = grabScreen(first->frameGeometry());
    const QColor firstDrawn = firstShot.pixelColor(firstShot.rect().center() + QPoint(0, 120));
    EXPECT_LE(std::abs(firstDrawn.red() - fill.red()) + std::abs(firstDrawn.green() - fill.green())
                  + std::abs(firstDrawn.blue() - fill.blue()),
              6)
        << firstDrawn.name().toStdString();
}

// The panel opened from a tray at the bottom right stays inside the screen while its rows and
// cards fill in after it shows (and when it grows later), and the card's menu opens inside the
// screen too.
TEST(PanelX11, PanelAndCardMenuStayInsideTheScreen)
{
    SimMenuRig rig(2);
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    KovantriApp::makePopup(&view);
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect trayIcon(avail.right() - 30, avail.bottom() - 23, 22, 22);
    const QSize before = view.sizeHint();
    KovantriApp::openPanelAt(&view, trayIcon);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 5000));
    rig.refreshAll();
    settle(view);
    QTest::qWait(100);
    const auto inside = [&](const QRect& r) { return avail.contains(r); };
    EXPECT_TRUE(inside(view.geometry())) << view.geometry().bottom() << " of " << avail.bottom() << ", hinted " << before.height();
    EXPECT_LE(view.geometry().bottom(), trayIcon.top()); // above the icon, not over it

    view.setMinimumHeight(view.height() + 120); // a banner or a card's status line more
    settle(view);
    EXPECT_TRUE(inside(view.geometry())) << view.geometry().bottom();

    MonitorCard* card = view.cards().value(0);
    ASSERT_TRUE(card);
    auto* more = card->findChild<QToolButton*>(QStringLiteral("cardMenu"));
    ASSERT_TRUE(more && more->menu());
    QRect menuAt;
    QTimer::singleShot(0, more->menu(), [&] {
        (void)QTest::qWaitForWindowExposed(more->menu(), 5000); // where it is, exposed or not, is checked below
        menuAt = more->menu()->geometry();
        more->menu()->hide();
    });
    more->showMenu();
    EXPECT_FALSE(menuAt.isEmpty());
    EXPECT_TRUE(inside(menuAt)) << menuAt.right() << " of " << avail.right();
    view.hide();
}
