#pragma once

#include "app/monitors/MonitorController.h"
#include "app/tools/windows/SnapAction.h"
#include "app/tools/windows/WindowLayout.h"
#include "platform/Clock.h"
#include "platform/Keys.h"

#include <QObject>
#include <QRectF>

#include <functional>

namespace kov {

class Defaults;
class Windows;
struct ScreenArea;

// Window snapping with global hot keys, and window layouts saved per set of monitors and put
// back when that set is connected again. Other programs' windows are reached through the
// platform's Windows service and the keys through its Keys service.
class WindowManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool snappingEnabled READ snappingEnabled WRITE setSnappingEnabled NOTIFY snappingEnabledChanged)
    Q_PROPERTY(bool autoRestore READ autoRestore WRITE setAutoRestore NOTIFY autoRestoreChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
public:
    // The monitors in the display manager's order.
    using Controllers = std::function<QList<MonitorControllerPtr>()>;

    static constexpr const char* snappingKey = "windows.snapping";
    static constexpr const char* autoRestoreKey = "windows.autoRestore";
    static constexpr const char* layoutsKey = "windows.layouts";
    // Where a layouts document that could not be read is kept before a save replaces it.
    static constexpr const char* layoutsBackupKey = "windows.layouts.unreadable";
    // The name of the key set taken for the snapping keys.
    static constexpr const char* keySet = "windows.snapping";
    // How long after the last display change the saved layout is put back.
    static constexpr qint64 restoreDelayMs = 3000;
    // How often keys another program holds (or a desktop that could not be reached) are
    // tried again; keys held elsewhere at this pace only during the first minute after they
    // were refused, then ever further apart, up to longestRetryMs: a holder that keeps them
    // that long (the window manager's own bindings) seldom lets go, and every try costs the
    // X server a refusal per key.
    static constexpr qint64 retryMs = 5000;
    static constexpr qint64 fastRetrySpanMs = 60000;
    static constexpr qint64 longestRetryMs = 600000;

    // ownPid: this program's process, whose windows are never saved (0: none is left out).
    WindowManager(Windows& windows, Keys& keys, Defaults& defaults, Clock& clock, Controllers controllers,
                  qint64 ownPid, QObject* parent = nullptr);
    ~WindowManager() override;

    // The process instance, made by the application's assembly on first use.
    static WindowManager& shared();

    bool snappingEnabled() const { return m_snappingEnabled; }
    // Writes "windows.snapping" (even when unchanged), then takes or gives back the keys.
    void setSnappingEnabled(bool enabled);
    bool autoRestore() const { return m_autoRestore; }
    // Writes "windows.autoRestore" (even when unchanged); nothing else.
    void setAutoRestore(bool enabled);
    const SavedLayouts& layouts() const { return m_layouts; }
    // Removes a saved layout and writes the store.
    void removeLayout(const QString& setup);
    // The last status line of the window tools; empty until one is set.
    const QString& message() const { return m_message; }
    // The snapping actions whose keys are the app's now.
    const QList<SnapAction>& hotKeys() const { return m_hotKeys; }
    // The snapping actions whose keys another program held at the last registration.
    const QList<SnapAction>& heldElsewhere() const { return m_heldElsewhere; }

    // Takes the snapping keys while snapping is on (after giving back those taken before).
    // A key another program holds is left to it (heldElsewhere); the others work.
    void registerHotKeys();
    // Tries the keys another program held again on the next turn (the Windows pane opened,
    // or something happened that often frees keys); the slower pace of later tries stays.
    void retryHeldKeysNow();
    // Moves and resizes the focused window inside its screen's visible area.
    void snap(SnapAction action);

    QString currentSetup() const;
    QString currentSetupName() const;
    // Saves the windows of the running programs under the current setup.
    void saveLayout();
    // Moves the live windows to the current setup's saved layout; how many were moved.
    int restoreLayout();
    // After every rebuild of the monitor list: puts the layout back 3 s after the last change,
    // when automatic restore is on.
    void monitorsChanged();
    // Writes the layouts to the store.
    void persist();

    // Where a snapping action puts a window, in global top-left coordinates: frame is the
    // window's outer frame, screens the desktop's screens (the primary first). None when the
    // window stays (no screen, or no other screen to move to).
    static std::optional<QRectF> target(SnapAction action, const QRectF& frame, const QList<ScreenArea>& screens);

signals:
    void snappingEnabledChanged();
    void autoRestoreChanged();
    void messageChanged();
    void layoutsChanged();
    // hotKeys or heldElsewhere may have changed (after every registration).
    void hotKeysChanged();

private:
    void setMessage(const QString& message);
    // Sets the message when other programs' windows are out of reach; false then.
    bool windowsReachable();
    void loadLayouts();
    void keyEvent(const QString& set, const KeyChord& chord, bool down);
    // Takes the snapping keys again once the keys another program held are free.
    void retryHeldKeys();
    // Whether the keys another program held are free now (registerHotKeys took them then).
    bool probeHeldKeys();
    void scheduleRetry();

    Windows& m_windows;
    Keys& m_keys;
    Defaults& m_defaults;
    Clock& m_clock;
    Controllers m_controllers;
    qint64 m_ownPid = 0;

    bool m_snappingEnabled = true;
    bool m_autoRestore = true;
    SavedLayouts m_layouts;
    QString m_message;
    QList<SnapAction> m_hotKeys;
    QList<SnapAction> m_heldElsewhere;
    TimerHandle m_restoreWork;
    TimerHandle m_retry;
    TimerHandle m_retryAtOnce;
    // When the keys held elsewhere were refused first, and the pause before the next try
    // once the first minute is over.
    qint64 m_refusedAt = 0;
    qint64 m_retryGapMs = retryMs;
    // The stored document when it could not be read; kept aside before the first save.
    std::optional<QJsonValue> m_unreadableLayouts;
    // Keys held down now: a held key's repeats do not act again.
    QList<KeyChord> m_held;
};

} // namespace kov
