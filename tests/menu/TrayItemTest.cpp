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

// On a dark panel the icon is light and on a light panel dark, and it changes with the
// palette; screenshots of both for reviewers.
TEST(TrayItem, IconFollowsThePanelPalette)
{
    AppLook restore;
    const QPalette light = panelPalette(QColor(0xEF, 0xEF, 0xEF), QColor(0x20, 0x20, 0x20));
    const QPalette dark = panelPalette(QColor(0x2A, 0x2E, 0x32), QColor(0xFC, 0xFC, 0xFC));
    SimTrayHost xembed(false);

    QApplication::setPalette(light);
    TrayItem item(&xembed, {});
    const QColor onLight = inkOf(item.tray()->icon());
    QApplication::setPalette(dark);
    const QColor onDark = inkOf(item.tray()->icon()); // the item noticed the change itself
    EXPECT_LT(onLight.lightness(), 80);
    EXPECT_GT(onDark.lightness(), 200);

    // Shapes on a panel need 3:1 against it.
    const QString dir = test::screenshotDir();
    for (const auto& [palette, file] : {std::pair{light, "tray-icon-light-panel.png"}, std::pair{dark, "tray-icon-dark-panel.png"}}) {
        const QColor panel = palette.color(QPalette::Window);
        const QIcon icon = TrayItem::iconFor(palette, false);
        EXPECT_GE(Glass::contrast(inkOf(icon), panel), 3.0) << file;
        QPixmap shot(120, 32);
        shot.fill(panel);
        QPainter p(&shot);
        icon.paint(&p, QRect(8, 5, 22, 22));
        p.setPen(palette.color(QPalette::WindowText));
        p.drawText(QRect(38, 0, 80, 32), Qt::AlignVCenter, QStringLiteral("12:00"));
        p.end();
        EXPECT_TRUE(shot.scaled(shot.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation).save(dir + "/" + file));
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
