#pragma once

#include "platform/linux/Internal.h"

#include "platform/TrayHost.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <optional>

namespace kov {

// The tray of a Linux desktop. Qt shows the app's item through the StatusNotifierItem
// protocol whenever a StatusNotifier host is registered with the watcher on the session
// bus; such hosts (KDE Plasma, the GNOME AppIndicator extension, waybar...) look the icon
// up by name and recolour symbolic icons. Older trays (XEmbed) show the pixels as sent.
//
// Neither protocol tells the panel's shade to the item, so it is found where the desktop
// says it: the XEmbed tray's own colours (Xfce's panel sets them for both kinds of item),
// KDE's colour scheme, GNOME's always dark top bar, a dark GTK theme's name.
class LinuxTrayHost final : public TrayHost {
public:
    explicit LinuxTrayHost(const QDBusConnection& bus = QDBusConnection::sessionBus());

    bool recoloursSymbolicIcons() const override;
    std::optional<QColor> iconColor() const override;

    // What the desktop says of its panel, each where it says it.
    struct PanelHints {
        // The tray's _NET_SYSTEM_TRAY_COLORS foreground.
        std::optional<QColor> trayForeground;
        // XDG_CURRENT_DESKTOP.
        QString desktops;
        // KDE's colour scheme: the text colour of the panel's colour set.
        std::optional<QColor> kdeForeground;
        // The GTK theme (XSETTINGS Net/ThemeName).
        QString gtkTheme;
    };
    static std::optional<QColor> iconColorFor(const PanelHints& hints);
    // A string setting of an _XSETTINGS_SETTINGS property; none when absent or malformed.
    static std::optional<QString> xsettingsString(const QByteArray& blob, const QByteArray& name);
    // The panel's text colour in a kdeglobals file; none when it names none.
    static std::optional<QColor> kdeForeground(const QString& kdeglobalsPath);

private:
    PanelHints readHints() const;

    QDBusConnection m_bus;
};

} // namespace kov
