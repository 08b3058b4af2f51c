#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace kov {

class WindowManager;
class WindowSwitcher;
class WindowSwitcherSettings;

// What the Windows pane needs besides the tools it edits.
struct WindowsPaneEnvironment {
    // Whether other programs' windows can be moved (read when the pane is built and each
    // time the layouts section comes into view).
    std::function<bool()> accessibility;
    // "Try again": looks again whether other windows can be moved and the keys taken.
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
    WindowsSettings(WindowSwitcher& sw, WindowManager& wm, WindowsPaneEnvironment env, QWidget* parent = nullptr);

    // The permission warning (hidden while the permission is there).
    QWidget* accessibilityWarning() const { return m_warning; }
    WindowSwitcherSettings* switcherSection() const { return m_switcher; }
    bool axTrusted() const { return m_axTrusted; }
    QCheckBox* snappingSwitch() const { return m_snapping; }
    // The grid of shortcuts, dimmed while snapping is off.
    QWidget* shortcutGrid() const { return m_shortcuts; }
    double shortcutOpacity() const;
    // The row's note on its key: empty while the key is the app's or snapping is off, else
    // why it is not (another program holds it, or keys cannot be taken now).
    QLabel* shortcutStatus(int row) const { return m_keyStatus.value(row); }
    QAbstractButton* saveButton() const { return m_save; }
    QAbstractButton* restoreButton() const { return m_restore; }
    QCheckBox* autoRestoreSwitch() const { return m_autoRestore; }
    // The current setup's name and, when it has a saved layout, its count and time.
    QLabel* setupName() const { return m_setupName; }
    QLabel* setupDetail() const { return m_setupDetail; }
    QLabel* messageLine() const { return m_message; }
    // The other setups' rows, newest first: each has the layout's setup as object name.
    QList<QWidget*> otherSetupRows() const;
    QLabel* otherSetupsHeading() const { return m_otherHeading; }

protected:
    // The rows name the keys as they are now: keys another program held are tried again.
    void showEvent(QShowEvent* event) override;

private:
    void layoutsCameIntoView();
    void refreshLayouts();
    void refreshSnapping();
    void refreshKeys();

    WindowManager& m_wm;
    WindowsPaneEnvironment m_env;
    bool m_axTrusted = false;
    QWidget* m_warning = nullptr;
    WindowSwitcherSettings* m_switcher = nullptr;
    QCheckBox* m_snapping = nullptr;
    QWidget* m_shortcuts = nullptr;
    QList<QLabel*> m_keyStatus;
    QAbstractButton* m_save = nullptr;
    QAbstractButton* m_restore = nullptr;
    QCheckBox* m_autoRestore = nullptr;
    QLabel* m_setupName = nullptr;
    QLabel* m_setupDetail = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_otherHeading = nullptr;
    QWidget* m_others = nullptr;
    QVBoxLayout* m_otherRows = nullptr;
};

} // namespace kov
