#include "platform/linux/LinuxDesktopPages.h"
#include "platform/linux/LinuxStatusItems.h"
#include "fixtures/Fixtures.h"

#include <QDir>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kov;

namespace {

QRect inkBounds(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

// A tray shows a square picture: the title fits inside it (on two lines when long), a
// template image takes the tray's colour, and the tool tip carries the whole text.
TEST(LinuxStatusItem, DrawsTheLookIntoTheTraysSquare)
{
    const TrayInk ink{QColor(0x20, 0x20, 0x20), QColor()};
    const TrayInk lightInk{QColor(0xF2, 0xF2, 0xF2), QColor()};
    StatusItemLook clock;
    clock.title = QStringLiteral("Thu, Mar 5, 14:07");
    clock.imagePosition = StatusItemLook::ImagePosition::None;
    const QImage text = LinuxStatusItem::render(clock, QSize(44, 44), ink, 11);
    EXPECT_EQ(text.size(), QSize(44, 44));
    const QRect drawn = inkBounds(text);
    EXPECT_FALSE(drawn.isEmpty());
    EXPECT_TRUE(QRect(0, 0, 44, 44).contains(drawn));
    EXPECT_EQ(LinuxStatusItem::toolTipOf(clock), clock.title);
    clock.toolTip = QStringLiteral("Thursday");
    EXPECT_EQ(LinuxStatusItem::toolTipOf(clock), "Thursday");

    StatusItemLook spacer;
    QImage dot(12, 32, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    QPainter(&dot).fillRect(QRect(4, 12, 4, 8), Qt::black);
    spacer.image = dot;
    spacer.templateImage = true;
    spacer.imagePosition = StatusItemLook::ImagePosition::Only;
    const QImage light = LinuxStatusItem::render(spacer, QSize(22, 22), lightInk, 11);
    const QRect shape = inkBounds(light);
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_EQ(QColor(light.pixel(shape.center())).lightness(), QColor(0xF2, 0xF2, 0xF2).lightness());
    // A tint wins over the tray's colour.
    spacer.tint = Qt::red;
    const QImage red = LinuxStatusItem::render(spacer, QSize(22, 22), lightInk, 11);
    EXPECT_EQ(QColor(red.pixel(shape.center())), QColor(Qt::red));
    // Nothing to show: a clear square.
    EXPECT_TRUE(inkBounds(LinuxStatusItem::render(StatusItemLook{}, QSize(22, 22), ink, 11)).isEmpty());
}

// A title in a tray's square is set in a font no smaller than the desktop's small font: on
// one line where it fits, shortened to its most telling part (the clock's time, a size without
// its fraction, the unit's initial) or narrowed a little; else on two lines.
TEST(LinuxStatusItem, FitsTheTitleOnOneLineNoSmallerThanTheSmallFont)
{
    struct Case {
        const char* title;
        int square;
        int minPixels;
        const char* expected; // empty: any shortened form
    };
    const Case cases[] = {
        {" 37%", 26, 11, "37%"},
        {" 75.35 GB", 26, 11, "75G"},
        {" 75,35 GB", 26, 11, "75G"}, // a decimal comma is no date's comma
        {"Thu, Dec 17, 17:45", 26, 11, "17:45"},
        {"Do., 17. Dez., 17:45", 26, 11, "17:45"},
        {" 75.35 GB", 52, 11, ""},
        {"Thu, Dec 17, 17:45", 22, 14, "17\n45"}, // the small font is large: two lines, never smaller
        {" 1.2 MB/s", 26, 11, ""},
    };
    for (const Case& c : cases) {
        StatusItemLook look;
        look.title = QString::fromUtf8(c.title);
        look.imagePosition = StatusItemLook::ImagePosition::None;
        const QSize square(c.square, c.square);
        const auto fit = LinuxStatusItem::fitTitle(look, square, c.minPixels);
        SCOPED_TRACE(std::string(c.title) + " in " + std::to_string(c.square));
        EXPECT_FALSE(fit.text.isEmpty());
        const QStringList lines = fit.text.split(u'\n');
        EXPECT_LE(lines.size(), 2);
        EXPECT_GE(fit.pixelSize, c.minPixels);
        EXPECT_LE(fit.pixelSize, c.square);
        EXPECT_GE(fit.squeeze, 0.65);
        QFont f;
        f.setPixelSize(fit.pixelSize);
        for (const QString& line : lines)
            EXPECT_LE(QFontMetricsF(f).horizontalAdvance(line) * fit.squeeze, c.square + 0.01);
        if (*c.expected) {
            EXPECT_EQ(fit.text, QString::fromUtf8(c.expected));
        }
        // The drawing stays inside the square, one line in one line of that font.
        const QRect drawn = inkBounds(LinuxStatusItem::render(look, square, TrayInk{Qt::black, QColor()}, c.minPixels));
        EXPECT_TRUE(QRect(QPoint(0, 0), square).contains(drawn));
        if (lines.size() == 1) {
            EXPECT_LE(drawn.height(), fit.pixelSize + 2);
        }
    }

    // The symbol stands before the title while both fit; else the title stays alone.
    StatusItemLook cpu;
    cpu.title = QStringLiteral(" 7%");
    QImage symbol(14, 14, QImage::Format_ARGB32_Premultiplied);
    symbol.fill(Qt::black);
    cpu.image = symbol;
    cpu.templateImage = true;
    cpu.imagePosition = StatusItemLook::ImagePosition::Leading;
    EXPECT_TRUE(LinuxStatusItem::fitTitle(cpu, QSize(44, 44), 11).withImage);
    cpu.title = QStringLiteral(" 75.35 GB");
    EXPECT_FALSE(LinuxStatusItem::fitTitle(cpu, QSize(26, 26), 11).withImage);
}

namespace {

// The rows of each band of ink, top to bottom (a band: rows with ink, parted by clear rows).
QList<int> inkBands(const QImage& img)
{
    QList<int> bands;
    bool inBand = false;
    for (int y = 0; y < img.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < img.width() && !ink; ++x)
            ink = qAlpha(img.pixel(x, y)) >= 96;
        if (ink && !inBand)
            bands << 0;
        if (ink)
            ++bands.last();
        inBand = ink;
    }
    return bands;
}

} // namespace

// Xfce's panel of its default size gives each tray item a 16-pixel square: every clock and
// every statistic shows its whole value there, the clock its hours over its minutes, with
// glyphs at least 8 pixels tall, and nothing is cut.
TEST(LinuxStatusItem, ShowsWholeValuesInASixteenPixelSquare)
{
    struct Case {
        const char* title;
        const char* expected;
    };
    const Case cases[] = {
        {"09:41", "09\n41"},
        {"Thu, Dec 17, 17:45", "17\n45"},
        {"09:41:07", "09\n41"},
        {"9:41\u202fPM", "9\n41"},
        {" 37%", "37\n%"},
        {" 100%", "100\n%"},
        {"\u2193 7 KB/s", ""},
        {"\u2193 1.5 MB/s", ""},
        {" 75.35 GB", ""},
        {" \u2013", "\u2013"},
    };
    const QSize square(16, 16);
    // Eight points at 96 dots an inch: the small font of a desktop that names none.
    const int small = 11;
    // What a panel of Xfce's default grey shows, eight times as large, for a look by eye.
    QImage strip(int(std::size(cases)) * 20 + 4, 20, QImage::Format_ARGB32_Premultiplied);
    strip.fill(QColor(0x3c, 0x3c, 0x3c));
    QPainter panel(&strip);
    int at = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        StatusItemLook look;
        look.title = QString::fromUtf8(c.title);
        look.imagePosition = StatusItemLook::ImagePosition::None;
        const auto fit = LinuxStatusItem::fitTitle(look, square, small);
        if (*c.expected) {
            EXPECT_EQ(fit.text, QString::fromUtf8(c.expected));
        }
        EXPECT_FALSE(fit.text.contains(QChar(0x2026))) << "cut: " << fit.text.toStdString();
        EXPECT_GE(fit.pixelSize, small);
        // The value's digits stay whole: no form drops them.
        const QString digits = QString(look.title).remove(QRegularExpression(QStringLiteral("[^0-9]")));
        const QString shownDigits = QString(fit.text).remove(QRegularExpression(QStringLiteral("[^0-9]")));
        if (!digits.isEmpty() && look.title.count(u':') < 2 && !look.title.contains(u'.')) {
            EXPECT_TRUE(digits.endsWith(shownDigits) || digits.startsWith(shownDigits)) << fit.text.toStdString();
        }
        const QImage drawn = LinuxStatusItem::render(look, square, TrayInk{Qt::black, QColor()}, small);
        EXPECT_TRUE(QRect(QPoint(0, 0), square).contains(inkBounds(drawn)));
        panel.drawImage(at, 2, LinuxStatusItem::render(look, square, TrayInk::forForeground(std::nullopt), small));
        at += 20;
        if (fit.text.contains(u'\n') && QString(fit.text).remove(QRegularExpression(QStringLiteral("[0-9\n]"))).isEmpty()) {
            // Two lines of digits: two bands of ink (or one of both where they touch), each
            // line at least 8 pixels tall.
            const QList<int> bands = inkBands(drawn);
            ASSERT_FALSE(bands.isEmpty());
            if (bands.size() == 2) {
                EXPECT_GE(bands[0], 8);
                EXPECT_GE(bands[1], 8);
            } else {
                EXPECT_GE(bands[0], 16);
            }
        }
    }
    panel.end();
    QDir().mkpath(test::buildDir() + QStringLiteral("/screenshots"));
    EXPECT_TRUE(strip.scaled(strip.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                    .save(test::buildDir() + QStringLiteral("/screenshots/tray-16px-items.png")));
}

// On a panel of unknown shade the drawing is light and ringed in dark, and reads (3:1) on
// black and on white; an ink for a known panel draws in that colour alone.
TEST(TrayInk, ARingedDrawingReadsOnLightAndDarkPanels)
{
    const auto luminance = [](const QColor& c) {
        const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // The share of a shape's pixels that stand 3:1 from the panel once drawn on it: its ring
    // or its fill, all round the shape.
    const auto readable = [&](const QImage& drawing, const QColor& panel) {
        QImage on(drawing.size(), QImage::Format_ARGB32_Premultiplied);
        on.fill(panel);
        QPainter(&on).drawImage(0, 0, drawing);
        int shape = 0, standing = 0;
        for (int y = 0; y < on.height(); ++y)
            for (int x = 0; x < on.width(); ++x) {
                if (qAlpha(drawing.pixel(x, y)) == 0)
                    continue;
                ++shape;
                standing += contrast(on.pixelColor(x, y), panel) >= 3.0;
            }
        return shape ? double(standing) / shape : 0.0;
    };
    QImage bar(22, 22, QImage::Format_ARGB32_Premultiplied);
    bar.fill(Qt::transparent);
    QPainter(&bar).fillRect(QRect(6, 4, 10, 14), Qt::black);

    const TrayInk unknown = TrayInk::forForeground(std::nullopt);
    ASSERT_TRUE(unknown.outline.isValid());
    const QImage ringed = unknown.paint(bar);
    for (const QColor panel : {QColor(Qt::black), QColor(0x2B, 0x2B, 0x2B), QColor(0xEF, 0xEF, 0xEF), QColor(Qt::white)})
        EXPECT_GE(readable(ringed, panel), 0.2) << panel.name().toStdString();
    EXPECT_EQ(ringed.pixelColor(11, 11), TrayInk::light());
    EXPECT_EQ(ringed.pixelColor(5, 11), TrayInk::dark());
    EXPECT_EQ(qAlpha(ringed.pixel(3, 11)), 0);

    const TrayInk known = TrayInk::forForeground(QColor(Qt::white));
    EXPECT_FALSE(known.outline.isValid());
    const QImage plain = known.paint(bar);
    EXPECT_EQ(plain.pixelColor(11, 11), QColor(Qt::white));
    EXPECT_EQ(qAlpha(plain.pixel(5, 11)), 0);
    EXPECT_GE(readable(plain, Qt::black), 0.99);
}

// The desktop's own pages, from XDG_CURRENT_DESKTOP and what is installed; started with an
// argument list, never through a shell.
TEST(LinuxDesktopPages, OpensTheRunningDesktopsOwnPages)
{
    using P = DesktopPages::Page;
    using C = LinuxDesktopPages::Command;
    struct Case {
        const char* desktops;
        QStringList installed;
        P page;
        std::optional<C> expected;
    };
    const Case cases[] = {
        {"KDE", {"systemsettings", "kcmshell5"}, P::DateTimeSettings, C{"/usr/bin/systemsettings", {"kcm_clock"}}},
        {"KDE", {"kcmshell5"}, P::DateTimeSettings, C{"/usr/bin/kcmshell5", {"clock"}}},
        {"ubuntu:GNOME", {"gnome-control-center"}, P::DateTimeSettings, C{"/usr/bin/gnome-control-center", {"datetime"}}},
        {"GNOME", {"gnome-calendar"}, P::Calendar, C{"/usr/bin/gnome-calendar", {}}},
        {"GNOME", {}, P::Calendar, std::nullopt},
        {"KDE", {"korganizer"}, P::Calendar, C{"/usr/bin/korganizer", {}}},
        {"sway", {"gnome-control-center", "gnome-calendar"}, P::DateTimeSettings, std::nullopt},
        {"", {"gnome-control-center"}, P::DateTimeSettings, std::nullopt},
    };
    for (const Case& c : cases) {
        QList<C> started;
        LinuxDesktopPages pages(
            QString::fromLatin1(c.desktops),
            [&](const QString& name) { return c.installed.contains(name) ? "/usr/bin/" + name : QString(); },
            [&](const C& command) {
                started << command;
                return true;
            });
        EXPECT_EQ(pages.has(c.page), c.expected.has_value()) << c.desktops;
        EXPECT_EQ(pages.open(c.page), c.expected.has_value()) << c.desktops;
        if (c.expected) {
            ASSERT_EQ(started.size(), 1);
            EXPECT_EQ(started[0], *c.expected) << c.desktops;
        } else {
            EXPECT_TRUE(started.isEmpty());
        }
    }
}
