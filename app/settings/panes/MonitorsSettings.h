#pragma once

#include "app/monitors/MonitorController.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kov {

class Defaults;
class DisplayManager;
class SettingsNavigation;

// What the Monitors pane opens elsewhere: the numbered overlay and a monitor's guided test.
struct MonitorsPaneActions {
    std::function<void(double seconds)> identify;
    std::function<void(MonitorController& controller)> openMonitorTest;
};

// The sections of one monitor: its name and test, what happens when it connects, its
// network control and, in expert mode, its identity. Every edit is saved at once through
// the controller's updateSettings; the view keeps nothing of its own.
class MonitorSettingsView : public QWidget {
    Q_OBJECT
public:
    MonitorSettingsView(MonitorControllerPtr controller, DisplayManager& manager, bool expert,
                        MonitorsPaneActions actions, QWidget* parent = nullptr);

    const MonitorControllerPtr& controller() const { return m_controller; }

    // One row of the details grid: the label, then the value.
    static void row(QGridLayout* grid, const QString& label, const QString& value);
    // The details rows of a monitor, in order (label, value).
    static QList<std::pair<QString, QString>> details(const Monitor& monitor, const MonitorSettings& settings);

private:
    void sync();
    void fillInputs();
    void fillDetails();

    MonitorControllerPtr m_controller;
    bool m_expert;
    MonitorsPaneActions m_actions;
    QLabel* m_title = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_control = nullptr;
    QCheckBox* m_autoSwitch = nullptr;
    QComboBox* m_target = nullptr;
    QCheckBox* m_restore = nullptr;
    QCheckBox* m_lgMode = nullptr;
    QCheckBox* m_usbSwitch = nullptr;
    QGridLayout* m_details = nullptr;
};

// The Monitors pane: the choice of monitor (when there are several) above the sections of
// the chosen one, or a note that no monitor is connected. The choice lives in the
// navigation's monitor key, so "Monitor settings…" of a card opens its monitor.
class MonitorsSettings : public QWidget {
    Q_OBJECT
public:
    MonitorsSettings(SettingsNavigation& nav, DisplayManager& manager, Defaults& defaults, MonitorsPaneActions actions,
                     QWidget* parent = nullptr);

    // The monitor shown now; null when none is connected.
    MonitorSettingsView* monitorView() const { return m_view; }

private:
    void rebuild();
    bool expert() const;

    SettingsNavigation& m_nav;
    DisplayManager& m_manager;
    Defaults& m_defaults;
    MonitorsPaneActions m_actions;
    QVBoxLayout* m_stack = nullptr;
    QPointer<QWidget> m_content;
    QPointer<MonitorSettingsView> m_view;
};

} // namespace kov
