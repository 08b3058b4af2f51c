#pragma once

#include "app/tools/windows/switcher/SwitcherPanel.h"
#include "app/tools/windows/switcher/SwitcherWindow.h"
#include "platform/Clock.h"
#include "platform/Keys.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>
#include <optional>

namespace kov {

class Defaults;

// A switcher of windows in place of the desktop's switcher of applications: while the user
// holds the trigger modifier and presses Tab, a panel of window cards comes up on the screen
// under the pointer; Tab and the arrows move the selection, and letting go of the modifier
// raises the chosen window. Main thread only.
//
// The trigger is a global key (a passive grab of trigger+Tab and trigger+Shift+Tab); while
// the panel is up the whole keyboard is the switcher's, so the modifier's release is seen
// wherever the focus is. The keyboard is given back whenever the panel goes, on stop and at
// quit; a watchdog gives it back should it outlive the panel.
class WindowSwitcher : public QObject {
    Q_OBJECT
public:
    enum class Trigger { command, option };
    Q_ENUM(Trigger)

    // Why the trigger is not the switcher's.
    enum class TriggerProblem {
        None,
        HeldElsewhere, // another program (usually the window manager) holds the trigger keys
        Unsupported,   // the session has no global keys (Wayland)
        Unavailable,   // the desktop could not be reached; tried again every 5 s
    };
    Q_ENUM(TriggerProblem)

    WindowSwitcher(Keys& keys, Defaults& defaults, SwitcherDesktop& desktop, Clock& clock, QObject* parent = nullptr);
    ~WindowSwitcher() override;

    // The process instance, on the current platform; made on first use.
    static WindowSwitcher& shared();

    // Settings; every assignment is saved at once and applied.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    Trigger trigger() const { return m_trigger; }
    void setTrigger(Trigger trigger);
    int size() const { return m_size; }
    void setSize(int size);
    bool groupByApp() const { return m_groupByApp; }
    void setGroupByApp(bool group);

    static QString rawValue(Trigger trigger);
    // The modifier held with Tab: Super for command, Alt for option.
    static Qt::KeyboardModifier modifierOf(Trigger trigger);
    // The keys the trigger takes: trigger+Tab and trigger+Shift+Tab.
    static QList<KeyChord> triggerChords(Trigger trigger);
    // The name of the key set in the platform's Keys.
    static QString keySet() { return QStringLiteral("windowSwitcher"); }

    // Starts or stops watching the trigger to match enabled().
    void startIfEnabled();
    void start();
    void stop();
    bool running() const { return m_running; }
    TriggerProblem triggerProblem() const { return m_problem; }

    // Raises the window of the row (none: the selected row) and hides the panel.
    void commit(std::optional<int> index = std::nullopt);
    // Closes the window of the row (none: the selected row); a group row quits its application.
    void closeSelected(std::optional<int> index = std::nullopt);
    void expand(int index);
    void collapseGroup();
    void hide();
    bool isGroup(const SwitcherWindow& window) const;

    // What the panel shows.
    const QHash<qint64, int>& groupCounts() const { return m_groupCounts; }
    std::optional<qint64> expandedPid() const { return m_expandedPid; }
    const QList<SwitcherWindow>& allWindows() const { return m_allWindows; }
    QPoint mouseAtShow() const { return m_mouseAtShow; }
    const QList<SwitcherWindow>& windows() const { return m_windows; }
    int selection() const { return m_selection; }
    void setSelection(int selection);
    const QHash<quint64, QImage>& thumbnails() const { return m_thumbnails; }
    // The panel while it is on screen; null otherwise.
    SwitcherPanel* panel() const { return m_panel.data(); }
    bool showing() const { return m_panel != nullptr; }
    Clock& clock() const { return m_clock; }
    SwitcherDesktop& desktop() const { return m_desktop; }

    // Card size in points for a size step (clamped to 1...5).
    static QSize cardSize(int step);

    // Waits for the previews of the rows shown now, one after another.
    QCoro::Task<> loadThumbnails();

signals:
    void enabledChanged(bool enabled);
    void triggerChanged(kov::WindowSwitcher::Trigger trigger);
    void sizeChanged(int size);
    void groupByAppChanged(bool group);
    void runningChanged(bool running);
    void triggerProblemChanged(kov::WindowSwitcher::TriggerProblem problem);
    // windows, groupCounts or expandedPid changed.
    void rowsChanged();
    void selectionChanged(int selection);
    void thumbnailChanged(quint64 window);
    // The panel came up or went away.
    void showingChanged(bool showing);

private:
    void keyEvent(const QString& set, const KeyChord& chord, bool down);
    void keyboardEvent(const KeyChord& chord, bool down);
    void grabLost(const QString& set);
    void handlePanelKey(Qt::Key key, Qt::KeyboardModifiers modifiers);
    void show(bool backwards);
    void move(int step);
    void quitSelectedApp();
    QList<SwitcherWindow> groupedList() const;
    void retakeTrigger();
    void refitPanel();
    void rowsRemoved();
    // Drops the cards of windows asked to close that are gone; looks again while some stay.
    void dropClosedRows();
    void releaseKeyboard();
    void watchKeyboard();
    void setProblem(TriggerProblem problem);
    void setRunning(bool running);

    Keys& m_keys;
    Defaults& m_defaults;
    SwitcherDesktop& m_desktop;
    Clock& m_clock;

    bool m_enabled = false;
    Trigger m_trigger = Trigger::command;
    int m_size = 2;
    bool m_groupByApp = false;

    QHash<qint64, int> m_groupCounts;
    std::optional<qint64> m_expandedPid;
    QList<SwitcherWindow> m_allWindows;
    QPoint m_mouseAtShow;
    QList<SwitcherWindow> m_windows;
    int m_selection = 0;
    QHash<quint64, QImage> m_thumbnails;

    bool m_running = false;
    TriggerProblem m_problem = TriggerProblem::None;
    TimerHandle m_retry;
    TimerHandle m_watchdog;
    // Windows asked to close whose cards stay until they are gone.
    QList<quint64> m_closing;
    TimerHandle m_closeCheck;
    QPointer<SwitcherPanel> m_panel;
    // The panel between shows, hidden; made at the first show.
    QPointer<SwitcherPanel> m_kept;
    // Starts the previews at the panel's first paint after a show.
    QMetaObject::Connection m_firstPaint;
};

} // namespace kov
