#pragma once

#include "app/monitors/MonitorController.h"
#include "app/monitors/model/Control.h"
#include "platform/Clock.h"
#include "platform/Keys.h"
#include "platform/SoundOutput.h"

#include <QList>
#include <QObject>
#include <QPoint>

#include <functional>
#include <optional>

namespace kov {

struct Platform;

// The keyboard's brightness, volume and mute keys act on external monitors: brightness on the
// monitor under the pointer, volume and mute on the monitor that plays the default sound
// output. The keys are taken from the whole desktop (all of them or none); a key no monitor
// takes does what the desktop would have done, since a taken key cannot be handed back to it.
class MediaKeyController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool lastKeyOwned READ lastKeyOwned)
public:
    // The monitors in the display manager's order.
    using Controllers = std::function<QList<MonitorControllerPtr>()>;
    // Where the pointer is, in global screen coordinates.
    using Pointer = std::function<QPoint()>;
    // The monitor the user worked on last in the panel; null for none.
    using Chosen = std::function<MonitorControllerPtr()>;

    // The meaning of one key event.
    struct Action {
        enum class Kind { Brightness, Volume, Mute, ConsumedKeyUp };
        Kind kind = Kind::ConsumedKeyUp;
        bool up = false;
        bool fine = false;
        bool operator==(const Action&) const = default;
    };

    // Why the keys are not the app's although they are switched on.
    enum class Problem {
        None,
        HeldElsewhere, // another program holds some of them (retried every 5 s)
        Unsupported,   // the session has no global keys (Wayland)
        Unavailable,   // the desktop could not be reached (retried every 5 s)
        HandlerFailed, // given back after handling a key failed
    };

    // pointer empty: the real pointer.
    MediaKeyController(Platform& platform, Controllers controllers, Pointer pointer = {}, QObject* parent = nullptr);
    ~MediaKeyController() override;

    // The process instance, made and owned by the application's assembly.
    static MediaKeyController& shared();

    // Takes the keys when they are switched on and not taken yet; when they cannot be taken
    // now, tries again every 5 seconds until they can or they are switched off.
    void start(bool prompt);
    // Gives the keys back to the desktop.
    void stop();
    // The monitors came or went, or one can now be controlled or no longer: the brightness
    // keys are taken exactly while something can take them.
    void controllersChanged();
    void setChosen(Chosen chosen) { m_chosen = std::move(chosen); }
    // The chords taken now (empty when not running).
    QList<KeyChord> takenChords() const { return m_running ? m_taken : QList<KeyChord>{}; }
    // "mediaKeys.enabled": the stored Boolean; true when absent or not a Boolean.
    bool enabled() const;
    bool isRunning() const { return m_running; }
    // Whether a monitor took the last key that went down.
    bool lastKeyOwned() const { return m_lastKeyOwned; }

    Problem problem() const { return m_problem; }
    // The keys another program holds, when that is the problem.
    QList<Qt::Key> heldElsewhere() const { return m_heldElsewhere; }
    // The problem in the user's language, for the menu; empty when there is none.
    QString problemText() const;

    // The chords taken: each key alone, with Shift, with Alt, and with both (a fine step).
    // brightness false: the volume and mute keys alone.
    static QList<KeyChord> chords(bool brightness = true);
    static std::optional<Action> decode(const KeyChord& chord, bool down);
    // A key's name in the user's language.
    static QString keyName(Qt::Key key);

    static constexpr qint64 retryMs = 5000;
    static const QString keySet;

signals:
    void runningChanged();
    void problemChanged();
    // A key that no monitor took changed the desktop's own level; show it. displayID 0: no
    // particular display (the indicator goes to the main screen).
    void levelShowRequested(kov::Control control, qint64 value, qint64 max, quint32 displayID);

private:
    void keyEvent(const QString& set, const KeyChord& chord, bool down);
    void grabLost(const QString& set);
    // Whether a monitor takes the key (then its step is started).
    bool handle(const Action& action);
    // The monitor of the screen under the pointer. placed: whether the desktop says which
    // display that screen shows (a monitor or not).
    MonitorControllerPtr controllerUnderMouse(bool* placed = nullptr) const;
    // Where the desktop cannot say which screen shows which monitor: the one monitor that
    // can take the key, else the one chosen last in the panel, else the first of the list.
    // unplacedOnly: only monitors the desktop shows on no screen.
    MonitorControllerPtr brightnessFallback(bool unplacedOnly) const;
    static bool takesBrightness(const MonitorController& c);
    // Whether a brightness key would reach anything: a monitor, or the panel's backlight.
    bool brightnessHasTarget() const;
    // Takes the chords wanted now; false when they cannot be taken (a retry is set).
    bool take();
    std::optional<SoundOutputState> defaultOutput() const;
    MonitorControllerPtr audioMonitor() const;
    // What the desktop would have done with a key nobody took.
    void passToDesktop(const Action& action);
    void setRunning(bool running);
    void setProblem(Problem problem, QList<Qt::Key> held = {});

    Platform& m_platform;
    Controllers m_controllers;
    Pointer m_pointer;
    Chosen m_chosen;
    QList<KeyChord> m_taken;
    QList<QMetaObject::Connection> m_watches;
    bool m_running = false;
    bool m_lastKeyOwned = false;
    Problem m_problem = Problem::None;
    QList<Qt::Key> m_heldElsewhere;
    TimerHandle m_retry;
};

} // namespace kov
