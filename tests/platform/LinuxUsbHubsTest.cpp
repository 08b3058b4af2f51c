/*
 * Checks how LinuxUsbHubs lists hubs from a sysfs-like folder and how it hears devices come and
 * go. The listing tests build a tree in a temporary folder and pass its bus folder in with
 * watching switched off. The monitor needs a real netlink socket, so its test starts this same
 * binary again under unshare -n, with an environment flag and a filter that pick the disabled
 * inner test, and judges that run by its exit code and output. The inner test announces made-up
 * devices and counts the signals.
 */
#include "fixtures/UdevAnnouncer.h"
#include "platform/linux/LinuxUsbHubs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <endian.h>

#include <cstring>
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

    // The device's folder behind the link, for tests that damage a device after add() has laid it
    // out.
    QString real(const QString& name) const { return dir.filePath(QStringLiteral("devices/") + name); }

    // Returns void because the ASSERT macros return without a value; a failure here marks the test
    // failed but leaves only this method. Each name may be added once, as the link cannot be made
    // over an existing one.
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
    // Removed with the tree, so a LinuxUsbHubs reading root() must be used while the tree lives.
    QTemporaryDir dir;
};

// Ends each value with a newline, as sysfs does, so the reader has to cope with it in every case.
Attributes device(const QByteArray& cls, const QByteArray& vendor, const QByteArray& product)
{
    return {{QStringLiteral("bDeviceClass"), cls + '\n'},
            {QStringLiteral("idVendor"), vendor + '\n'},
            {QStringLiteral("idProduct"), product + '\n'}};
}

// The suite has no name generator, so what may hold spaces; it reaches the output through PrintTo
// and the failure message.
struct DeviceCase {
    const char* what;
    const char* name;
    Attributes attributes;
    QStringList expected;
    friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.what; }
};

class LinuxUsbHubsDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(LinuxUsbHubsDevice, IsListedOnlyWhenAHub)
{
    const DeviceCase& c = GetParam();
    SysfsTree tree;
    tree.add(QString::fromLatin1(c.name), c.attributes);
    EXPECT_EQ(LinuxUsbHubs(tree.root(), false).currentHubs(), c.expected) << c.what;
}

// The two root hub cases isolate one rule each: usb1 has an ordinary vendor, and 4-1 has an
// ordinary name. Vendor 105e3 must be dropped, not cut to 16 bits, which would turn it into the
// valid 05e3.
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
    // Four of the five entries have class 09, but usb1 is a root hub, and 05e3 and 05E3 give the
    // same id once lower-cased, which leaves two.
    EXPECT_EQ(hubs.currentHubs(), (QStringList{QStringLiteral("05e3:0610"), QStringLiteral("2109:2817")}));

    // Nothing is cached: a hub plugged in later shows on the next call.
    tree.add(QStringLiteral("1-3"), device("09", "0424", "2514"));
    EXPECT_EQ(hubs.currentHubs(),
              (QStringList{QStringLiteral("0424:2514"), QStringLiteral("05e3:0610"), QStringLiteral("2109:2817")}));
}

TEST(LinuxUsbHubs, UnreadableEntriesAreSkippedNotFatal)
{
    SysfsTree tree;
    tree.add(QStringLiteral("1-1"), device("09", "05e3", "0610"));
    // A class attribute that cannot be read as a file.
    tree.add(QStringLiteral("1-2"), {{QStringLiteral("idVendor"), "2109\n"}, {QStringLiteral("idProduct"), "2817\n"}});
    // A folder by the attribute's name exists but cannot be opened for reading as a file.
    ASSERT_TRUE(QDir().mkpath(tree.real(QStringLiteral("1-2")) + QStringLiteral("/bDeviceClass")));
    // A vendor attribute that is a link to nowhere.
    tree.add(QStringLiteral("1-3"), {{QStringLiteral("bDeviceClass"), "09\n"}, {QStringLiteral("idProduct"), "2514\n"}});
    ASSERT_TRUE(QFile::link(tree.real(QStringLiteral("gone")), tree.real(QStringLiteral("1-3")) + QStringLiteral("/idVendor")));
    // A bus entry whose device went away between the listing and the read.
    ASSERT_TRUE(QFile::link(tree.real(QStringLiteral("2-9")), tree.root() + QStringLiteral("/2-9")));
    // A file the user may not read (root may read it anyway, so it only counts for others).
    tree.add(QStringLiteral("1-4"), device("09", "0424", "2514"));
    QFile locked(tree.real(QStringLiteral("1-4")) + QStringLiteral("/idProduct"));
    ASSERT_TRUE(locked.setPermissions(QFileDevice::Permissions{}));

    // Only 1-1 is left whole for every user. For root 1-4 counts too, and it goes in front because
    // 0424 sorts before 05e3.
    QStringList expected{QStringLiteral("05e3:0610")};
    if (::geteuid() == 0)
        expected.prepend(QStringLiteral("0424:2514"));
    EXPECT_EQ(LinuxUsbHubs(tree.root(), false).currentHubs(), expected);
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

// The argument is a batch of actions: one add or remove among others is enough, and an empty batch
// is no change.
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

// ---- The udev monitor on a real netlink socket ----

const char* udevNamespaceFlag = "KOVANTRI_UDEV_NETNS";

// Run by the test below in its private network namespace; never on its own, as it
// announces made-up devices to every udev listener of the namespace.
TEST(LinuxUsbHubsNetlink, DISABLED_InsideNamespace)
{
    // The outer test sets this flag; running all disabled tests by hand therefore skips here.
    if (qgetenv(udevNamespaceFlag) != "1")
        GTEST_SKIP() << "runs only inside a private network namespace";
    // The flag alone proves nothing about the namespace, so it is checked before anything is
    // announced.
    ASSERT_TRUE(test::UdevAnnouncer::inPrivateNamespace()) << "not a private namespace";

    QTemporaryDir sysfs;
    // Watching is on by default here. The monitor must be listening before the first notice, since
    // netlink multicast does not keep messages for later listeners.
    LinuxUsbHubs hubs(sysfs.path());
    ASSERT_TRUE(hubs.watching());
    QSignalSpy changed(&hubs, &UsbHubs::devicesChanged);

    test::UdevAnnouncer udev;
    ASSERT_TRUE(udev.ok()) << udev.problem().toStdString();
    auto announce = [&](const char* action, const char* subsystem, const char* devtype) {
        return udev.announce(action, subsystem, devtype);
    };

    // Interfaces, other subsystems and driver binding are not devices coming or going.
    const struct {
        // Each row differs from a counted notice in one field: the devtype, the subsystem, or the
        // action in the last two.
        const char* action;
        const char* subsystem;
        const char* devtype;
    } ignored[] = {{"add", "usb", "usb_interface"}, {"add", "hidraw", "usb_device"}, {"bind", "usb", "usb_device"},
                   {"change", "usb", "usb_device"}};
    for (const auto& n : ignored) {
        ASSERT_TRUE(announce(n.action, n.subsystem, n.devtype));
        // The notice is on the socket already: one pass of the loop reads it.
        QCoreApplication::processEvents();
        EXPECT_EQ(changed.count(), 0) << n.action << " " << n.subsystem << " " << n.devtype;
    }

    ASSERT_TRUE(announce("remove", "usb", "usb_device"));
    // Nothing has run the event loop since the notice was sent, so the signal cannot have come
    // before the wait.
    ASSERT_TRUE(changed.wait(10'000));
    EXPECT_EQ(changed.count(), 1);

    // A hub and the device behind it, queued together: one notice.
    ASSERT_TRUE(announce("add", "usb", "usb_device"));
    ASSERT_TRUE(announce("add", "usb", "usb_device"));
    ASSERT_TRUE(changed.wait(10'000));
    // Gives a second signal the chance to arrive; without this pass the count could read 2 too
    // early. It goes from 1 to 2, not 3, for the pair.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 2);
}

TEST(LinuxUsbHubsNetlink, MonitorHearsDevicesOnARealSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n); the notices are covered by "
                        "OnlyAddAndRemoveCountAsAChange";
    QProcess probe;
    // A trial run with a harmless command tells a machine without unshare or namespaces, which
    // skips, from a real failure of the inner test.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "network namespaces are not available here: " << probe.readAllStandardError().toStdString();

    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(udevNamespaceFlag), QStringLiteral("1"));
    // The child then needs no display server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    inner.setProcessEnvironment(env);
    // Puts errors and test output in one stream, so the checks below search both and a failure
    // prints both.
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=LinuxUsbHubsNetlink.DISABLED_InsideNamespace")});
    ASSERT_TRUE(inner.waitForFinished(60'000));
    const QString output = QString::fromLocal8Bit(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough: GoogleTest also returns it when the filter matches nothing or the
    // test skips itself.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}

} // namespace
} // namespace kov
