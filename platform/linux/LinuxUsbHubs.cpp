#include "platform/linux/LinuxUsbHubs.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <libudev.h>

#include <optional>

namespace kov {

namespace {

constexpr quint32 kHubClass = 0x09;
// Linux Foundation: the vendor of the kernel's own root hubs.
constexpr quint32 kRootHubVendor = 0x1d6b;

// A sysfs attribute that holds one hex number ("09", "1D6B"); nullopt when unreadable.
std::optional<quint32> readHex(const QString& path, quint32 max)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = f.read(64).trimmed();
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || value > max)
        return std::nullopt;
    return value;
}

// Root hubs are named usbN; their children are named by bus and port path ("1-1.2").
bool isRootHubName(const QString& name)
{
    if (!name.startsWith(QLatin1String("usb")) || name.size() == 3)
        return false;
    for (int i = 3; i < name.size(); ++i) {
        if (!name.at(i).isDigit())
            return false;
    }
    return true;
}

} // namespace

LinuxUsbHubs::LinuxUsbHubs(QString sysfsRoot, bool watch, QObject* parent)
    : UsbHubs(parent)
    , m_root(std::move(sysfsRoot))
{
    if (!watch)
        return;
    m_udev = udev_new();
    if (!m_udev)
        return;
    udev_monitor* mon = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!mon)
        return;
    if (udev_monitor_filter_add_match_subsystem_devtype(mon, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(mon) < 0) {
        udev_monitor_unref(mon);
        return;
    }
    const int fd = udev_monitor_get_fd(mon);
    if (fd < 0) {
        udev_monitor_unref(mon);
        return;
    }
    m_monitor = mon;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxUsbHubs::readNotices);
}

LinuxUsbHubs::~LinuxUsbHubs()
{
    // The notifier must go before the descriptor it watches is closed.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

QStringList LinuxUsbHubs::currentHubs() const
{
    return hubsUnder(m_root);
}

QStringList LinuxUsbHubs::hubsUnder(const QString& sysfsRoot)
{
    const QDir root(sysfsRoot);
    QStringList hubs;
    // Entries are symbolic links into the device tree; QDir follows them.
    const QStringList names = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (isRootHubName(name))
            continue;
        const QString dir = root.filePath(name) + QLatin1Char('/');
        // Interfaces ("1-1:1.0") have no bDeviceClass and drop out here.
        if (readHex(dir + QLatin1String("bDeviceClass"), 0xff) != kHubClass)
            continue;
        const auto vendor = readHex(dir + QLatin1String("idVendor"), 0xffff);
        const auto product = readHex(dir + QLatin1String("idProduct"), 0xffff);
        if (!vendor || !product || *vendor == kRootHubVendor)
            continue;
        hubs.append(QString::asprintf("%04x:%04x", *vendor, *product));
    }
    hubs.sort();
    hubs.removeDuplicates();
    return hubs;
}

bool LinuxUsbHubs::changesDevices(const QByteArrayList& actions)
{
    for (const QByteArray& a : actions) {
        if (a == "add" || a == "remove")
            return true;
    }
    return false;
}

void LinuxUsbHubs::readNotices()
{
    // Drain everything queued so one burst (a hub and its children) gives one signal.
    QByteArrayList actions;
    while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
        if (const char* action = udev_device_get_action(dev))
            actions.append(QByteArray(action));
        udev_device_unref(dev);
    }
    if (changesDevices(actions))
        emit devicesChanged();
}

} // namespace kov
