#include "app/core/Localization.h"
#include "app/menu/TrayItem.h"
#include "app/ui/Glass.h"
#include "fixtures/Fixtures.h"
#include "menu/SimMenuRig.h"
#include "platform/sim/SimPlatform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kov;

namespace {

QPalette panelPalette(const QColor& window, const QColor& text)
{
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    return p;
}

// The mean colour of the drawn pixels of an icon.
QColor inkOf(const QIcon& icon)
{
    const QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    double r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
            ++n;
        }
    }
    return n > 0 ? QColor::fromRgbF(float(r / n), float(g / n), float(b / n)) : QColor();
}

// Restores the application palette and icon theme a test changes.
struct AppLook {
    QPalette palette = QApplication::palette();
    QStringList themePaths = QIcon::themeSearchPaths();
    QString theme = QIcon::themeName();
    ~AppLook()
    {
        QApplication::setPalette(palette);
        QIcon::setThemeSearchPaths(themePaths);
        QIcon::setThemeName(theme);
    }
};

} // namespace

// The icon takes the colour the desktop gives for its panel, light on a dark one and dark on
// a light one, and is drawn again when that changes; where the desktop says nothing it is
// ringed, and reads on both. Screenshots of each on both panels for reviewers.
TEST(TrayItem, IconFollowsWhatTheDesktopSaysOfThePanel)
{
    AppLook restore;
    const QColor lightPanel(0xEF, 0xEF, 0xEF), darkPanel(0x1C, 0x1C, 0x1C);
    SimTrayHost host(false, TrayInk::dark());
    TrayItem item(&host, {});
    EXPECT_LT(inkOf(item.tray()->icon()).lightness(), 80);
    host.setIconColor(TrayInk::light());
    QApplication::setPalette(panelPalette(QColor(0x2A, 0x2E, 0x32), QColor(0xFC, 0xFC, 0xFC))); // a theme change
    EXPECT_GT(inkOf(item.tray()->icon()).lightness(), 200);

    // The share of the icon's (mostly opaque) pixels that stand 3:1 from the panel it is drawn on.
    const auto standing = [](const QIcon& icon, const QColor& panel) {
        QImage on(22, 22, QImage::Format_ARGB32_Premultiplied);
        on.fill(panel);
        QPainter p(&on);
        icon.paint(&p, on.rect());
        p.end();
        const QImage alone = icon.pixmap(22, 22).toImage();
        int shape = 0, stands = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 22; ++x)
                if (qAlpha(alone.pixel(x, y)) >= 128) {
                    ++shape;
                    stands += Glass::contrast(on.pixelColor(x, y), panel) >= 3.0;
                }
        return shape ? double(stands) / shape : 0.0;
    };
    const QString dir = test::screenshotDir();
    struct Case {
        const char* name;
        std::optional<QColor> said;
        std::vector<QColor> panels;
    };
    const Case cases[] = {
        {"dark", TrayInk::light(), {darkPanel}},
        {"light", TrayInk::dark(), {lightPanel}},
        {"unknown", std::nullopt, {darkPanel, lightPanel, Qt::black, Qt::white}},
    };
    for (const Case& c : cases) {
        const QIcon icon = TrayItem::iconFor(TrayInk::forForeground(c.said), false);
        for (const QColor& panel : c.panels)
            EXPECT_GE(standing(icon, panel), c.said ? 0.9 : 0.25) << c.name << " on " << panel.name().toStdString();
        QPixmap shot(2 * 120, 32);
        QPainter p(&shot);
        for (int half = 0; half < 2; ++half) {
            const QColor panel = c.said ? c.panels.front() : (half ? lightPanel : darkPanel);
            p.fillRect(QRect(half * 120, 0, 120, 32), panel);
            icon.paint(&p, QRect(half * 120 + 8, 5, 22, 22));
            p.setPen(panel.lightness() < 128 ? Qt::white : Qt::black);
            p.drawText(QRect(half * 120 + 38, 0, 80, 32), Qt::AlignVCenter, QStringLiteral("12:00"));
        }
        p.end();
        EXPECT_TRUE(shot.scaled(shot.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation)
                        .save(dir + QStringLiteral("/tray-icon-%1-panel.png").arg(c.name)));
    }
}

// A tray that recolours symbolic icons gets the installed icon by name, so it can draw it
// in its own panel colour; without the installed icon, or on another tray, the drawing.
TEST(TrayItem, SymbolicIconByNameWhereTheTrayRecoloursIt)
{
    AppLook restore;
    QTemporaryDir themes;
    QDir(themes.path()).mkpath("hicolor/symbolic/apps");
    QFile index(themes.filePath("hicolor/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=symbolic/apps\n\n"
                "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    index.close();
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("hicolor");

    SimTrayHost recolouring(true);
    SimTrayHost xembed(false);
    EXPECT_TRUE(TrayItem(&recolouring, {}).tray()->icon().name().isEmpty()) << "not installed yet";
    ASSERT_TRUE(QFile::copy(test::sourceDir() + "/packaging/icons/kovantri-symbolic.svg",
                            themes.filePath("hicolor/symbolic/apps/kovantri-symbolic.svg")));
    QIcon::setThemeSearchPaths({themes.path()}); // forget what was looked up before
    EXPECT_EQ(TrayItem(&recolouring, {}).tray()->icon().name(), TrayItem::symbolicName);
    EXPECT_TRUE(TrayItem(&xembed, {}).tray()->icon().name().isEmpty());
}

TEST(TrayItem, ContextMenuOpensSettingsAndQuits)
{
    QStringList called;
    TrayItem::Actions actions;
    actions.openPanel = [&] { called << "panel"; };
    actions.openSettings = [&] { called << "settings"; };
    actions.quit = [&] { called << "quit"; };
    SimTrayHost xembed(false);
    TrayItem item(&xembed, actions);
    ASSERT_EQ(item.tray()->contextMenu(), item.contextMenu());

    QStringList texts;
    for (QAction* a : item.contextMenu()->actions()) {
        if (a->isSeparator())
            continue;
        texts << a->text();
        a->trigger();
    }
    EXPECT_EQ(texts, (QStringList{"Kovantri", L10n::text("Settings…"), L10n::text("Quit")}));
    EXPECT_EQ(called, (QStringList{"panel", "settings", "quit"}));

    // A left click opens the panel; the right click only shows the menu.
    called.clear();
    emit item.tray()->activated(QSystemTrayIcon::Trigger);
    emit item.tray()->activated(QSystemTrayIcon::Context);
    EXPECT_EQ(called, QStringList{"panel"});
}
