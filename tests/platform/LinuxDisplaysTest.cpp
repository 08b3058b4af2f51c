/*
 * Checks EDID identity decoding, the RandR comparison and naming helpers, and LinuxDisplays
 * itself. The helper tests feed tables of values to free functions and need neither an X server
 * nor a bus. The last test starts its own dbus-daemon and sends sleep signals through it to one
 * connection shared by a LinuxDisplays object and a Marker; the marker's arrival tells the test
 * when the wake count can be read. The moc file is included at the end because a Q_OBJECT class is
 * defined in this source file.
 */
#include "platform/Edid.h"
#include "platform/linux/LinuxDisplays.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace kov {
namespace {

// Builds a zero-filled block with the fixed EDID header in bytes 0 to 7 and idBytes from offset 8
// on. Both loops stop at size, so a block shorter than its contents is cut rather than overrun.
QByteArray edidBlock(std::initializer_list<quint8> idBytes, qsizetype size = 128)
{
    QByteArray b(size, '\0');
    const quint8 header[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    for (qsizetype i = 0; i < qMin<qsizetype>(8, size); ++i)
        b[i] = char(header[i]);
    qsizetype i = 8;
    for (quint8 v : idBytes) {
        if (i < size)
            b[i] = char(v);
        ++i;
    }
    return b;
}

// The vendor is read high byte first, model and serial low byte first: 10 ac gives 0x10ac, 41 a0
// gives 0xa041 and 4c 32 30 30 gives 0x3030324c. The serial ends at byte 15, so 16 bytes are
// enough, while 15 must yield default Ids and not a partly filled result.
TEST(Edid, DecodesIdentityFields)
{
    // "DEL" packs to 0x10ac; bytes above 0x7f must not sign-extend into the neighbours.
    const QByteArray dell = edidBlock({0x10, 0xac, 0x41, 0xa0, 0x4c, 0x32, 0x30, 0x30});
    QByteArray badHeader = dell;
    badHeader[0] = 0x01;
    const struct {
        const char* what;
        QByteArray edid;
        edid::Ids expected;
    } cases[] = {
        {"full block", dell, {0x10ac, 0xa041, 0x3030324c}},
        {"high bytes", edidBlock({0xff, 0xfe, 0xff, 0x80, 0xff, 0xff, 0xff, 0xff}), {0xfffe, 0x80ff, 0xffffffff}},
        {"only the first 16 bytes", dell.left(16), {0x10ac, 0xa041, 0x3030324c}},
        {"cut before the serial ends", dell.left(15), {}},
        {"no header", badHeader, {}},
        {"empty", QByteArray(), {}},
    };
    for (const auto& c : cases) {
        const edid::Ids got = edid::decodeIds(c.edid);
        EXPECT_EQ(got.vendor, c.expected.vendor) << c.what;
        EXPECT_EQ(got.model, c.expected.model) << c.what;
        EXPECT_EQ(got.serial, c.expected.serial) << c.what;
    }
}

// A change of mode, size or rotation counts as DisplaySetMode, and a change of position as
// DisplayMoved. Rotation must be compared by itself: its case leaves geometry and mode as they
// were.
TEST(RandrChanges, FlagsForOneOutput)
{
    using randr::OutputState;
    const OutputState base{QRect(0, 0, 1920, 1080), 0x41, 1, true};
    // Each case edits a fresh copy of base, so just the fields named in its lambda differ from the
    // state before.
    auto with = [&](auto change) {
        OutputState s = base;
        change(s);
        return s;
    };
    const struct {
        const char* what;
        std::optional<OutputState> before, after;
        quint32 flags;
    } cases[] = {
        {"came online", std::nullopt, base, DisplayAdded},
        {"went offline", base, std::nullopt, DisplayRemoved},
        {"never online", std::nullopt, std::nullopt, 0},
        {"unchanged", base, base, 0},
        {"new mode, same size", base, with([](OutputState& s) { s.mode = 0x42; }), DisplaySetMode},
        {"new size", base, with([](OutputState& s) { s.geometry.setSize({1280, 720}); }), DisplaySetMode},
        {"rotated", base, with([](OutputState& s) { s.rotation = 2; }), DisplaySetMode},
        {"moved", base, with([](OutputState& s) { s.geometry.moveTo(1920, 0); }), DisplayMoved},
        {"lost main", base, with([](OutputState& s) { s.main = false; }), DisplaySetMain},
        {"moved and resized", base,
         with([](OutputState& s) {
             s.geometry = QRect(100, 50, 1280, 720);
             s.mode = 0x42;
         }),
         DisplaySetMode | DisplayMoved},
    };
    for (const auto& c : cases) {
        const quint32 flags = randr::changeFlags(c.before, c.after);
        EXPECT_EQ(flags, c.flags) << c.what;
        // X has no announced start of a change.
        EXPECT_FALSE(flags & DisplayBeginConfiguration) << c.what;
    }
}

// The ids are listed out of order on both sides, yet the result must ascend. 0x50 is the same in
// both and is left out, 0x60 moves from (1920, 0) to (0, 1080), 0x70 is missing afterwards and
// 0x80 is new.
TEST(RandrChanges, ListsChangedOutputsByAscendingId)
{
    const randr::OutputState a{QRect(0, 0, 1920, 1080), 1, 1, true};
    const randr::OutputState b{QRect(1920, 0, 2560, 1440), 2, 1, false};
    const randr::ScreenState before{{0x60, b}, {0x50, a}, {0x70, a}};
    randr::OutputState bMoved = b;
    bMoved.geometry.moveTo(0, 1080);
    const randr::ScreenState after{{0x80, b}, {0x60, bMoved}, {0x50, a}};
    const QList<QPair<quint32, quint32>> expected{
        {0x60, DisplayMoved}, {0x70, DisplayRemoved}, {0x80, DisplayAdded}};
    EXPECT_EQ(randr::changes(before, after), expected);
    EXPECT_TRUE(randr::changes(after, after).isEmpty());
}

// The rate is the dot clock divided by htotal * vtotal: 148500000 / (2200 * 1125) = 60.
// Interlacing doubles it, so 74250000 gives 30 frames but 60 fields. Double scan doubles the line
// count from 525 to 1050, which halves the rate. A zero clock or zero totals must give 0, not a
// division by zero.
TEST(RandrModes, RefreshRate)
{
    // Mode flag bits as RandR sends them.
    constexpr quint32 kInterlace = 16;
    constexpr quint32 kDoubleScan = 32;
    const struct {
        const char* what;
        quint32 dotClock, htotal, vtotal, flags;
        double hz;
    } cases[] = {
        {"1080p60", 148500000, 2200, 1125, 0, 60.0},
        {"1080i counts fields", 74250000, 2200, 1125, kInterlace, 60.0},
        {"double scan halves", 25175000, 800, 525, kDoubleScan, 25175000.0 / (800 * 1050)},
        {"no clock", 0, 2200, 1125, 0, 0},
        {"no totals", 148500000, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(randr::refreshRate(c.dotClock, c.htotal, c.vtotal, c.flags), c.hz, 1e-9) << c.what;
}

// Names match with or without a dash and in either case, but "DP-1" must stay external although
// "eDP-1" contains it. An empty name is not builtin.
TEST(RandrModes, BuiltinConnectorNames)
{
    for (const char* name : {"eDP-1", "eDP1", "LVDS-1", "LVDS1", "DSI-1", "edp-2"})
        EXPECT_TRUE(randr::isBuiltinName(QString::fromLatin1(name))) << name;
    for (const char* name : {"DP-1", "HDMI-A-0", "DVI-D-1", "VGA-1", "screen", ""})
        EXPECT_FALSE(randr::isBuiltinName(QString::fromLatin1(name))) << name;
}

TEST(LinuxDisplays, WithoutAnXDisplayTheListIsEmptyAndSaysWhy)
{
    // DISPLAY is process-wide, so it is removed just while the object is constructed and put back
    // before the checks, leaving later tests their own display.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const LinuxDisplays unset{QString(), QDBusConnection(QString()), nullptr, QStringLiteral("/nonexistent/drm")};
    if (!savedDisplay.isEmpty())
        qputenv("DISPLAY", savedDisplay);
    EXPECT_TRUE(unset.online().isEmpty());
    EXPECT_FALSE(unset.problem().isEmpty());

    // With a display name given, the problem text has to include that name.
    const LinuxDisplays unreachable(QStringLiteral(":65000"), QDBusConnection(QString()), nullptr,
                                    QStringLiteral("/nonexistent/drm"));
    EXPECT_TRUE(unreachable.online().isEmpty());
    EXPECT_TRUE(unreachable.problem().contains(QLatin1String(":65000"))) << unreachable.problem().toStdString();
}

// A bus of our own where one connection plays logind.
class PrivateBus {
public:
    // Leaves address empty when dbus-daemon is not installed, which the test takes as its cue to
    // skip.
    PrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return;
        // Without forking, the daemon stays this QProcess's own child, so the destructor can kill
        // it.
        process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        // The address may arrive in pieces, so reading goes on until a newline ends it or nothing
        // comes for five seconds.
        while (process.waitForReadyRead(5000)) {
            address += process.readAllStandardOutput();
            if (address.contains('\n'))
                break;
        }
        address = address.trimmed();
    }
    // Qt keeps connections by name for the whole process, so each is dropped here before the
    // daemon is stopped. Waiting afterwards keeps the QProcess from being destroyed while its
    // child still runs.
    ~PrivateBus()
    {
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        process.kill();
        process.waitForFinished();
    }
    // Names must differ: Qt returns the existing connection for a name already in use, and two
    // roles would then share one sender.
    QDBusConnection connect(const QString& name)
    {
        names.append(name);
        return QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    }

    QByteArray address;

private:
    QProcess process;
    QStringList names;
};

QDBusMessage managerSignal(const QString& name)
{
    return QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                      QStringLiteral("org.freedesktop.login1.Manager"), name);
}

// The argument is true just before the system sleeps and false once it has resumed.
QDBusMessage prepareForSleep(bool sleeping)
{
    QDBusMessage m = managerSignal(QStringLiteral("PrepareForSleep"));
    m << sleeping;
    return m;
}

// Signals on one connection are handed out in order: once a marker sent after some
// signals has arrived, every receiver has seen those signals.
class Marker : public QObject {
    Q_OBJECT
public:
    // The empty service name accepts the marker from any sender. The bus passed in must be the
    // connection the tested object listens on, as order holds only within one connection.
    explicit Marker(QDBusConnection bus)
    {
        bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("TestMarker"), this, SLOT(arrive()));
    }
signals:
    void arrived();
private slots:
    void arrive() { emit arrived(); }
};

TEST(LinuxDisplays, WakesOnlyWhenLogindSaysSleepIsOver)
{
    // Declared first, so it is destroyed last: the connections, displays and marker below are gone
    // before the daemon is killed.
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection logind = bus.connect(QStringLiteral("logind"));
    QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
    const QDBusConnection listener = bus.connect(QStringLiteral("listener"));
    ASSERT_TRUE(logind.isConnected() && impostor.isConnected() && listener.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    // The X display cannot be reached here, so this also shows that wake notices work without one.
    const LinuxDisplays displays(QStringLiteral(":65000"), listener);
    QSignalSpy woke(&displays, &Displays::woke);
    Marker marker(listener);
    QSignalSpy marks(&marker, &Marker::arrived);
    // Sends a marker from logind and waits for it. The count is compared first because the marker
    // may already have arrived, in which case wait() would sit out its five seconds for another
    // one.
    auto settle = [&] {
        const qsizetype before = marks.count();
        EXPECT_TRUE(logind.send(managerSignal(QStringLiteral("TestMarker"))));
        return marks.count() > before || marks.wait(5000);
    };

    // Anyone may send a signal with logind's path and name; only logind's own count.
    ASSERT_TRUE(impostor.send(prepareForSleep(false)));
    // A round trip on the same connection: the daemon has routed the signal before it answers.
    impostor.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
    // Going to sleep is not waking.
    ASSERT_TRUE(logind.send(prepareForSleep(true)));
    ASSERT_TRUE(settle());
    // Two signals have passed by now: the impostor's "false", which would count as a wake if the
    // sender were ignored, and logind's "true".
    EXPECT_EQ(woke.count(), 0);

    ASSERT_TRUE(logind.send(prepareForSleep(false)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(woke.count(), 1);
}

} // namespace
} // namespace kov

#include "LinuxDisplaysTest.moc"
