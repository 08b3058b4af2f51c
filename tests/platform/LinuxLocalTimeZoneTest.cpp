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
