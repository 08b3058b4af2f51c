#pragma once

#include "platform/TrayHost.h"

#include <QIcon>
#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace kov {

// The app's item in the desktop's tray: the display symbol, a click opens the panel, and
// the small menu Linux trays offer on a right click (open, settings, quit).
//
// The icon follows the panel it sits on. A tray that recolours symbolic icons gets the
// installed "kovantri-symbolic" icon by name; any other gets a drawing in the ink the
// desktop's word on its panel gives (a light drawing ringed in dark where it says nothing),
// chosen again when the desktop's palette or theme changes.
class TrayItem : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> openPanel;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    TrayItem(const TrayHost* host, Actions actions, QObject* parent = nullptr);
    ~TrayItem() override;

    // The icon drawn in that ink. symbolic: the tray recolours a named icon.
    static QIcon iconFor(const TrayInk& ink, bool symbolic);
    static constexpr const char* symbolicName = "kovantri-symbolic";

    QSystemTrayIcon* tray() const { return m_tray.get(); }
    QMenu* contextMenu() const { return m_menu.get(); }
    // Picks the icon again (the palette or the tray may have changed).
    void updateIcon();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const TrayHost* m_host;
    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
};

} // namespace kov
