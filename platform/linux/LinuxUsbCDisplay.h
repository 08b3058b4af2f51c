#pragma once

#include "platform/linux/Internal.h"

#include "platform/UsbCDisplay.h"

#include <QString>

namespace kov {

// The USB Type-C class in sysfs: a display connection is a port partner (the device at the
// other end of the cable) with an active alternate mode of the DisplayPort standard
// (SVID ff01).
class LinuxUsbCDisplay final : public UsbCDisplay {
public:
    // root is the Type-C class folder; tests point it at a fixture tree.
    explicit LinuxUsbCDisplay(QString root = QStringLiteral("/sys/class/typec"));

    bool connected() const override;

private:
    QString m_root;
};

} // namespace kov
