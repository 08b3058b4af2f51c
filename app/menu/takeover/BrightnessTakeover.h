#pragma once

#include "app/monitors/MonitorController.h"
#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace kov {

struct Platform;

// Lets the desktop's own brightness of an external display (its software brightness, which
// brightness sliders and tools move) drive the monitor's real brightness instead: the
// software value is parked just below full, so the picture is never dimmed by software,
// polled 20 times a second, and a move of it sets the monitor's brightness by the same share
// of its range, measured from where the monitor stood when the move began. After 0.3 s
// without movement the software value is parked again. The park level leaves almost no room
// upwards, so a push to the very top counts as one step up of a sixteenth of the range;
// a curve another program writes at full with a tint of its own (a night light does so
// every few seconds) is kept and parked again instead, the monitor left where it is.
class BrightnessTakeover : public QObject {
    Q_OBJECT
public:
    using Controllers = std::function<QList<MonitorControllerPtr>()>;

    // controllers: the display manager's, in its order.
    BrightnessTakeover(Platform& platform, Controllers controllers, QObject* parent = nullptr);
    ~BrightnessTakeover() override;

    // The process instance, made and owned by the application's assembly.
    static BrightnessTakeover& shared();

    // Turns the takeover on unless it is on already or the desktop has no software
    // brightness. It polls only while there is a monitor to follow (an external one with a
    // control method and a brightness, on a display with a software brightness): with none
    // it sleeps until one comes.
    void start();
    // Turns it off and gives every display it parked its software brightness back: the
    // level it was found at, or full when it was found at none or at the park level. Runs
    // at quit too.
    void stop();
    bool isRunning() const { return m_on; }
    bool isPolling() const { return bool(m_timer); }
    // The display manager's list changed: its monitors are watched for a brightness to
    // follow, and polling starts again when one has it.
    void controllersChanged();

    static constexpr double parked = 0.999;
    static constexpr qint64 settleMs = 300;
    static constexpr qint64 intervalMs = 50;

private:
    struct Gesture {
        qint64 startMonitor = 0;
        double minSeen = 0;
        qint64 lastMoveMs = 0;
    };

    void poll();
    // Polls again when the takeover is on and a monitor can be followed.
    void wake();
    bool followable(const MonitorController& c) const;
    // Drops what is known of displays no controller shows any more, so one that comes back
    // is parked again from whatever value it brings.
    void forgetGone(const QList<MonitorControllerPtr>& controllers);
    void park(quint32 id);
    bool builtin(quint32 id) const;
    // Whether the display has a software brightness at all (a display the windowing system
    // does not show has none); asked once per display until the displays change.
    bool changeable(quint32 id) const;

    Platform& m_platform;
    Controllers m_controllers;
    bool m_on = false;
    TimerHandle m_timer;
    QHash<quint32, Gesture> m_gestures;
    QSet<quint32> m_seen;
    QHash<quint32, double> m_last;
    // The software brightness each parked display had before it was first parked.
    QHash<quint32, double> m_found;
    // The built-in panels, read again after each display change (reading the display list
    // costs more than a poll may).
    mutable std::optional<QSet<quint32>> m_builtin;
    mutable QHash<quint32, bool> m_changeable;
};

} // namespace kov
