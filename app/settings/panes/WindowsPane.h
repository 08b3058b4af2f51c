#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace kov {

class WindowSwitcher;
class WindowSwitcherSettings;

// What the Windows pane needs besides the tools it edits.
struct WindowsPaneEnvironment {
    // Whether other programs' windows can be moved (read when the pane is built and each
    // time the layouts section comes into view).
    std::function<bool()> accessibility;
    // "Grant…": asks the desktop for the permission where it has a way.
    std::function<void()> grantAccessibility;
    // Whether window previews can be taken, and asking for them.
    std::function<bool()> screenRecording;
    std::function<bool()> grantScreenRecording;
};

// The Windows pane: the permission warning, the snapping shortcuts, the window switcher and
// the window layouts saved per monitor setup.
class WindowsSettings : public QWidget {
    Q_OBJECT
public:
    WindowsSettings(WindowSwitcher& sw, WindowsPaneEnvironment env, QWidget* parent = nullptr);

    // The permission warning (hidden while the permission is there).
    QWidget* accessibilityWarning() const { return m_warning; }
    WindowSwitcherSettings* switcherSection() const { return m_switcher; }
    bool axTrusted() const { return m_axTrusted; }

private:
    WindowsPaneEnvironment m_env;
    bool m_axTrusted = false;
    QWidget* m_warning = nullptr;
    WindowSwitcherSettings* m_switcher = nullptr;
};

} // namespace kov
