#pragma once

#include <QIcon>
#include <QObject>
#include <QPalette>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace kov {

class TrayHost;

// The app's item in the desktop's tray: the display symbol, a click opens the panel, and
// the small menu Linux trays offer on a right click (open, settings, quit).
//
// The icon follows the panel it sits on. A tray that recolours symbolic icons gets the
// installed "kovantri-symbolic" icon by name; any other gets a light or a dark drawing
// chosen from the palette, drawn again when the palette changes.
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

    // The icon for a panel of that palette. symbolic: the tray recolours a named icon.
    static QIcon iconFor(const QPalette& palette, bool symbolic);
    static constexpr const char* symbolicName = "kovantri-symbolic";
    // The colour the plain drawing takes on a panel of that palette.
    static QColor drawingColor(const QPalette& palette);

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
