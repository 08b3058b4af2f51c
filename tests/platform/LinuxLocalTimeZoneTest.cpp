#include "platform/linux/LinuxLocalTimeZone.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace kov {
namespace {

const QString zoneinfo = QStringLiteral("/usr/share/zoneinfo/");

// Replaces the link the way timedated does: a new link renamed over the old one.
bool pointAt(const QString& link, const QString& zone)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    if (!QFile::link(zoneinfo + zone, fresh))
        return false;
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

// Copies a zone's file over the target the way some installers set the zone: written
// beside it, then renamed over it.
bool copyZoneFileOver(const QString& target, const QString& zone)
{
    const QString fresh = target + QStringLiteral(".new");
    QFile::remove(fresh);
    if (!QFile::copy(zoneinfo + zone, fresh))
        return false;
    return std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) == 0;
}

// Leaves TZ unset for a test and puts it back after.
struct TzUnsetForTest {
    bool wasSet = qEnvironmentVariableIsSet("TZ");
    QByteArray value = qgetenv("TZ");
    TzUnsetForTest() { qunsetenv("TZ"); }
    ~TzUnsetForTest()
    {
        if (wasSet)
            qputenv("TZ", value);
    }
};

} // namespace

TEST(LinuxLocalTimeZone, ZoneIdsFromLinkTargets)
{
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfLink("/usr/share/zoneinfo/Europe/Berlin"), "Europe/Berlin");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfLink("/usr/share/zoneinfo/posix/America/New_York"), "America/New_York");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfLink("/var/db/timezone/zoneinfo/right/Asia/Tokyo"), "Asia/Tokyo");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfLink("/etc/zoneinfo/UTC"), "UTC");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfLink("/opt/zones/Berlin"), "");
}

TEST(LinuxLocalTimeZone, FollowsTheReplacedLinkAndIgnoresOtherFiles)
{
    if (!QFile::exists(zoneinfo + "Europe/Berlin") || !QFile::exists(zoneinfo + "Asia/Tokyo"))
        GTEST_SKIP() << "no zone database";
    const bool tzSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray tz = qgetenv("TZ");
    qunsetenv("TZ");

    QTemporaryDir etc;
    const QString link = etc.filePath("localtime");
    ASSERT_TRUE(pointAt(link, "Europe/Berlin"));
    LinuxLocalTimeZone local(link);
    EXPECT_EQ(local.zone().id(), "Europe/Berlin");

    QStringList heard;
    QObject::connect(&local, &LocalTimeZone::changed, [&] { heard << QString::fromUtf8(local.zone().id()); });
    QSignalSpy spy(&local, &LocalTimeZone::changed);
    QFile other(etc.filePath("hostname"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("box\n");
    other.close();
    ASSERT_TRUE(pointAt(link, "Asia/Tokyo"));
    ASSERT_TRUE(spy.wait(5000));
    // The first notice is the zone change, not the unrelated file before it.
    EXPECT_EQ(heard.first(), "Asia/Tokyo");
    EXPECT_EQ(local.zone().id(), "Asia/Tokyo");

    if (tzSet)
        qputenv("TZ", tz);
}

} // namespace kov

namespace kov {

// A copied zone file names no zone; its content does. A change of the copy is heard and
// read as the new zone, not the stale /etc/timezone.
TEST(LinuxLocalTimeZone, FollowsTheContentOfACopiedZoneFile)
{
    if (!QFile::exists(zoneinfo + "Europe/Berlin") || !QFile::exists(zoneinfo + "Asia/Tokyo"))
        GTEST_SKIP() << "no zone database";
    TzUnsetForTest noTz;
    QTemporaryDir etc;
    const QString copy = etc.filePath("localtime");
    ASSERT_TRUE(copyZoneFileOver(copy, "Asia/Tokyo"));
    ASSERT_FALSE(QFileInfo(copy).isSymLink());
    LinuxLocalTimeZone local(copy, zoneinfo);
    EXPECT_EQ(local.zone().offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC)), 9 * 3600);
    EXPECT_EQ(local.zone().id(), LinuxLocalTimeZone::zoneIdOfContent(zoneinfo, [&] {
                  QFile f(zoneinfo + "Asia/Tokyo");
                  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
              }()));

    QSignalSpy spy(&local, &LocalTimeZone::changed);
    ASSERT_TRUE(copyZoneFileOver(copy, "Europe/Berlin"));
    ASSERT_TRUE(spy.wait(5000));
    const QTimeZone now = local.zone();
    EXPECT_EQ(now.offsetFromUtc(QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC)), 3600);
    EXPECT_EQ(now.offsetFromUtc(QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)), 7200) << "with summer time";

    // Written in place too (no rename): the same content read anew.
    {
        QFile f(copy);
        QFile tokyo(zoneinfo + "Asia/Tokyo");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && tokyo.open(QIODevice::ReadOnly));
        f.write(tokyo.readAll());
    }
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(local.zone().offsetFromUtc(QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC)), 9 * 3600);
}

// Which file of a database holds a content: names of zones only, none for a stranger.
TEST(LinuxLocalTimeZone, ZoneOfAContentInASmallDatabase)
{
    QTemporaryDir root;
    QDir(root.path()).mkpath("Europe");
    QDir(root.path()).mkpath("posix/Europe");
    auto put = [&](const QString& name, const QByteArray& content) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    put("Europe/Oslo", "TZif-b");
    put("Europe/Berlin", "TZif-b");
    put("posix/Europe/Andorra", "TZif-b");
    put("Europe/Paris", "TZif-p");
    put("posixrules", "TZif-r");
    put("zone.tab", "TZif-t");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), "TZif-b"), "Europe/Berlin") << "first by name";
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), "TZif-p"), "Europe/Paris");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), "TZif-r"), "") << "no zone's name";
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), "TZif-t"), "");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), "TZif-x"), "");
    EXPECT_EQ(LinuxLocalTimeZone::zoneIdOfContent(root.path(), ""), "");
}

} // namespace kov

#include <QProcess>
#include <QStandardPaths>

#include <ctime>

namespace kov {
namespace {

// Zones of our own, built by the system's zone compiler in the forms a system may carry.
const char* const kZoneSource = R"(
Rule EU 1981 max - Mar lastSun 1:00u 1:00 S
Rule EU 1996 max - Oct lastSun 1:00u 0 -
Rule US 2007 max - Mar Sun>=8 2:00 1:00 D
Rule US 2007 max - Nov Sun>=1 2:00 0 S
Zone Fix/Berlin 0:53:28 - LMT 1893 Apr
 1:00 - CET 1981 Apr
 1:00 EU CE%sT
Zone Fix/NewYork -4:56:02 - LMT 1883 Nov 18 17:00u
 -5:00 - EST 2007 Apr
 -5:00 US E%sT
Zone Fix/Kathmandu 5:41:16 - LMT 1920
 5:30 - +0530 1986
 5:45 - +0545
Zone Fix/Moves 3:00 - +03 2030 Jan 1
 4:00 - +04
)";

QString zoneCompiler()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("zic"), {"/usr/sbin", "/sbin", "/usr/bin"});
    return found;
}

// Compiles the zones into dir with the given options; false when zic fails.
bool compileZones(const QString& dir, const QStringList& options)
{
    const QString source = dir + QStringLiteral("/zones.src");
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(kZoneSource);
    f.close();
    QProcess p;
    p.start(zoneCompiler(), options + QStringList{QStringLiteral("-d"), dir + QStringLiteral("/out"), source});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray zoneFileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The offset the C library gives for a moment with this zone file as TZ.
long libcOffset(const QString& file, qint64 at)
{
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray was = qgetenv("TZ");
    qputenv("TZ", ":" + QFile::encodeName(file));
    tzset();
    const time_t t = time_t(at);
    struct tm tm {};
    localtime_r(&t, &tm);
    if (wasSet)
        qputenv("TZ", was);
    else
        qunsetenv("TZ");
    tzset();
    return tm.tm_gmtoff;
}

qint64 noonUtc(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch(); }

} // namespace

// A zone file that matches nothing in the database byte for byte (built slim or fat, with
// leap seconds as right/ zones are, or a zone of one's own) is read for its own rules, and
// gives the offsets the C library gives.
TEST(LinuxLocalTimeZone, ReadsTheOffsetsOfAnyZoneFileAsTheCLibraryDoes)
{
    if (zoneCompiler().isEmpty())
        GTEST_SKIP() << "no zone compiler";
    QTemporaryDir dir;
    QFile leaps(dir.filePath("leaps"));
    ASSERT_TRUE(leaps.open(QIODevice::WriteOnly));
    leaps.write("Leap 2016 Dec 31 23:59:60 + S\n");
    leaps.close();
    const struct {
        const char* form;
        QStringList options;
    } forms[] = {
        {"slim", {"-b", "slim"}},
        {"fat", {"-b", "fat"}},
        {"right", {"-b", "slim", "-L", dir.filePath("leaps")}},
    };
    const struct {
        const char* zone;
        qint64 at;
        int offset;
    } cases[] = {
        {"Fix/Berlin", noonUtc(2026, 1, 15), 3600},     {"Fix/Berlin", noonUtc(2026, 7, 15), 7200},
        {"Fix/Berlin", noonUtc(2040, 7, 15), 7200},     {"Fix/NewYork", noonUtc(2026, 1, 15), -18000},
        {"Fix/NewYork", noonUtc(2026, 7, 15), -14400},  {"Fix/Kathmandu", noonUtc(2026, 7, 15), 20700},
        {"Fix/Kathmandu", noonUtc(1950, 7, 15), 19800}, {"Fix/Moves", noonUtc(2026, 7, 15), 10800},
        {"Fix/Moves", noonUtc(2031, 7, 15), 14400},
    };
    for (const auto& form : forms) {
        const QString out = dir.filePath(form.form);
        QDir().mkpath(out);
        ASSERT_TRUE(compileZones(out, form.options)) << form.form;
        for (const auto& c : cases) {
            const QString file = out + "/out/" + c.zone;
            const QTimeZone zone = LinuxLocalTimeZone::zoneOfFile(zoneFileBytes(file), c.at);
            const QDateTime at = QDateTime::fromSecsSinceEpoch(c.at, QTimeZone::utc());
            ASSERT_TRUE(zone.isValid()) << form.form << " " << c.zone;
            EXPECT_EQ(zone.offsetFromUtc(at), c.offset) << form.form << " " << c.zone << " " << c.at;
            EXPECT_EQ(zone.offsetFromUtc(at), libcOffset(file, c.at)) << form.form << " " << c.zone << " " << c.at;
        }
    }
    // Where the rule holds, the zone keeps it, and with it the next summer's change.
    const QTimeZone berlin = LinuxLocalTimeZone::zoneOfFile(zoneFileBytes(dir.filePath("slim/out/Fix/Berlin")), noonUtc(2026, 1, 15));
    EXPECT_EQ(berlin.offsetFromUtc(QDateTime::fromSecsSinceEpoch(noonUtc(2027, 7, 1), QTimeZone::utc())), 7200);

    for (const QByteArray& junk : {QByteArray(), QByteArray("TZif"), QByteArray("TZif2").leftJustified(44, '\0'),
                                   QByteArray("not a zone file at all, but long enough to hold a header")})
        EXPECT_FALSE(LinuxLocalTimeZone::zoneOfFile(junk, noonUtc(2026, 1, 15)).isValid()) << junk.toStdString();
}

// The local zone is taken from a copy or a link of such a file, whatever its name.
TEST(LinuxLocalTimeZone, TakesTheZoneOfAFileTheDatabaseDoesNotHold)
{
    if (zoneCompiler().isEmpty())
        GTEST_SKIP() << "no zone compiler";
    TzUnsetForTest noTz;
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("slim"));
    QDir().mkpath(dir.filePath("zoneinfo"));
    ASSERT_TRUE(compileZones(dir.filePath("slim"), {"-b", "slim"}));
    // The database holds the same zone, built otherwise: no byte-for-byte match.
    ASSERT_TRUE(compileZones(dir.filePath("zoneinfo"), {"-b", "fat"}));
    const QString database = dir.filePath("zoneinfo/out");
    const QDateTime january(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    const QDateTime july(QDate(2026, 7, 15), QTime(12, 0), QTimeZone::utc());

    const QString copy = dir.filePath("etc/localtime");
    QDir().mkpath(dir.filePath("etc"));
    ASSERT_TRUE(QFile::copy(dir.filePath("slim/out/Fix/NewYork"), copy));
    LinuxLocalTimeZone copied(copy, database);
    EXPECT_EQ(copied.zone().offsetFromUtc(january), -18000);
    EXPECT_EQ(copied.zone().offsetFromUtc(july), -14400);

    const QString link = dir.filePath("etc2/localtime");
    QDir().mkpath(dir.filePath("etc2"));
    ASSERT_TRUE(QFile::link(dir.filePath("slim/out/Fix/Kathmandu"), link));
    LinuxLocalTimeZone linked(link, database);
    EXPECT_EQ(linked.zone().offsetFromUtc(july), 20700);
}

} // namespace kov
