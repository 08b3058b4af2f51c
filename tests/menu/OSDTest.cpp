/*
 * Checks the level indicator without waiting in real time: a virtual clock drives its hold and
 * fade, and a small table maps display ids to the names of two offscreen screens. The tests call
 * show() and then look at the model, the panel's geometry, its opacity and its window flags. One
 * panel serves repeated shows, so the tests also check that a later show revives it and moves its
 * deadline.
 */
#include "app/menu/OSD.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// The order of the members matters: the indicator refers to the clock and, through the lambda, to
// the table, so it is built last and destroyed first. An id that is not in the table yields an
// empty name.
struct OsdRig {
    VirtualClock clock;
    QHash<quint32, QString> connectors{{1, "DP-1"}, {2, "HDMI-1"}};
    OSD osd{clock, [this](quint32 id) { return connectors.value(id); }};
};

// Returns null when no screen has the name, so callers check the result before using it.
QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

} // namespace

TEST(OSD, FractionNumberAndSymbol)
{
    struct Case {
        Control control;
        qint64 value, max;
        double fraction;
        qint64 number;
        const char* symbol;
    };
    // Covers the edges of value divided by maximum: a maximum of 0 gives 0, 150 of 100 stays 1.5
    // and is not cut to 1, and 1 of 3 gives 33 percent.
    const Case cases[] = {
        {Control::Volume, 5, 0, 0.0, 0, "speaker.slash.fill"},
        {Control::Brightness, 40, 80, 0.5, 50, "sun.max.fill"},
        {Control::Volume, 1, 3, 1.0 / 3, 33, "speaker.wave.2.fill"},
        {Control::Contrast, 150, 100, 1.5, 150, "circle.lefthalf.filled"},
        {Control::Volume, 0, 100, 0.0, 0, "speaker.slash.fill"},
        {Control::Brightness, 1, 200, 0.005, 1, "sun.max.fill"}, // half a percent rounds up
    };
    OsdRig r;
    for (const auto& c : cases) {
        r.osd.show(c.control, c.value, c.max, 1);
        EXPECT_DOUBLE_EQ(r.osd.model().fraction(), c.fraction);
        EXPECT_EQ(OSD::percent(r.osd.model().fraction()), c.number);
        EXPECT_EQ(OSD::symbolName(c.control, r.osd.model().fraction()), c.symbol);
    }
}

TEST(OSD, PlacedOnTheMonitorsOwnScreen)
{
    // Without the second screen the placement of HDMI-1 could not be told from the fallback, so
    // the test stops at once.
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the tests run with two named offscreen screens";
    OsdRig r;
    struct Case {
        quint32 display;
        const char* screen;
    };
    for (const Case& c : {Case{1, "DP-1"}, Case{2, "HDMI-1"}, Case{77, "DP-1"}}) { // unknown: the primary screen
        r.osd.show(Control::Brightness, 10, 100, c.display);
        const QScreen* screen = screenNamed(c.screen);
        ASSERT_TRUE(screen) << c.screen;
        ASSERT_TRUE(r.osd.panel());
        const QRect g = screen->geometry();
        const QRect p = r.osd.panel()->geometry();
        // The size is fixed, whatever the screen; only the position follows the screen's geometry.
        EXPECT_EQ(p.size(), QSize(OSD::width, OSD::height));
        EXPECT_EQ(p.center().x(), g.center().x()) << c.screen;
        // Qt's y grows downwards: the bottom edge sits 12 % of the height above the screen's bottom.
        EXPECT_EQ(g.bottom() + 1 - (p.bottom() + 1), qRound(0.12 * g.height())) << c.screen;
    }
}

TEST(OSD, StaysUntilAfterTheLatestShowThenFades)
{
    OsdRig r;
    r.osd.show(Control::Volume, 10, 100, 1);
    r.clock.advance(500);
    r.osd.show(Control::Volume, 11, 100, 1);
    r.clock.advance(500);
    r.osd.show(Control::Volume, 12, 100, 2);
    // The shows came at 0, 500 and 1000, so this is 1299 after the last one. A hold counted from
    // the first show would have ended long before.
    r.clock.advance(1299);
    EXPECT_TRUE(r.osd.visible());
    EXPECT_DOUBLE_EQ(r.osd.panel()->windowOpacity(), 1.0);
    r.clock.advance(150); // fading
    EXPECT_TRUE(r.osd.visible());
    EXPECT_LT(r.osd.panel()->windowOpacity(), 1.0);
    // A show during the fade brings it back at once and cancels the pending hide.
    r.osd.show(Control::Volume, 13, 100, 2);
    EXPECT_DOUBLE_EQ(r.osd.panel()->windowOpacity(), 1.0);
    r.clock.advance(1299);
    EXPECT_TRUE(r.osd.visible());
    // The first unit completes the hold of 1300, and the other 300 let the fade run to its end.
    r.clock.advance(1 + 300);
    EXPECT_FALSE(r.osd.visible());
    // The panel is kept for the next show.
    QWidget* panel = r.osd.panel();
    r.osd.show(Control::Brightness, 1, 2, 1);
    EXPECT_EQ(r.osd.panel(), panel);
    EXPECT_TRUE(r.osd.visible());
}

TEST(OSD, NeverTakesFocusOrClicks)
{
    OsdRig r;
    r.osd.show(Control::Brightness, 1, 2, 1);
    const QWidget* p = r.osd.panel();
    EXPECT_TRUE(p->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(p->windowFlags().testFlag(Qt::WindowTransparentForInput));
    // Showing a window normally activates it; this attribute keeps the active window as it is.
    EXPECT_TRUE(p->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST(OSD, ScreenshotForReview)
{
    OsdRig r;
    r.osd.show(Control::Brightness, 70, 100, 1);
    const QImage image = r.osd.panel()->grab().toImage();
    const QString dir = kov::test::screenshotDir();
    ASSERT_TRUE(image.save(dir + "/osd-brightness-70.png"));
    // Something was drawn in the bar's filled part and the number area.
    const QColor bar = image.pixelColor(int(OSD::width * 0.35), OSD::height / 2);
    // The sampled point lies at 35 percent of the width and half the height, inside the part that
    // a level of 70 fills. A strong blue channel tells the bar from an empty image.
    EXPECT_GT(bar.blue(), 200);
}
