#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace kov {

class WindowSwitcher;

// The content of the Windows pane's "Window switcher" section: the switch, the trigger, the
// card size, grouping, a line on the keys, and notices while the trigger is not the
// switcher's or previews cannot be taken. Every control edits the switcher directly.
class WindowSwitcherSettings : public QWidget {
    Q_OBJECT
public:
    // screenRec: whether previews can be taken, as read when the pane was built.
    // askForPreviews: asks the desktop for the permission and says whether previews can be
    // taken now.
    WindowSwitcherSettings(WindowSwitcher& sw, bool screenRec, std::function<bool()> askForPreviews,
                           QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return m_enabled; }
    QWidget* triggerPicker() const { return m_trigger; }
    QWidget* sizeRow() const { return m_sizeRow; }
    QCheckBox* groupSwitch() const { return m_group; }
    // The screen-recording notice; hidden while it does not apply.
    QWidget* previewNotice() const { return m_notice; }
    QAbstractButton* grantButton() const { return m_grant; }
    // Why the trigger is not the switcher's; hidden while it is.
    QLabel* triggerProblem() const { return m_problem; }
    bool screenRec() const { return m_screenRec; }

    // The labels of the two triggers: the keys as they are marked on a PC keyboard.
    static QString triggerLabel(int trigger);

private:
    void sync();

    WindowSwitcher& m_sw;
    bool m_screenRec;
    std::function<bool()> m_askForPreviews;
    QCheckBox* m_enabled;
    QWidget* m_trigger;
    QWidget* m_sizeRow;
    QCheckBox* m_group;
    QWidget* m_notice;
    QAbstractButton* m_grant;
    QLabel* m_problem;
    QWidget* m_problemRow;
    std::vector<QAbstractButton*> m_triggerButtons;
    std::vector<QAbstractButton*> m_sizeButtons;
};

} // namespace kov
