#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace kov {

class MenuActions;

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
    // command-line work reached it first.
    void install();
    // The menu in an ordinary window (also the command line's window mode).
    void showMenuWindow();
    void togglePanel();

    QWidget* panel() const;

    static QIcon displayIcon();

private:
    void ensurePanel();

    std::shared_ptr<MenuActions> m_actions;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QWidget> m_panel;
};

} // namespace kov
