/*
 * Tests the overlay that shows a numbered badge on each monitor's screen, and the glass-style
 * widgets, using simulated time. The overlay tests fill a list of monitors, call show with a
 * duration in seconds, then advance a virtual clock by hand, so fades and closing fall on exact
 * milliseconds. The position checks depend on Qt screens named DP-1 and HDMI-1. The widget tests
 * check colours, margins and layout, and the last one also saves pictures.
 */
#include "app/ui/Glass.h"
#include "app/menu/Identify.h"
#include "app/monitors/model/SettingsStore.h"
#include "fixtures/Fixtures.h"
#include "fixtures/Screenshots.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// The overlay reads the list and the connectors through callbacks, so monitors added after
// construction are still seen by show. The callbacks capture this, so a rig must stay where it was
// built. Declaration order matters too: the store needs the defaults, and the overlay is declared
// last so that it is destroyed before the data it reads.
struct IdentifyRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    QList<MonitorControllerPtr> list;
    QHash<quint32, QString> connectors;
    IdentifyMonitors overlay{clock, [this] { return list; }, [this](quint32 id) { return connectors.value(id); }};

    // A null connector leaves no entry in the hash, so the lookup gives an empty string and the
    // monitor counts as having no screen.
    MonitorControllerPtr add(quint32 displayID, const QString& name, const char* connector)
    {
        Monitor m;
        m.displayID = displayID;
        m.key = QString::number(displayID);
        m.name = name;
        auto c = std::make_shared<MonitorController>(m, store);
        list.append(c);
        if (connector)
            connectors[displayID] = connector;
        return c;
    }

    // The cast is unchecked and relies on every panel being an IdentifyBadge.
    QList<int> shownNumbers() const
    {
        QList<int> out;
        for (auto* p : overlay.panels())
            out << static_cast<IdentifyBadge*>(p)->number();
        return out;
    }
};

} // namespace

TEST(IdentifyMonitors, MonitorWithoutScreenKeepsOthersNumbers)
{
    IdentifyRig r;
    r.add(10, "Left", "DP-1");
    // Takes place 2 in the list but gets no badge, so the badges shown read 1 and 3. Numbers
    // follow list position, not the count of visible badges.
    r.add(11, "Unplugged", nullptr);
    r.add(12, "Right", "HDMI-1");
    r.overlay.show(4);
    EXPECT_EQ(r.shownNumbers(), (QList<int>{1, 3}));
    const auto panels = r.overlay.panels();
    // Centred on each monitor's own screen.
    for (int i = 0; i < 2; ++i) {
        const QString screen = i == 0 ? "DP-1" : "HDMI-1";
        QRect g;
        for (QScreen* s : QGuiApplication::screens())
            if (s->name() == screen)
                g = s->geometry();
        EXPECT_EQ(panels[i]->geometry().size(), QSize(320, 300));
        // One pixel of slack, because QRect::center() rounds when a side is even.
        EXPECT_LE((panels[i]->geometry().center() - g.center()).manhattanLength(), 1) << screen.toStdString();
    }
    // The monitor without a badge still has its number, while one that was never put in the list
    // has none.
    EXPECT_EQ(r.overlay.numberOf(*r.list[1]), 2);
    auto gone = std::make_shared<MonitorController>(Monitor{}, r.store);
    EXPECT_FALSE(r.overlay.numberOf(*gone));
}

// Two monitors shown on one screen (simulated monitors, a mirror) get a badge each, apart
// and both on that screen; the numbers stay in list order.
TEST(IdentifyMonitors, MonitorsSharingAScreenGetBadgesApart)
{
    IdentifyRig r;
    r.add(10, "Left", "DP-1");
    r.add(11, "Right", "DP-1");
    r.overlay.show(4);
    EXPECT_EQ(r.shownNumbers(), (QList<int>{1, 2}));
    const auto panels = r.overlay.panels();
    ASSERT_EQ(panels.size(), 2);
    QRect screen;
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == "DP-1")
            screen = s->geometry();
    ASSERT_FALSE(screen.isNull());
    EXPECT_FALSE(panels[0]->geometry().intersects(panels[1]->geometry()));
    EXPECT_LT(panels[0]->x(), panels[1]->x());
    for (QWidget* p : panels)
        EXPECT_TRUE(screen.contains(p->geometry())) << p->x() << "," << p->y();
}

// Where the badges of one screen go: one centred as before, several in a centred row,
// rows when a row is full; never overlapping, never off the screen when they fit.
TEST(IdentifyMonitors, PlacesOfBadgesOnOneScreen)
{
    struct Case {
        QRect screen;
        int count;
        int rows;
    };
    // The fourth case forces a second row: four badges of 320 fill 1280 exactly, leaving no gap
    // between them. The screens starting at 1920 and -1280 check that places are in desktop
    // coordinates, not relative to the screen.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), 1, 1},
        {QRect(0, 0, 1920, 1080), 2, 1},
        {QRect(1920, 0, 1280, 1024), 3, 1},
        {QRect(0, 0, 1280, 1024), 4, 2},
        {QRect(-1280, 200, 1280, 720), 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.screen.width()) + "x"
                     + std::to_string(c.screen.height()));
        const QList<QPoint> places = IdentifyMonitors::placesOn(c.screen, c.count);
        ASSERT_EQ(places.size(), c.count);
        // Badges in one row share a top edge, so the number of distinct tops is the number of
        // rows.
        QSet<int> tops;
        QRect all;
        for (int i = 0; i < c.count; ++i) {
            const QRect r(places[i], QSize(IdentifyMonitors::width, IdentifyMonitors::height));
            EXPECT_TRUE(c.screen.contains(r)) << i;
            for (int j = 0; j < i; ++j)
                EXPECT_FALSE(r.intersects(QRect(places[j], r.size()))) << i << " and " << j;
            tops.insert(r.top());
            all |= r;
        }
        EXPECT_EQ(tops.size(), c.rows);
        // The group is centred on the screen.
        EXPECT_LE(std::abs(all.center().x() - c.screen.center().x()), 1 + IdentifyMonitors::width / 2);
        EXPECT_LE(std::abs(all.center().y() - c.screen.center().y()), 1);
    }
    // With a 320 by 300 badge, (1920 - 320) / 2 = 800 and (1080 - 300) / 2 = 390.
    const QList<QPoint> one = IdentifyMonitors::placesOn(QRect(0, 0, 1920, 1080), 1);
    EXPECT_EQ(one.first(), QPoint(800, 390)) << "a lone badge stays where it always was";
}

// Timeline from show(4): fully opaque at 200 ms, hiding starts at 4000, panels gone at 4400. The
// steps below stop at 200, 3999, 4399 and 4400, so they pin both sides of the closing moment.
TEST(IdentifyMonitors, FadesInStaysForDurationThenFadesOut)
{
    IdentifyRig r;
    r.add(10, "Left", "DP-1");
    r.overlay.show(4);
    QWidget* panel = r.overlay.panels().value(0);
    ASSERT_TRUE(panel);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 0.0);
    r.clock.advance(200);
    EXPECT_DOUBLE_EQ(panel->windowOpacity(), 1.0);
    r.clock.advance(3800 - 1);
    EXPECT_EQ(r.overlay.panels().size(), 1);
    r.clock.advance(1 + 399);
    EXPECT_EQ(r.overlay.panels().size(), 1); // still fading
    r.clock.advance(1);
    EXPECT_TRUE(r.overlay.panels().isEmpty());
}

TEST(IdentifyMonitors, SecondShowReplacesTheFirst)
{
    IdentifyRig r;
    r.add(10, "Left", "DP-1");
    r.add(12, "Right", "HDMI-1");
    r.overlay.show(4);
    const auto first = r.overlay.panels();
    r.clock.advance(1000);
    // Shown again at 1000 ms, so this round hides at 5000 and is gone at 5400. The checks below
    // run at 4999, well past the first round's hide, and at 5400.
    r.overlay.show(4);
    const auto second = r.overlay.panels();
    ASSERT_EQ(second.size(), 2);
    for (auto* p : first)
        EXPECT_FALSE(second.contains(p));
    r.clock.advance(3999); // the first hide (at 4 s) was cancelled
    EXPECT_EQ(r.overlay.panels(), second);
    r.clock.advance(1 + 400);
    EXPECT_TRUE(r.overlay.panels().isEmpty());
}

TEST(IdentifyMonitors, ShowDuringFadeOutIsNotClosedByTheOldFade)
{
    IdentifyRig r;
    r.add(10, "Left", "DP-1");
    r.overlay.show(1);
    // The first fade-out runs from 1000 to 1400 ms, so the second show at 1200 interrupts it.
    r.clock.advance(1000 + 200); // half-way through the fade-out
    r.overlay.show(1);
    const auto fresh = r.overlay.panels();
    ASSERT_EQ(fresh.size(), 1);
    // Now at 1500 ms: past the old end at 1400, and past the new badge's own 200 ms fade-in, so it
    // must be fully opaque.
    r.clock.advance(300); // the old fade-out would have ended here
    EXPECT_EQ(r.overlay.panels(), fresh);
    EXPECT_DOUBLE_EQ(fresh[0]->windowOpacity(), 1.0);
}

TEST(IdentifyMonitors, NoMonitorsNoPanels)
{
    IdentifyRig r;
    r.overlay.show(4);
    EXPECT_TRUE(r.overlay.panels().isEmpty());
    // Runs past the time when hiding and fading would have ended, to check that an empty show
    // leaves nothing behind that fails later.
    r.clock.advance(5000);
    EXPECT_TRUE(r.overlay.panels().isEmpty());
}

TEST(IdentifyMonitors, LongNamesAreOneElidedPlainLine)
{
    // The name holds markup, a line break and too much text at once; 0x2026 below is the ellipsis
    // that marks the cut.
    IdentifyBadge badge(1, "<b>Very</b> long monitor name that cannot possibly fit\ninto the badge");
    const QString shown = badge.shownName();
    EXPECT_FALSE(shown.contains('\n'));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith("<b>Very</b>")); // drawn as text, never as markup
}

TEST(Glass, BadgeAndCardLooks)
{
    Badge badge("Wi-Fi", Glass::accent());
    EXPECT_EQ(badge.color(), Glass::accent());
    auto* card = glassCard(new QLabel("content"), 18, 14);
    EXPECT_EQ(card->layout()->contentsMargins(), QMargins(14, 14, 14, 14));
    EXPECT_EQ(card->cornerRadius(), 18);
    EXPECT_GT(card->fillColor().alpha(), 0);
    auto* banner = glassTint(new QLabel("banner"), Glass::orange(), 12, 8);
    EXPECT_NEAR(banner->fillColor().alphaF(), 0.15, 0.01);
    // QColor::rgb() reports the colour as opaque, so this compares the hue alone and the 0.15 tint
    // strength is checked separately.
    EXPECT_EQ(banner->fillColor().rgb(), Glass::orange().rgb());
    delete card;
    delete banner;
}

TEST(Glass, SettingsSectionHeader)
{
    auto* trailing = new Badge("BETA", Glass::orange());
    SettingsSection with("Title", QString("gearshape"), trailing, new QLabel("body"));
    with.resize(600, 120);
    // Showing the section makes its layout run; before that the trailing badge has no final
    // position to measure.
    with.show();
    EXPECT_TRUE(with.findChild<QLabel*>("sectionIcon"));
    // The trailing view sits at the far end of the header row.
    EXPECT_GT(trailing->mapTo(&with, QPoint(trailing->width(), 0)).x(), 600 - 14 - 2);
    SettingsSection plain("Plain", std::nullopt, nullptr, new QLabel("body"));
    EXPECT_FALSE(plain.findChild<QLabel*>("sectionIcon"));
    EXPECT_EQ(plain.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

TEST(Glass, ScreenshotsForReview)
{
    const QString dir = kov::test::screenshotDir();

    QWidget host;
    // Gives the translucent card and banner a filled background to blend with in the picture.
    host.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&host);
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->addWidget(new QLabel("DELL U2720Q"));
    row->addStretch();
    row->addWidget(new Badge("Cable", Glass::green()));
    row->addWidget(new Badge("Wi-Fi", Glass::accent()));
    layout->addWidget(glassCard(inner, 18, 14));
    layout->addWidget(glassTint(new QLabel("Banner text"), Glass::orange(), 12, 8));
    host.resize(380, 160);
    // Only the saving is asserted; how the widgets look is left to whoever opens the pictures.
    ASSERT_TRUE(host.grab().save(dir + "/glass-card-badge.png"));

    IdentifyBadge badge(2, "LG ULTRAFINE");
    ASSERT_TRUE(badge.grab().save(dir + "/identify-badge.png"));
}
