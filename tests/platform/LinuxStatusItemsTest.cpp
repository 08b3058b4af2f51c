#include "platform/linux/LinuxDesktopPages.h"
#include "platform/linux/LinuxStatusItems.h"

#include <QPainter>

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
    const QColor ink(0x20, 0x20, 0x20);
    StatusItemLook clock;
    clock.title = QStringLiteral("Thu, Mar 5, 14:07");
    clock.imagePosition = StatusItemLook::ImagePosition::None;
    const QImage text = LinuxStatusItem::render(clock, QSize(44, 44), ink);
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
    const QImage light = LinuxStatusItem::render(spacer, QSize(22, 22), QColor(0xF2, 0xF2, 0xF2));
    const QRect shape = inkBounds(light);
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_EQ(QColor(light.pixel(shape.center())).lightness(), QColor(0xF2, 0xF2, 0xF2).lightness());
    // A tint wins over the tray's colour.
    spacer.tint = Qt::red;
    const QImage red = LinuxStatusItem::render(spacer, QSize(22, 22), QColor(0xF2, 0xF2, 0xF2));
    EXPECT_EQ(QColor(red.pixel(shape.center())), QColor(Qt::red));
    // Nothing to show: a clear square.
    EXPECT_TRUE(inkBounds(LinuxStatusItem::render(StatusItemLook{}, QSize(22, 22), ink)).isEmpty());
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
