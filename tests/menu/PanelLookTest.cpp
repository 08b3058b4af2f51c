/*
 * Checks how the panel looks: long names are cut without widening it, and its texts keep enough
 * contrast in light and dark palettes. The contrast test walks the visible widgets, works out the
 * text colour and the ground for each kind, and compares every pair with
 * Glass::minimumTextContrast. The last tests apply the same measure to the Identify badge and to
 * Glass::readable itself, without a panel.
 */
#include "app/menu/Identify.h"
#include "app/menu/MenuView.h"
#include "app/menu/MonitorCard.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/Glass.h"
#include "fixtures/Screenshots.h"
#include "menu/SimMenuRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QStyle>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::settle;
using kov::test::SimMenuRig;

namespace {

// Comes from the style and not from the application, so it does not depend on a palette set by an
// earlier test.
QPalette lightPalette() { return QApplication::style()->standardPalette(); }

// Keeps the text beside its contrast so that a failure can name what does not read.
struct Reading {
    QString what;
    double contrast;
};

// Every text the panel shows, with its contrast against what it is drawn on.
QList<Reading> textContrasts(QWidget& root)
{
    QList<Reading> out;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // Hidden widgets are left out, as their texts are not on screen and their colours may not
        // be settled.
        if (!w->isVisibleTo(&root))
            continue;
        const QColor bg = Glass::backgroundBehind(w);
        // The text colour may be translucent, so it is first blended with its ground and the
        // contrast is taken from the result. Blank texts are skipped.
        auto add = [&](const QString& text, const QColor& fg, const QColor& under) {
            if (!text.trimmed().isEmpty())
                out.append({text, Glass::contrast(Glass::over(fg, under), under)});
        };
        // The kinds are tried in turn and the first match decides how the ground is worked out; a
        // widget of none of them adds no reading.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            add(label->text(), label->palette().color(label->foregroundRole()), bg);
        } else if (auto* elided = qobject_cast<ElidedLabel*>(w)) {
            add(elided->text(), elided->palette().color(elided->foregroundRole()), bg);
        } else if (auto* badge = qobject_cast<Badge*>(w)) {
            // The badge draws its text on a tint of its own colour, so that tint at 22 percent is
            // laid over the background before measuring.
            QColor tint = badge->color();
            tint.setAlphaF(0.22);
            add(badge->text(), badge->textColor(), Glass::over(tint, bg));
        } else if (auto* number = qobject_cast<MonitorNumber*>(w)) {
            QColor tint = Glass::accent();
            tint.setAlphaF(0.25);
            add(QString::number(number->number()), number->textColor(), Glass::over(tint, bg));
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // The property has three states. True means white text on the accent colour made
            // readable for white; set but false means a grey veil of 38 in 255, about 15 percent,
            // over the background; not set at all means the palette's plain button colours.
            if (button->property("glassProminent").toBool())
                add(button->text(), Qt::white, Glass::readable(Glass::accent(), Qt::white));
            else if (button->property("glassProminent").isValid())
                add(button->text(), button->palette().color(QPalette::ButtonText), Glass::over(QColor(128, 128, 128, 38), bg));
            else
                add(button->text(), button->palette().color(QPalette::ButtonText), button->palette().color(QPalette::Button));
        }
    }
    return out;
}

} // namespace

// A custom name of 49 characters stays on one line, cut with "…"; the card keeps the
// panel's width and its badge, menu and values in sight.
TEST(PanelLook, LongNamesAreCutAndThePanelStays380Wide)
{
    SimMenuRig rig(2);
    rig.refreshAll();
    const QString name = QStringLiteral("Conference room display by the window, left side!");
    ASSERT_EQ(name.size(), 49);
    // Gives the first monitor the long name before the view is built; the second keeps its own, so
    // both kinds stand in one panel.
    rig.manager->controllers().first()->updateSettings([&](MonitorSettings& s) { s.customName = name; });
    rig.defaults.setBool("onboarding.v1.done", true);
    MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
    view.show();
    rig.refreshAll();
    settle(view);

    EXPECT_EQ(view.width(), MenuView::menuWidth);
    MonitorCard* card = view.cards().value(0);
    ASSERT_TRUE(card);
    EXPECT_LE(card->width(), MenuView::menuWidth - 28);
    ElidedLabel* title = card->nameLabel();
    ASSERT_TRUE(title);
    // text() keeps the whole name and only shownText() is cut, so the full name stays available to
    // the tooltip.
    EXPECT_EQ(title->text(), name);
    EXPECT_TRUE(title->shownText().endsWith(QChar(0x2026))) << title->shownText().toStdString();
    EXPECT_EQ(title->toolTip(), name);

    // Everything in the card's row stays inside the card.
    const QRect inside = card->rect();
    // Either search may give null, which the loop below checks before using the entry.
    QList<QWidget*> parts{card->findChild<QWidget*>("cardMenu"), card->findChild<Badge*>()};
    for (Control c : {Control::Brightness, Control::Volume}) {
        QSlider* slider = card->slider(c);
        ASSERT_TRUE(slider);
        // Takes the slider's parent, so the check covers the whole row with its value and not just
        // the slider.
        parts << slider->parentWidget();
    }
    for (QWidget* part : parts) {
        ASSERT_TRUE(part);
        // Maps the part to the card's coordinates, because parts may sit in nested widgets whose
        // own positions count from elsewhere.
        const QRect r(part->mapTo(card, QPoint(0, 0)), part->size());
        EXPECT_TRUE(inside.contains(r)) << part->metaObject()->className();
    }
    EXPECT_TRUE(view.grab().save(test::screenshotDir() + "/card-long-name.png"));
}

// Every text of the panel reads at 4.5:1 or better on what it is drawn on, in a light and
// a dark desktop palette; the panel in both for reviewers (and the README).
TEST(PanelLook, TextsReadInLightAndDarkPalettes)
{
    for (const auto& [palette, mode] : {std::pair{lightPalette(), "light"}, std::pair{kov::test::breezeDarkPalette(), "dark"}}) {
        SCOPED_TRACE(mode);
        // Declared first in the pass, so the rig and the view are built under this palette and
        // destroyed before the scope ends.
        kov::test::PaletteScope scope(palette);
        SimMenuRig rig(2);
        rig.defaults.setBool("expertMode", true);
        // The second monitor does not answer: its card shows the status line.
        auto sim = rig.services->monitor(rig.manager->controllers().value(1)->monitor().displayID);
        ASSERT_TRUE(sim);
        // The present faults are read, changed in one field and written back, so the other
        // settings keep their values.
        SimMccsMonitor::Faults faults = sim->faults();
        faults.silent = true;
        sim->setFaults(faults);
        MenuView view(*rig.manager, rig.defaults, rig.permissions, nullptr);
        view.show();
        rig.refreshAll();
        settle(view);
        // Makes sure the silent monitor did bring up the status line; otherwise its colour would
        // go unmeasured without notice.
        ASSERT_FALSE(view.cards().value(1)->statusLabel()->text().isEmpty());

        const QList<Reading> readings = textContrasts(view);
        // Guards against an empty pass: if the walk found few or no texts, the loop below would
        // succeed without testing much.
        EXPECT_GT(readings.size(), 15);
        for (const Reading& r : readings)
            EXPECT_GE(r.contrast, Glass::minimumTextContrast) << r.what.toStdString();

        // The shot as a user who has finished setting up sees it.
        rig.defaults.setBool("onboarding.v1.done", true);
        view.appeared();
        rig.refreshAll();
        settle(view);
        EXPECT_TRUE(view.grab().save(test::screenshotDir() + QStringLiteral("/panel-%1.png").arg(mode)));
    }
}

TEST(PanelLook, IdentifyTextReadsOverAnyDesktop)
{
    IdentifyBadge badge(1, "Monitor");
    for (bool translucent : {false, true}) {
        // The fill colour is asked for again after each switch, since it may depend on whether the
        // window can be translucent.
        badge.setAttribute(Qt::WA_TranslucentBackground, translucent);
        // White text has its hardest case over a white desktop that shines through; black and a
        // strong blue cover other grounds.
        for (const QColor& desktop : {QColor(Qt::white), QColor(Qt::black), QColor(0x0A, 0x84, 0xFF)})
            EXPECT_GE(Glass::contrast(Qt::white, Glass::over(badge.fillColor(), desktop)), Glass::minimumTextContrast);
    }
}

TEST(PanelLook, ReadableKeepsTheHueAndReachesTheContrast)
{
    const QColor light(0xF6, 0xF6, 0xF6);
    const QColor dark(0x2A, 0x2E, 0x32);
    EXPECT_LT(Glass::contrast(Glass::orange(), light), 3.0); // the hue itself does not read
    for (const QColor& bg : {light, dark, QColor(Qt::white), QColor(Qt::black)}) {
        for (const QColor& hue : {Glass::orange(), Glass::accent(), Glass::green(), QColor(0x30, 0xB0, 0xC7)}) {
            const QColor text = Glass::readable(hue, bg);
            EXPECT_GE(Glass::contrast(text, bg), Glass::minimumTextContrast);
            // Splits the results in two: a hue that already reads must come back unchanged, and
            // only one that does not may be altered.
            if (Glass::contrast(hue, bg) >= Glass::minimumTextContrast) {
                EXPECT_EQ(text, hue.toRgb()) << "a colour that reads stays as it is";
            } else if (text != Qt::black && text != Qt::white) {
                // Hue runs from 0 to 1, so 0.05 allows 18 degrees of the colour circle. Black and
                // white are left out because they have no hue to compare.
                EXPECT_NEAR(text.hslHueF(), hue.hslHueF(), 0.05);
            }
        }
    }
}
