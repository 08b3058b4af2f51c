#pragma once

#include "platform/sim/Internal.h"

#include "platform/Clock.h"
#include "platform/DesktopPages.h"
#include "platform/Displays.h"
#include "platform/Installation.h"
#include "platform/Permissions.h"
#include "platform/TrayHost.h"
#include "platform/UsbCDisplay.h"
#include "platform/UsbHubs.h"

#include <QHash>
#include <QJsonObject>

#include <optional>
#include <vector>
#include <functional>

namespace kov {

// The simulated desktop: everything comes from a scenario, and tests or demos can change
// it while the app runs.

// The simulated monitors are shown on the screens this computer really has, so whatever
// places windows per monitor (the identify overlay, the level indicator) can be seen: each
// display is given the screen named like its connector when there is one, else the next
// screen no other display took; with more displays than screens they share in turn. The
// connectors themselves stay as the scenario gives them.
class SimDisplays final : public Displays {
    Q_OBJECT
public:
    // The names of the screens windows can be placed on now, in the desktop's order.
    using ScreenNames = std::function<QStringList()>;

    // Without screen names each display's screen is its connector.
    explicit SimDisplays(ScreenNames screens = {}, QObject* parent = nullptr);
    QList<DisplayInfo> online() const override { return m_displays; }
    QString desktopName(const DisplayInfo& display) const override;
    QString screenOf(quint32 displayId) const override;
    QString problem() const override { return m_problem; }
    // What the simulated desktop does not tell, as a real one may not.
    void setProblem(const QString& problem) { m_problem = problem; }

    // The displays with their screenName set to the screen each is shown on.
    static QList<DisplayInfo> mapOntoScreens(QList<DisplayInfo> displays, const QStringList& screens);
    // The scenario's monitor names, by display ID.
    void setNames(const QHash<quint32, QString>& names) { m_names = names; }

    // Replaces the list and reports it like the desktop would: one notice per display
    // that came, went or stayed.
    void setDisplays(const QList<DisplayInfo>& displays);
    void simulateWake() { emit woke(); }
    // A display comes online (or, when its ID is online already, changes).
    void connectDisplay(const DisplayInfo& display);
    // A display goes offline; an ID that is not online changes nothing.
    void disconnectDisplay(quint32 displayId);

private:
    ScreenNames m_screens;
    QList<DisplayInfo> m_displays;
    QHash<quint32, QString> m_names;
    QString m_problem;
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

class SimUsbCDisplay final : public UsbCDisplay {
public:
    explicit SimUsbCDisplay(bool connected = false) : m_connected(connected) {}
    bool connected() const override { return m_connected; }
    void set(bool connected) { m_connected = connected; }

private:
    bool m_connected;
};

class SimTrayHost final : public TrayHost {
public:
    explicit SimTrayHost(bool symbolic = false, std::optional<QColor> iconColor = std::nullopt)
        : m_symbolic(symbolic)
        , m_iconColor(iconColor)
    {
    }
    bool recoloursSymbolicIcons() const override { return m_symbolic; }
    std::optional<QColor> iconColor() const override { return m_iconColor; }
    void setIconColor(std::optional<QColor> c) { m_iconColor = c; }

private:
    bool m_symbolic;
    std::optional<QColor> m_iconColor;
};

// A simulated run is not an installed tree: it never updates itself. Tests set what it says.
class SimInstallation final : public Installation {
public:
    QString root() const override { return {}; }
    Updatable updatable() const override { return m_updatable; }
    QString exchange(const QString&, const QString&) override { return QStringLiteral("not installed"); }
    QString restart(const QStringList&, const QString&) override { return QStringLiteral("not installed"); }
    QString replacedTree() const override { return {}; }
    void setUpdatable(Updatable u) { m_updatable = u; }

private:
    Updatable m_updatable = Updatable::NotOwnTree;
};

// A desktop that has both pages and remembers which were opened.
class SimDesktopPages final : public DesktopPages {
public:
    bool has(Page page) const override { return !m_missing.contains(page); }
    bool open(Page page) override
    {
        if (!has(page))
            return false;
        opened.append(page);
        return true;
    }
    void setMissing(const QList<Page>& pages) { m_missing = pages; }
    QList<Page> opened;

private:
    QList<Page> m_missing;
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
//   "usbCDisplay": whether this computer sends a picture over USB-C; false by default.
//   "defaults":    {key: value, ...} user defaults to start with, written as given (a data
//                  value such as "monitors.v1" is its JSON text in a string). Used only when
//                  the defaults are kept in memory, never over a real settings file.
//   "keys":        global keys: chords another program holds, whether the session has any,
//                  and timed key presses (SimKeys).
//   "soundOutput": the default sound output (SimSoundOutput); none when left out.
//   "panel":       a built-in panel's backlight (SimPanelBrightness); none when left out.
//   "host":        the computer's load, memory, battery, disk and network (SimHostCounters).
//   "processes":   the running programs (SimProcesses); none when left out.
//   "windows":     the screens' areas and other programs' windows (SimWindows).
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
    QHash<quint32, QString> names() const;
    bool usbCDisplay() const;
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
