#include "platform/linux/LinuxUsbHubs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace kov {
namespace {

using Attributes = std::map<QString, QByteArray>;

// Lays a device out as sysfs does: the real folder under devices/, a link to it in the
// bus folder that the code reads.
class SysfsTree {
public:
    SysfsTree() { QDir(dir.path()).mkpath(QStringLiteral("devices")); QDir(dir.path()).mkpath(QStringLiteral("bus")); }

    QString root() const { return dir.filePath(QStringLiteral("bus")); }

    void add(const QString& name, const Attributes& attributes)
    {
        const QString real = dir.filePath(QStringLiteral("devices/") + name);
        QDir().mkpath(real);
        for (const auto& [file, text] : attributes) {
            QFile f(real + QLatin1Char('/') + file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        ASSERT_TRUE(QFile::link(real, root() + QLatin1Char('/') + name));
    }

private:
    QTemporaryDir dir;
};

Attributes device(const QByteArray& cls, const QByteArray& vendor, const QByteArray& product)
{
    return {{QStringLiteral("bDeviceClass"), cls + '\n'},
            {QStringLiteral("idVendor"), vendor + '\n'},
            {QStringLiteral("idProduct"), product + '\n'}};
}

struct DeviceCase {
    const char* what;
    const char* name;
    Attributes attributes;
    QStringList expected;
};

class LinuxUsbHubsDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(LinuxUsbHubsDevice, IsListedOnlyWhenAHub)
{
    const DeviceCase& c = GetParam();
    SysfsTree tree;
    tree.add(QString::fromLatin1(c.name), c.attributes);
    EXPECT_EQ(LinuxUsbHubs(tree.root(), false).currentHubs(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxUsbHubsDevice,
    ::testing::Values(
        DeviceCase{"external hub", "1-1", device("09", "05e3", "0610"), {QStringLiteral("05e3:0610")}},
        DeviceCase{"upper-case hex comes out lower-case", "3-1", device("09", "0BDA", "5411"),
                   {QStringLiteral("0bda:5411")}},
        DeviceCase{"short hex is padded", "3-2", device("9", "5e3", "10"), {QStringLiteral("05e3:0010")}},
        DeviceCase{"root hub by name", "usb1", device("09", "8086", "0002"), {}},
        DeviceCase{"root hub by Linux Foundation vendor", "4-1", device("09", "1d6b", "0003"), {}},
        DeviceCase{"not a hub", "1-2", device("00", "046d", "c52b"), {}},
        DeviceCase{"composite device class", "1-3", device("ef", "0bda", "5411"), {}},
        DeviceCase{"interface folder has no device class", "1-1:1.0",
                   {{QStringLiteral("bInterfaceClass"), "09\n"}}, {}},
        DeviceCase{"missing product", "2-1",
                   {{QStringLiteral("bDeviceClass"), "09\n"}, {QStringLiteral("idVendor"), "05e3\n"}}, {}},
        DeviceCase{"garbage vendor", "2-2", device("09", "zz", "0610"), {}},
        DeviceCase{"vendor beyond 16 bits", "2-3", device("09", "105e3", "0610"), {}},
        DeviceCase{"empty class file", "2-4", device("", "05e3", "0610"), {}}));

TEST(LinuxUsbHubs, ListIsSortedWithoutDuplicatesAndReadAnew)
{
    SysfsTree tree;
    tree.add(QStringLiteral("usb1"), device("09", "1d6b", "0002"));
    tree.add(QStringLiteral("1-1"), device("09", "2109", "2817"));
    tree.add(QStringLiteral("1-1.4"), device("09", "05e3", "0610"));
    tree.add(QStringLiteral("2-1"), device("09", "05E3", "0610")); // a second hub of the same kind
    tree.add(QStringLiteral("1-2"), device("00", "046d", "c52b"));
    const LinuxUsbHubs hubs(tree.root(), false);
    EXPECT_EQ(hubs.currentHubs(), (QStringList{QStringLiteral("05e3:0610"), QStringLiteral("2109:2817")}));

    // Nothing is cached: a hub plugged in later shows on the next call.
    tree.add(QStringLiteral("1-3"), device("09", "0424", "2514"));
    EXPECT_EQ(hubs.currentHubs(),
              (QStringList{QStringLiteral("0424:2514"), QStringLiteral("05e3:0610"), QStringLiteral("2109:2817")}));
}

TEST(LinuxUsbHubs, UnreadableRootGivesNoHubs)
{
    QTemporaryDir dir;
    EXPECT_TRUE(LinuxUsbHubs(dir.filePath(QStringLiteral("absent")), false).currentHubs().isEmpty());
    // A file where the folder should be.
    QFile f(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(LinuxUsbHubs(f.fileName(), false).currentHubs().isEmpty());
}

TEST(LinuxUsbHubs, OnlyAddAndRemoveCountAsAChange)
{
    const struct {
        QByteArrayList actions;
        bool changes;
    } cases[] = {
        {{"add"}, true},
        {{"remove"}, true},
        {{"bind", "change", "add", "bind"}, true},
        {{"bind", "unbind", "change"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxUsbHubs::changesDevices(c.actions), c.changes) << c.actions.join(',').constData();
}

TEST(LinuxUsbHubs, WithoutWatchingNothingIsWatched)
{
    QTemporaryDir dir;
    EXPECT_FALSE(LinuxUsbHubs(dir.path(), false).watching());
}

} // namespace
} // namespace kov
