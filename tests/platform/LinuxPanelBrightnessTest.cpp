/*
 * Reads a panel's backlight from a folder laid out like sysfs and sets it through logind's D-Bus
 * call. Backlights builds the folder, PrivateBus starts a bus daemon for the test, and FakeSession
 * answers on it as logind, writing the level into the same folder the panel reads. Caller and
 * service share one thread, so a call is carried out only while the event loop runs, as in
 * qWaitFor; until then the panel can show only what it remembers.
 */
#include "platform/linux/LinuxPanelBrightness.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A backlight class folder with devices of the given type, maximum and level.
struct Backlights {
    QTemporaryDir dir;
    // An empty type leaves the type file out. Values end in a newline as in sysfs, so the reader
    // has to cope with it.
    void add(const QString& name, const QByteArray& type, const QByteArray& max, const QByteArray& level)
    {
        const QString d = dir.path() + "/" + name;
        if (!type.isEmpty())
            writeFile(d + "/type", type + "\n");
        writeFile(d + "/max_brightness", max + "\n");
        writeFile(d + "/brightness", level + "\n");
    }
};

// logind's session object on a bus of the test's own: it sets the level in the fake sysfs,
// as logind does in the real one, or refuses.
class FakeSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
public:
    // root must be the folder the panel reads, or a level set here never shows there.
    explicit FakeSession(QString root) : m_root(std::move(root)) {}
    QStringList calls;
    bool refuse = false;

public slots:
    // The slot's name and parameter types form the D-Bus method and its signature, two strings and
    // an unsigned 32-bit number. Changing either would leave the panel's call without a match.
    void SetBrightness(const QString& subsystem, const QString& name, uint brightness)
    {
        // Recorded before the refusal, so refused calls are counted too.
        calls << QStringLiteral("%1 %2 %3").arg(subsystem, name).arg(brightness);
        if (refuse) {
            // This replaces the normal reply, and works only while a D-Bus call is being handled.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not the active session"));
            return;
        }
        QFile f(m_root + "/" + name + "/brightness");
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray::number(brightness) + "\n");
    }

private:
    QString m_root;
};

class PrivateBus {
public:
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            return;
        // --nofork keeps the daemon as our own child, so that kill() reaches it; its address comes
        // on standard output.
        m_process.start(daemon, {"--session", "--nofork", "--print-address=1"});
        // The address may arrive in pieces, so reading goes on to the newline. If nothing comes,
        // it stays empty and ok() is false.
        while (m_process.waitForReadyRead(5000)) {
            m_address += m_process.readAllStandardOutput();
            if (m_address.contains('\n'))
                break;
        }
        m_address = m_address.trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps named connections in a process-wide table. Left there, a name would give the
        // next test its old connection to a dead daemon.
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ok() const { return !m_address.isEmpty(); }
    QDBusConnection connect(const QString& name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(QString::fromUtf8(m_address), name);
    }

private:
    QProcess m_process;
    QByteArray m_address;
    QStringList m_names;
};

} // namespace

TEST(LinuxPanelBrightness, ChoosesTheFirmwareBacklightAndSkipsUnusableOnes)
{
    // An empty device means none is chosen. max is compared only when a value is expected.
    struct Case {
        const char* name;
        std::function<void(Backlights&)> setUp;
        const char* device;
        std::optional<qint64> value;
        qint64 max;
    };
    // Of the two mixed cases, one winner sorts before its raw rival by name and the other after
    // it, so name order cannot explain both. In "unreadableLevel" the maximum is good, so the
    // device is still chosen and only its level is missing.
    const Case cases[] = {
        {"none", [](Backlights&) {}, "", std::nullopt, 0},
        {"rawOnly", [](Backlights& b) { b.add("intel_backlight", "raw", "96000", "48000"); }, "intel_backlight", 48000, 96000},
        {"firmwareBeforeRaw",
         [](Backlights& b) {
             b.add("intel_backlight", "raw", "96000", "48000");
             b.add("acpi_video0", "firmware", "15", "7");
         },
         "acpi_video0", 7, 15},
        {"platformBeforeRaw",
         [](Backlights& b) {
             b.add("amdgpu_bl0", "raw", "255", "100");
             b.add("thinkpad_screen", "platform", "20", "10");
         },
         "thinkpad_screen", 10, 20},
        {"zeroMaximumIsNoBacklight", [](Backlights& b) { b.add("broken", "raw", "0", "0"); }, "", std::nullopt, 0},
        {"unreadableLevel", [](Backlights& b) { b.add("odd", "raw", "100", "bright"); }, "odd", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Backlights b;
        c.setUp(b);
        // A connection built from an empty name is not connected, so this test needs no daemon.
        LinuxPanelBrightness panel(b.dir.path(), QDBusConnection(QString()));
        EXPECT_EQ(panel.device(), QString::fromUtf8(c.device));
        const auto level = panel.level();
        // Must stop the test on a mismatch, because the expected value is dereferenced below.
        ASSERT_EQ(level.has_value(), c.value.has_value());
        if (level) {
            EXPECT_EQ(level->value, *c.value);
            EXPECT_EQ(level->max, c.max);
        }
        EXPECT_FALSE(panel.set(1)) << "no bus to reach logind on";
    }
}

TEST(LinuxPanelBrightness, SetsTheLevelThroughLogindAndShowsItAtOnce)
{
    // Declared first, so the bus outlives the session and the panel that use it.
    PrivateBus bus;
    if (!bus.ok())
        GTEST_SKIP() << "dbus-daemon is not available";
    Backlights b;
    b.add("acpi_video0", "firmware", "15", "7");
    FakeSession session(b.dir.path());
    QDBusConnection logind = bus.connect("logind");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(logind.registerObject("/org/freedesktop/login1/session/auto", &session, QDBusConnection::ExportAllSlots));

    // A connection of its own sends the call through the daemon, as between two processes.
    LinuxPanelBrightness panel(b.dir.path(), bus.connect("app"));
    ASSERT_TRUE(panel.set(9));
    // The event loop has not run since the call, so the file still holds 7 and the 9 comes from
    // the panel itself.
    EXPECT_EQ(panel.level()->value, 9) << "the value asked for, before logind has answered";
    ASSERT_TRUE(panel.set(99)); // beyond the maximum: the maximum
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.calls.size() == 2; }, 5000));
    EXPECT_EQ(session.calls, (QStringList{"backlight acpi_video0 9", "backlight acpi_video0 15"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel.level()->value == 15; }, 5000));

    // A refusal leaves the level where it was.
    session.refuse = true;
    // True means the request was sent, not that it was granted.
    ASSERT_TRUE(panel.set(3));
    // The 3 shows until the refusal arrives; then the level is again the 15 in the file.
    EXPECT_EQ(panel.level()->value, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.level()->value == 15; }, 5000));
    // Two calls before and one now: a refusal is not tried again.
    EXPECT_EQ(session.calls.size(), 3);
}

#include "LinuxPanelBrightnessTest.moc"
