#pragma once

#include "platform/linux/Internal.h"

#include "platform/TrayHost.h"

#include <QDBusConnection>

namespace kov {

// The tray of a Linux desktop. Qt shows the app's item through the StatusNotifierItem
// protocol whenever a StatusNotifier host is registered with the watcher on the session
// bus; such hosts (KDE Plasma, the GNOME AppIndicator extension, waybar...) look the icon
// up by name and recolour symbolic icons. Older trays (XEmbed) show the pixels as sent.
class LinuxTrayHost final : public TrayHost {
public:
    explicit LinuxTrayHost(const QDBusConnection& bus = QDBusConnection::sessionBus());

    bool recoloursSymbolicIcons() const override;

private:
    QDBusConnection m_bus;
};

} // namespace kov
