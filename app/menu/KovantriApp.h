#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace kov {

class MenuActions;
class Timer;
class MenuView;
class TrayItem;

// The application's one scene: a tray item titled "Kovantri" whose panel is the monitor
// menu. Without a tray the panel is an ordinary window.
class KovantriApp : public QObject {
    Q_OBJECT
public:
    // actions: where the menu leads; the application's assembly connects them.
    explicit KovantriApp(std::shared_ptr<MenuActions> actions = nullptr);
    ~KovantriApp() override;

    // The scene the assembly made (one without listeners when there is none).
    static KovantriApp& instance();

    // Installs the scene; the display manager comes to life here, unless queued
    // command-line work reached it first. withPanel false (the command-line modes that
    // only print or place overlays): the tray item is made, but no panel until it is
    // clicked, so nothing refreshes the monitors behind the command's back.
    void install(bool withPanel = true);
    // The menu in an ordinary window (also the command line's window mode).
    void showMenuWindow();
    void togglePanel();
    // Brings the panel up (as a click on the tray item opens it), or to the front when it
    // is up already; without a tray, the menu window.
    void showPanel();

    QWidget* panel() const;
    // Whether the scene stands: the tray item is in the tray, or the menu is offered in a
    // window (no tray, or one that has not answered yet); installed() tells when.
    bool isInstalled() const { return m_installed; }
    // How long a tray that has not said what it is may take before the menu is offered in a
    // window meanwhile.
    static constexpr int trayGraceMs = 1000;
    TrayItem* trayItem() const { return m_tray.get(); }

    static QIcon displayIcon();
    // Shows the panel as a popup hanging from `anchor` (the tray item's place, or the pointer's
    // point), inside the screen; kept in place there when it grows or shrinks while open (its
    // rows and cards fill in after it shows).
    static void openPanelAt(QWidget* panel, const QRect& anchor);
    // Where a panel of that size goes: under the anchor, or above it when the screen's room
    // below is too short; centred on it and clamped into the available area.
    static QPoint panelPosition(const QRect& anchor, const QSize& size, const QRect& available);
    // The panel as the tray's popup: no window frame; outlined where no compositor draws
    // a shadow around it.
    static void makePopup(MenuView* panel);

signals:
    void installed();

private:
    void markInstalled();
    // The tray item where the desktop has a tray, else the menu window; once the tray's
    // host is known.
    void installTray(bool withPanel);
    void ensurePanel();
    void popUpPanel();

    std::shared_ptr<MenuActions> m_actions;
    std::unique_ptr<TrayItem> m_tray;
    // Until the tray says what it is: then the menu window is offered.
    std::unique_ptr<Timer> m_trayWait;
    QPointer<MenuView> m_panel;
    bool m_installed = false;
};

} // namespace kov
