#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kov {

class MonitorController;

// Where the menu and its cards lead. The menu asks through the signals; the parts that
// provide the windows (settings, onboarding, the guided test) are connected to them by the
// application's assembly, and any number of listeners may follow. The makers below are
// single providers: each builds a piece of the menu, and an empty one builds nothing.
class MenuActions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the brightness and volume keys are on; empty: the menu reads the setting.
    std::function<bool()> mediaKeysEnabled;
    // Why the brightness and volume keys are not the app's although they are on (which keys
    // another program holds), in the user's language; empty when nothing is wrong.
    std::function<QString()> mediaKeysProblem;
    // Content of the all-monitors bar and the profiles row; null while they have none.
    std::function<QWidget*()> makeAllMonitorsBar;
    std::function<QWidget*()> makeProfilesRow;
    // The version of a release ready to install; empty while there is none.
    std::function<QString()> availableUpdate;

    // The settings window at a pane ("general", "monitors", "profiles", ...).
    void showSettings(const QString& pane, const std::optional<QString>& monitorKey = std::nullopt)
    {
        emit settingsRequested(pane, monitorKey);
    }
    void showOnboarding() { emit onboardingRequested(); }
    void showMonitorTest(MonitorController& controller) { emit monitorTestRequested(&controller); }

signals:
    void settingsRequested(const QString& pane, const std::optional<QString>& monitorKey);
    void onboardingRequested();
    void monitorTestRequested(kov::MonitorController* controller);
    // What mediaKeysEnabled or mediaKeysProblem say has changed.
    void mediaKeysChanged();
    // What availableUpdate says has changed.
    void updateChanged();
};

} // namespace kov
