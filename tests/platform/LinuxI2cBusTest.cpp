/*
 * Points LinuxI2cBus at paths that cannot serve as a bus: a missing node, a plain file and a file
 * with no access rights. Construction must still succeed, writes and reads must come back false,
 * and problem() must hold a word that tells the user what to do.
 */
#include "platform/linux/LinuxI2cBus.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kov {
namespace {

// Without a usable node the bus fails every transaction like a silent monitor and keeps
// the reason for diagnostics.
TEST(LinuxI2cBus, UnusableNodesFailQuietlyWithAReason)
{
    QTemporaryDir dir;
    const QString regular = dir.filePath(QStringLiteral("i2c-3"));
    {
        // The block closes the file, so its content is on disk before the bus opens the same path.
        QFile f(regular);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a bus");
    }
    const struct {
        const char* what;
        QString path;
        const char* reason;
    } cases[] = {
        {"no node (i2c-dev not loaded)", dir.filePath(QStringLiteral("i2c-9")), "i2c-dev"},
        {"not an I2C device", regular, "not an I2C bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinuxI2cBus bus(c.path);
        EXPECT_EQ(bus.name(), c.path);
        EXPECT_TRUE(bus.problem().contains(QLatin1String(c.reason))) << bus.problem().toStdString();
        EXPECT_FALSE(bus.write(QByteArray::fromHex("51820110ac")));
        EXPECT_FALSE(bus.read(12));
        // The failed transfers must not replace the reason found at construction.
        EXPECT_TRUE(bus.problem().contains(QLatin1String(c.reason)));
    }
    // Nothing was written into the file that pretended to be a bus.
    QFile f(regular);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a bus"));
}

TEST(LinuxI2cBus, NoAccessSaysHowToGetIt)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can open anything";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("i2c-4"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An empty permission set is mode 000, which shuts out even the owner, though not root; hence
    // the skip above.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    LinuxI2cBus bus(path);
    EXPECT_TRUE(bus.problem().contains(QLatin1String("udev"))) << bus.problem().toStdString();
    EXPECT_FALSE(bus.write(QByteArray::fromHex("51820110ac")));
}

} // namespace
} // namespace kov
