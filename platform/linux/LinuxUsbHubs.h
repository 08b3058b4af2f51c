#pragma once

#include "platform/linux/Internal.h"

#include "platform/UsbHubs.h"

#include <QByteArrayList>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace kov {

// Hubs from sysfs, arrivals from a udev monitor read on the main thread.
class LinuxUsbHubs final : public UsbHubs {
    Q_OBJECT
public:
    // sysfsRoot is the folder of USB device entries; tests point it at a fixture tree.
    // watch = false leaves the udev monitor off (watching() is then false).
    explicit LinuxUsbHubs(QString sysfsRoot = QStringLiteral("/sys/bus/usb/devices"),
                          bool watch = true, QObject* parent = nullptr);
    ~LinuxUsbHubs() override;

    QStringList currentHubs() const override;
    bool watching() const override { return m_monitor != nullptr; }

    // The hub identifiers under a sysfs device folder, root hubs left out, sorted, unique.
    static QStringList hubsUnder(const QString& sysfsRoot);
    // Whether one batch of udev actions added or removed a device.
    static bool changesDevices(const QByteArrayList& actions);

private:
    void readNotices();

    QString m_root;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kov
