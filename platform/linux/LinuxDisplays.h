#pragma once

#include "platform/linux/Internal.h"

#include "platform/Displays.h"

#include <QDBusConnection>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRect>

#include <memory>
#include <optional>

class QSocketNotifier;
struct udev;
struct udev_monitor;
struct xcb_connection_t;

namespace kov {

namespace drm {
class ConnectorReader;
}

namespace randr {

// What decides the change flags of one online output (connected, with a CRTC).
struct OutputState {
    QRect geometry; // the CRTC's rectangle on the X screen
    quint32 mode = 0;
    quint16 rotation = 0;
    bool main = false;
    bool operator==(const OutputState&) const = default;
};
using ScreenState = QMap<quint32, OutputState>; // by output id; offline outputs absent

// Flags for one output between two reads; nullopt means not online. 0 means no change.
quint32 changeFlags(const std::optional<OutputState>& before, const std::optional<OutputState>& after);
// Every output whose flags are not 0, by ascending id.
QList<QPair<quint32, quint32>> changes(const ScreenState& before, const ScreenState& after);
// Vertical refresh in Hz of a mode line; 0 when the timing is unknown.
double refreshRate(quint32 dotClock, quint32 htotal, quint32 vtotal, quint32 modeFlags);
// Laptop and tablet panels by the connector names the kernel drivers give them.
bool isBuiltinName(const QString& outputName);

} // namespace randr

// The monitors on the kernel's DRM connectors, with what the X screen's RandR outputs and
// the GUI's screens add to them (see drm::merge); RandR over a connection of our own whose
// events are read on the main thread, connector changes from udev, wake from logind.
class LinuxDisplays final : public Displays {
    Q_OBJECT
public:
    // The display of $DISPLAY, the system bus and /sys/class/drm; connectors, when given,
    // reads /sys/class/drm for the DDC scan as well.
    explicit LinuxDisplays(QObject* parent = nullptr, std::shared_ptr<drm::ConnectorReader> connectors = nullptr);
    // displayName empty means $DISPLAY; sleepBus is where logind is asked (tests give a
    // private bus); drmRoot is the folder of DRM connectors (tests give a fixture tree,
    // and no udev watch is made for one), or connectors reads it.
    LinuxDisplays(const QString& displayName, const QDBusConnection& sleepBus, QObject* parent = nullptr,
                  const QString& drmRoot = QString(), std::shared_ptr<drm::ConnectorReader> connectors = nullptr);
    ~LinuxDisplays() override;

    QList<DisplayInfo> online() const override;
    QString problem() const override;
    // Why the X display cannot be read (unset, unreachable, no RandR); empty when it can.
    QString displayProblem() const { return m_problem; }
    QString desktopName(const DisplayInfo& display) const override;
    // Whether udev tells connector changes (pure Wayland has no other notice of them).
    bool watchingConnectors() const { return m_udevMonitor != nullptr; }
    // Reads the connectors again and reports what came and went; udev's notices call it.
    void connectorsChanged();
    // Follows udev's notices (done from the start for /sys/class/drm; a test of a fixture
    // tree asks for it in a private network namespace). False when udev cannot be reached.
    bool followUdev();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    struct Atoms {
        quint32 edid = 0;
        quint32 connectorType = 0;
        quint32 panel = 0;
    };
    struct Snapshot {
        QList<DisplayInfo> displays;
        randr::ScreenState state;
    };

    void connectToX(const QString& displayName);
    void watchConnectors();
    void readUdev();
    QList<DisplayInfo> outputs() const;
    Snapshot read() const;
    void readEvents();
    void postReadEvents() const;
    bool usable() const;

    xcb_connection_t* m_conn = nullptr;
    quint32 m_root = 0;
    quint8 m_randrEventBase = 0;
    Atoms m_atoms;
    randr::ScreenState m_state;
    QSocketNotifier* m_notifier = nullptr;
    mutable bool m_readPosted = false;
    mutable QString m_problem;

    std::shared_ptr<drm::ConnectorReader> m_connectors;
    QList<DisplayInfo> m_connectorState; // what the last connector notice saw
    udev* m_udev = nullptr;
    udev_monitor* m_udevMonitor = nullptr;
    QSocketNotifier* m_udevNotifier = nullptr;
};

} // namespace kov
