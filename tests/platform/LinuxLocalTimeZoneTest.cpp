#include "platform/linux/LinuxLocalTimeZone.h"

#include <QDir>
#include <QFile>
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
