#pragma once

#include "platform/sim/Internal.h"

#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/Permissions.h"
#include "platform/UsbHubs.h"

#include <QJsonObject>

#include <optional>
#include <vector>

namespace kov {

// The simulated desktop: everything comes from a scenario, and tests or demos can change
// it while the app runs.

class SimDisplays final : public Displays {
    Q_OBJECT
public:
    using Displays::Displays;
    QList<DisplayInfo> online() const override { return m_displays; }

    // Replaces the list and reports it like the desktop would: one notice per display
    // that came, went or stayed.
    void setDisplays(const QList<DisplayInfo>& displays);
    void simulateWake() { emit woke(); }
    // A display comes online (or, when its ID is online already, changes).
    void connectDisplay(const DisplayInfo& display);
    // A display goes offline; an ID that is not online changes nothing.
    void disconnectDisplay(quint32 displayId);

private:
    QList<DisplayInfo> m_displays;
};

class SimUsbHubs final : public UsbHubs {
    Q_OBJECT
public:
    using UsbHubs::UsbHubs;
    QStringList currentHubs() const override;
    bool watching() const override { return true; }
    void setHubs(const QStringList& hubs);
    // Hubs plugged in or pulled out; one notice each, like one USB event.
    void attach(const QStringList& hubs);
    void detach(const QStringList& hubs);

private:
    QStringList m_hubs;
};

class SimPermissions final : public Permissions {
    Q_OBJECT
public:
    using Permissions::Permissions;
    bool accessibility() const override { return m_accessibility; }
    bool screenRecording() const override { return m_screenRecording; }
    void requestAccessibility() override { m_accessibility = true; }
    void requestScreenRecording() override { m_screenRecording = true; }
    void set(bool accessibility, bool screenRecording)
    {
        m_accessibility = accessibility;
        m_screenRecording = screenRecording;
    }

private:
    bool m_accessibility = true;
    bool m_screenRecording = true;
};

// One timed change of the simulated desktop. Its actions happen in the order of the fields.
struct SimEvent {
    qint64 atMs = 0;
    std::optional<quint32> disconnect;
    std::optional<DisplayInfo> connect;
    QStringList detachHubs;
    QStringList attachHubs;
    bool wake = false;
};

// The scenario document, a JSON object with these members (each may be left out):
//   "displays":    [display, ...] online at start. A display is
//                  {"id", "connector", "name", "vendor", "model", "serial", "width", "height",
//                   "refresh", "main", "builtin", "mirrorOf", "ddc"} ("ddc": SimDisplayServices).
//   "usbHubs":     ["05e3:0610", ...] USB hubs attached at start, as "vendor:product" in four
//                  hex digits each; anything else is left out.
//   "permissions": {"accessibility": bool, "screenRecording": bool}, both true by default.
//   "defaults":    {key: value, ...} user defaults to start with, written as given (a data
//                  value such as "monitors.v1" is its JSON text in a string). Used only when
//                  the defaults are kept in memory, never over a real settings file.
//   "keys":        global keys: chords another program holds, whether the session has any,
//                  and timed key presses (SimKeys).
//   "soundOutput": the default sound output (SimSoundOutput); none when left out.
//   "panel":       a built-in panel's backlight (SimPanelBrightness); none when left out.
//   "events":      [{"at": seconds after start, then any of
//                    "disconnect": display id, "connect": display,
//                    "detachHubs": [hub, ...], "attachHubs": [hub, ...], "wake": true}, ...]
//                  timed changes, played on the platform's clock; an event without a
//                  usable "at" (a number from 0 on) is left out.
struct SimScenario {
    QJsonObject document;
    QString error; // why a scenario file could not be used; the built-in one stands in

    static SimScenario builtIn();
    static SimScenario load(const QString& path);
    QList<DisplayInfo> displays() const;
    QStringList usbHubs() const;
    bool accessibility() const;
    bool screenRecording() const;
    QJsonObject defaults() const;
    QList<SimEvent> events() const;
    // Every display object of the scenario: those online at start, then those of events.
    QList<QJsonObject> displayObjects() const;

    static DisplayInfo display(const QJsonObject& object);
    // Hub identifiers from a JSON array, in lower case; malformed entries left out.
    static QStringList hubs(const QJsonValue& array);
};

// Plays the events of a scenario on the simulated desktop, each at its time on the clock
// (counted from the script's creation). Destroying the script stops what has not happened.
class SimScript {
public:
    SimScript(Clock& clock, SimDisplays& displays, SimUsbHubs& hubs, const QList<SimEvent>& events);

private:
    std::vector<TimerHandle> m_timers;
};

} // namespace kov
