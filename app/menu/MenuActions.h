#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kov {

class MonitorController;

// Where the menu and its cards lead: windows and views that other parts of the app
// provide. An empty hook does nothing (or shows nothing).
struct MenuActions {
    // Opens the settings window at a pane ("general", "monitors", "profiles", ...).
    std::function<void(const QString& pane, const std::optional<QString>& monitorKey)> showSettings;
    std::function<void()> showOnboarding;
    std::function<void(MonitorController&)> showMonitorTest;
    // Whether the brightness and volume keys are on.
    std::function<bool()> mediaKeysEnabled;
    // Content of the all-monitors bar and the profiles row; null while they have none.
    std::function<QWidget*()> makeAllMonitorsBar;
    std::function<QWidget*()> makeProfilesRow;

    // The app's actions, filled in by the parts that provide them.
    static std::shared_ptr<MenuActions> standard();
};

} // namespace kov
