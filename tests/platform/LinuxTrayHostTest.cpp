#include "fixtures/DBusFakes.h"
#include "platform/linux/LinuxTrayHost.h"

#include <QDBusConnection>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::FakeStatusNotifierWatcher;
using kov::test::PrivateSessionBus;
using kov::test::SilentService;
using kov::test::turnUntil;

// Qt shows the item through StatusNotifier exactly when a host is registered with the
// watcher; only such a tray takes a symbolic icon by name. The watcher is asked without
// waiting: one that holds the name and never answers leaves the tray unknown (nothing goes
// into it), and the next watcher is asked afresh.
TEST(LinuxTrayHost, RecoloursOnlyWithARegisteredStatusNotifierHost)
{
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
    const QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("tray-host-test"));
    ASSERT_TRUE(client.isConnected());
    const LinuxTrayHost host(client);
    int changes = 0;
    QObject::connect(&host, &TrayHost::changed, [&] { ++changes; });

    // No watcher: an XEmbed tray, if any.
    ASSERT_TRUE(turnUntil([&] { return host.known(); }));
    EXPECT_FALSE(host.recoloursSymbolicIcons());
    {
        SilentService silent(bus.address(), QStringLiteral("org.kde.StatusNotifierWatcher"));
        ASSERT_TRUE(silent.ok());
        ASSERT_TRUE(turnUntil([&] { return !host.known() && silent.callsHeld() == 1; }));
        EXPECT_FALSE(host.recoloursSymbolicIcons());
    }
    ASSERT_TRUE(turnUntil([&] { return host.known(); })) << "the silent watcher went";
    {
        FakeStatusNotifierWatcher watcher(bus.address(), true);
        ASSERT_TRUE(watcher.ok());
        EXPECT_TRUE(turnUntil([&] { return host.recoloursSymbolicIcons(); }));
        EXPECT_TRUE(host.known());
    }
    ASSERT_TRUE(turnUntil([&] { return host.known() && !host.recoloursSymbolicIcons(); }));
    {
        FakeStatusNotifierWatcher watcher(bus.address(), false);
        ASSERT_TRUE(watcher.ok());
        const int before = changes;
        // Unknown while it is asked, then known again: a watcher without a host.
        ASSERT_TRUE(turnUntil([&] { return host.known() && changes >= before + 2; }));
        EXPECT_FALSE(host.recoloursSymbolicIcons());
    }
    const LinuxTrayHost noBus(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_TRUE(noBus.known());
    EXPECT_FALSE(noBus.recoloursSymbolicIcons());
}

// The panel's shade comes from where the desktop says it, the tray's own colours first; where
// nothing says it, no colour (the drawing is ringed to read on either).
TEST(LinuxTrayHost, IconColourFromWhatTheDesktopSays)
{
    using Hints = LinuxTrayHost::PanelHints;
    const QColor trayWhite(0xFF, 0xFF, 0xFF);
    const QColor kdeText(0x23, 0x26, 0x29);
    struct Case {
        const char* name;
        Hints hints;
        std::optional<QColor> expected;
    };
    const Case cases[] = {
        {"tray colours win", Hints{trayWhite, "KDE", kdeText, "Adwaita"}, trayWhite},
        {"KDE scheme", Hints{std::nullopt, "KDE", kdeText, ""}, kdeText},
        {"KDE scheme only on KDE", Hints{std::nullopt, "XFCE", kdeText, ""}, std::nullopt},
        {"GNOME's dark top bar", Hints{std::nullopt, "ubuntu:GNOME", std::nullopt, "Yaru"}, TrayInk::light()},
        {"GNOME classic's light bar", Hints{std::nullopt, "GNOME-Classic:GNOME", std::nullopt, ""}, TrayInk::dark()},
        {"dark GTK theme", Hints{std::nullopt, "XFCE", std::nullopt, "Adwaita-dark"}, TrayInk::light()},
        {"light GTK theme says nothing of the panel", Hints{std::nullopt, "XFCE", std::nullopt, "Greybird"}, std::nullopt},
        {"nothing known", Hints{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxTrayHost::iconColorFor(c.hints), c.expected) << c.name;
}

namespace {

// An _XSETTINGS_SETTINGS property as a settings daemon writes it.
QByteArray xsettings(bool bigEndian, const QList<std::tuple<int, QByteArray, QByteArray>>& settings)
{
    QByteArray out;
    const auto u16 = [&](quint16 v) {
        out.append(char(bigEndian ? v >> 8 : v & 0xFF));
        out.append(char(bigEndian ? v & 0xFF : v >> 8));
    };
    const auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char(bigEndian ? (v >> (24 - 8 * i)) & 0xFF : (v >> (8 * i)) & 0xFF));
    };
    const auto pad = [&] {
        while (out.size() % 4)
            out.append('\0');
    };
    out.append(char(bigEndian ? 1 : 0));
    out.append(3, '\0');
    u32(7); // serial
    u32(quint32(settings.size()));
    for (const auto& [type, name, value] : settings) {
        out.append(char(type));
        out.append('\0');
        u16(quint16(name.size()));
        out.append(name);
        pad();
        u32(0); // last change
        if (type == 1) {
            u32(quint32(value.size()));
            out.append(value);
            pad();
        } else {
            out.append(value);
        }
    }
    return out;
}

} // namespace

TEST(LinuxTrayHost, ReadsTheThemeNameFromXSettings)
{
    for (bool big : {false, true}) {
        const QByteArray blob = xsettings(big, {{0, "Net/DoubleClickTime", QByteArray(4, '\1')},
                                                {2, "Gtk/Colour", QByteArray(8, '\2')},
                                                {1, "Gtk/FontName", "Sans 10"},
                                                {1, "Net/ThemeName", "Adwaita-dark"}});
        EXPECT_EQ(LinuxTrayHost::xsettingsString(blob, "Net/ThemeName"), QString("Adwaita-dark")) << big;
        EXPECT_EQ(LinuxTrayHost::xsettingsString(blob, "Gtk/FontName"), QString("Sans 10"));
        EXPECT_EQ(LinuxTrayHost::xsettingsString(blob, "Net/IconThemeName"), std::nullopt);
        // Cut anywhere, the property gives nothing rather than bytes from beyond it.
        for (qsizetype cut = 0; cut < blob.size(); ++cut) {
            const auto r = LinuxTrayHost::xsettingsString(blob.left(cut), "Net/ThemeName");
            EXPECT_TRUE(!r || *r == "Adwaita-dark") << cut;
        }
    }
}

TEST(LinuxTrayHost, ReadsThePanelsTextColourFromKdesColourScheme)
{
    QTemporaryDir dir;
    const auto write = [&](const QByteArray& text) {
        QFile f(dir.filePath("kdeglobals"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return dir.filePath("kdeglobals");
    };
    EXPECT_EQ(LinuxTrayHost::kdeForeground(write("[Colors:View]\nForegroundNormal=1,2,3\n"
                                                 "[Colors:Window]\nBackgroundNormal=32,35,38\nForegroundNormal=252,252,252\n")),
              QColor(252, 252, 252));
    EXPECT_EQ(LinuxTrayHost::kdeForeground(write("[Colors:Window]\nForegroundNormal=35,38,41\n"
                                                 "[Colors:Header]\nForegroundNormal=250,251,252\n")),
              QColor(250, 251, 252));
    EXPECT_EQ(LinuxTrayHost::kdeForeground(write("[General]\nColorScheme=BreezeLight\n")), std::nullopt);
    EXPECT_EQ(LinuxTrayHost::kdeForeground(write("[Colors:Window]\nForegroundNormal=red\n")), std::nullopt);
    EXPECT_EQ(LinuxTrayHost::kdeForeground(dir.filePath("missing")), std::nullopt);
}
