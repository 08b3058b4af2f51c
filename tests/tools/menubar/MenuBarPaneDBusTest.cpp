// The Menu bar pane's list of other programs' items, read from a StatusNotifier watcher on a
// private session bus.
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "app/ui/ElidedLabel.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/Screenshots.h"
#include "fixtures/TrayReader.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxStatusItems.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QSet>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::ReaderOfThisProcess;
using kov::test::TrayPixmap;
using kov::test::turnUntil;

namespace {

// A filled circle, as a program's tray icon.
TrayPixmap disc(int size, QColor colour)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    const double r = size / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if ((x + 0.5 - r) * (x + 0.5 - r) + (y + 0.5 - r) * (y + 0.5 - r) <= r * r)
                img.setPixel(x, y, colour.rgba());
        }
    }
    TrayPixmap p{size, size, {}};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb c = img.pixel(x, y);
            for (int shift : {24, 16, 8, 0})
                p.data.append(char(c >> shift));
        }
    }
    return p;
}

const QString longName = QString("A program that names its tray item at great length ").repeated(6).left(300);

QStringList rowNames(const HiderSettings& section)
{
    QStringList names;
    for (const MenuBarIcon& icon : section.icons())
        names << icon.appName;
    return names;
}

} // namespace

// Six programs whose items never answer sit between two that do. The pane lists the two as
// soon as they answer, while the six are still being asked; the tray answers from this
// thread, so a pane that waited for anyone here would list nobody.
TEST(MenuBarPaneOnTheBus, ListsTheItemsThatAnswerWhileOthersNeverDo)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    test::registerTrayPixmap();
    const QPalette light = QApplication::palette();
    const QString dir = kov::test::screenshotDir();
    for (bool dark : {false, true}) {
        const kov::test::PaletteScope palette(dark ? kov::test::breezeDarkPalette() : light);
        test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(tray.ok());
        tray.addItem("/item/network", {{"Id", "nm-applet"},
                                       {"Title", "Network"},
                                       {"IconPixmap", QVariant::fromValue(QList<TrayPixmap>{disc(22, QColor(0x2E, 0x9E, 0x5B))})}});
        for (int i = 0; i < 6; ++i)
            tray.addSilentItem(QString("/item/stuck%1").arg(i));
        // A tool tip of the wrong shape: the item is listed with the standard symbol.
        tray.addItem("/item/chat", {{"Id", "chat-with-a-rather-long-identifier-of-its-own"},
                                    {"Title", "Chat program with a long name that has to fit the row"},
                                    {"ToolTip", QVariant::fromValue(QList<int>{1, 2})}});
        // A name far too long for any row.
        tray.addItem("/item/long", {{"Id", "long"}, {"Title", longName}});

        const QDBusConnection reader =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, dark ? "pane-reader-dark" : "pane-reader");
        ReaderOfThisProcess bar(reader);
        VirtualClock time;
        MemoryDefaults defaults;
        MenuBarHider hider(bar, defaults, time);
        HiderSettings section(hider, time);
        section.setAutoFillBackground(true);
        section.setFixedWidth(500);
        section.show();
        EXPECT_TRUE(section.notice()->isVisibleTo(&section));
        const int widthWithoutRows = section.minimumSizeHint().width();

        time.advance(HiderSettings::listDelayOnShowMs);
        EXPECT_TRUE(section.icons().isEmpty()) << "the listing returned before anyone answered";
        ASSERT_TRUE(turnUntil([&] { return section.icons().size() == 3 && tray.callsHeld() == 6; }));
        EXPECT_EQ(rowNames(section),
                  (QStringList{"Network", "Chat program with a long name that has to fit the row", longName}));
        EXPECT_EQ(section.icons()[0].appIcon.size(), QSize(22, 22));
        EXPECT_TRUE(section.icons()[1].appIcon.isNull());
        EXPECT_TRUE(section.rowButtons().isEmpty());
        // The long name ends in "…" within the section's width and widens nothing.
        EXPECT_LE(section.minimumSizeHint().width(), widthWithoutRows);
        QCoreApplication::processEvents();
        const QList<ElidedLabel*> names = section.findChildren<ElidedLabel*>("iconName");
        ASSERT_EQ(names.size(), 3);
        const auto longRow = std::find_if(names.begin(), names.end(), [](ElidedLabel* l) { return l->text() == longName; });
        ASSERT_NE(longRow, names.end());
        EXPECT_TRUE((*longRow)->shownText().endsWith(QChar(0x2026))) << (*longRow)->shownText().toStdString();
        EXPECT_LE((*longRow)->mapTo(&section, QPoint((*longRow)->width(), 0)).x(), section.width());

        // Refresh: the rows stay while the items are asked again; the ones that never answered
        // are not asked twice.
        section.refreshIcons();
        EXPECT_EQ(section.icons().size(), 3);
        ASSERT_TRUE(turnUntil([&] { return tray.questionsTo("/item/network") == 2 && tray.questionsTo("/item/long") == 2; }));
        EXPECT_EQ(section.icons().size(), 3);
        EXPECT_EQ(tray.callsHeld(), 6);

        section.adjustSize();
        QCoreApplication::processEvents();
        const QString file = dir + QStringLiteral("/menubar-pane-tray-items-%1-%2.png")
                                       .arg(dark ? "dark" : "light", kov::test::screenshotLanguage());
        EXPECT_TRUE(section.grab().save(file));
    }
}

namespace {

// The rows on show, as widgets.
QSet<QWidget*> shownRows(const HiderSettings& section)
{
    QSet<QWidget*> rows;
    for (QWidget* w : section.findChildren<QWidget*>("iconRow")) {
        if (!w->isHidden())
            rows << w;
    }
    return rows;
}

} // namespace

// Two hundred programs register their items while the pane is open (a panel restart): all are
// listed, each asked once. When one changes, only its row is made again. Closed, the pane has
// nothing read.
TEST(MenuBarPaneOnTheBus, ABurstOfItemsChangesOnlyTheRowsThatChanged)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    constexpr int burst = 200;
    test::FakeTray tray(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(tray.ok());
    const QDBusConnection reader = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "pane-burst-reader");
    ReaderOfThisProcess bar(reader);
    VirtualClock time;
    MemoryDefaults defaults;
    MenuBarHider hider(bar, defaults, time);
    // In a scrolling column, as the settings window shows it.
    QScrollArea window;
    window.setWidgetResizable(true);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* shown = new HiderSettings(hider, time);
    HiderSettings& section = *shown;
    window.setWidget(shown);
    window.resize(500, 600);
    window.show();
    time.advance(HiderSettings::listDelayOnShowMs);
    ASSERT_TRUE(turnUntil([&] { return tray.listReadings() == 1; }));

    const auto path = [](int i) { return QString("/item/%1").arg(i); };
    for (int i = 0; i < burst; ++i)
        tray.registerItem(path(i), {{"Id", QString("item%1").arg(i)}, {"Title", QString("Item %1").arg(i)}});
    ASSERT_TRUE(turnUntil([&] { return section.icons().size() == burst && shownRows(section).size() == burst; }));
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(tray.questionsTo(path(i)), 1) << i;

    const QSet<QWidget*> before = shownRows(section);
    tray.changeItem(path(7), {{"Id", "item7"}, {"Title", "Renamed"}});
    section.refreshIcons();
    const auto allAskedTwice = [&] {
        for (int i = 0; i < burst; ++i) {
            if (tray.questionsTo(path(i)) != 2)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(turnUntil([&] { return allAskedTwice() && rowNames(section).value(7) == "Renamed"; }));
    test::settle(reader, tray.uniqueName());
    QCoreApplication::processEvents();
    const QSet<QWidget*> after = shownRows(section);
    EXPECT_EQ(after.size(), burst);
    EXPECT_EQ(QSet<QWidget*>(before).subtract(after).size(), 1) << "one row made again";
    EXPECT_EQ(QSet<QWidget*>(after).subtract(before).size(), 1);

    // Closed: what registers now is not read.
    window.hide();
    const int readings = tray.listReadings();
    tray.registerItem(path(burst), {{"Id", "late"}});
    test::settle(reader, tray.uniqueName());
    EXPECT_EQ(tray.listReadings(), readings);
    EXPECT_EQ(tray.questionsTo(path(burst)), 0);
}
