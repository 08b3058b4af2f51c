// The Menu bar pane's list of other programs' items, read from a StatusNotifier watcher on a
// private session bus.
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/Screenshots.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxStatusItems.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::turnUntil;

namespace {

// An icon of the StatusNotifier protocol: width, height, ARGB32 in network byte order.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    QByteArray data;
};

} // namespace

Q_DECLARE_METATYPE(TrayPixmap)

QDBusArgument& operator<<(QDBusArgument& a, const TrayPixmap& p)
{
    a.beginStructure();
    a << p.width << p.height << p.data;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, TrayPixmap& p)
{
    a.beginStructure();
    a >> p.width >> p.height >> p.data;
    a.endStructure();
    return a;
}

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

// The Linux reader, except that the fake programs, which live in this test's own process,
// do not count as our own items.
class ReaderOfThisProcess final : public StatusItems {
public:
    explicit ReaderOfThisProcess(const QDBusConnection& bus)
        : m_reader(bus)
    {
        connect(&m_reader, &StatusItems::othersRead, this, &StatusItems::othersRead);
        connect(&m_reader, &StatusItems::othersChanged, this, &StatusItems::othersChanged);
    }
    std::unique_ptr<StatusItem> add(const QString& name, double length) override { return m_reader.add(name, length); }
    bool reportsPositions() const override { return m_reader.reportsPositions(); }
    bool canArrangeOthers() const override { return m_reader.canArrangeOthers(); }
    bool canReadOthers() const override { return m_reader.canReadOthers(); }
    QList<StatusApplication> otherApplications() const override { return m_reader.otherApplications(); }
    void readOthers() override { m_reader.readOthers(); }
    qint32 ownPid() const override { return 0; }
    std::optional<QRectF> barScreen() const override { return m_reader.barScreen(); }
    std::optional<double> appMenusEnd() const override { return m_reader.appMenusEnd(); }
    void postPointerEvent(const PointerEvent& e) override { m_reader.postPointerEvent(e); }
    std::optional<QPointF> pointerPosition() const override { return m_reader.pointerPosition(); }
    void warpPointer(QPointF to) override { m_reader.warpPointer(to); }

private:
    LinuxStatusItems m_reader;
};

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
    qDBusRegisterMetaType<TrayPixmap>();
    qDBusRegisterMetaType<QList<TrayPixmap>>();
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

        time.advance(HiderSettings::listDelayOnShowMs);
        EXPECT_TRUE(section.icons().isEmpty()) << "the listing returned before anyone answered";
        ASSERT_TRUE(turnUntil([&] { return section.icons().size() == 2 && tray.callsHeld() == 6; }));
        EXPECT_EQ(rowNames(section), (QStringList{"Network", "Chat program with a long name that has to fit the row"}));
        EXPECT_EQ(section.icons()[0].appIcon.size(), QSize(22, 22));
        EXPECT_TRUE(section.icons()[1].appIcon.isNull());
        EXPECT_TRUE(section.rowButtons().isEmpty());

        // Refresh: the rows stay while the items are asked again.
        section.refreshIcons();
        EXPECT_EQ(section.icons().size(), 2);
        ASSERT_TRUE(turnUntil([&] { return tray.callsHeld() == 12; }));
        EXPECT_EQ(section.icons().size(), 2);

        section.adjustSize();
        QCoreApplication::processEvents();
        const QString file = dir + QStringLiteral("/menubar-pane-tray-items-%1-%2.png")
                                       .arg(dark ? "dark" : "light", kov::test::screenshotLanguage());
        EXPECT_TRUE(section.grab().save(file));
    }
}
