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
    Q_OBJECT
public:
    explicit LinuxTrayHost(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // The StatusNotifier watcher is asked without waiting, again whenever another program
    // takes its name or a host comes or goes; until it answers (and while one that never
    // answers holds the name) the tray is not known.
    bool known() const override { return m_known; }
    bool recoloursSymbolicIcons() const override { return m_known && m_symbolic; }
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

    // How long the watcher may take to say whether a host is there.
    static constexpr int answerTimeoutMs = 25000;

private slots:
    void ask();

private:
    PanelHints readHints() const;
    void learn(bool known, bool symbolic);

    QDBusConnection m_bus;
    bool m_known = false;
    bool m_symbolic = false;
    // Tells the answer to the latest question from those of earlier ones.
    quint64 m_asked = 0;
};

} // namespace kov
