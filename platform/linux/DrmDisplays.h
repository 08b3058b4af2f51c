#pragma once

#include "platform/Displays.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kov::drm {

// One connected connector of the kernel's DRM drivers, read in one pass: the monitor's
// EDID and the DDC bus belong to the same port, so nothing has to pair them afterwards.
struct Connector {
    QString name;         // the sysfs name, whole: "card0-DP-1" and "card1-DP-1" are two ports
    quint32 id = 0;       // the display ID when no windowing output is paired with it
    bool builtin = false; // eDP, LVDS, DSI
    QByteArray edid;
    std::optional<int> bus; // the i2c adapter of its DDC: the "ddc" link, else an i2c-N child
};

struct ConnectorScan {
    // Whether the kernel shows any connector at all, connected or not. Without any (no DRM
    // driver with modesetting, no sysfs) only the windowing system can tell.
    bool present = false;
    QList<Connector> connected; // in the order people count them
};

// Connector names in the order people count them: card0-DP-2 before card0-DP-10.
bool naturalLess(const QString& a, const QString& b);

// The display ID of a connector without a windowing output: unique per card and
// connector, and the same on every scan. kernelId: its "connector_id" file, when readable.
quint32 connectorDisplayId(const QString& connector, std::optional<uint> kernelId, quint32 placeOnCard);

// The connectors under a /sys/class/drm-like folder. Only regular files are read, and
// never with a blocking open: nothing found there can hold the caller.
ConnectorScan scanConnectors(const QString& root);

// The connectors of one folder, for the displays list and the DDC scan together. A shared
// reader (the platform's) reads the folder once for everything asked in one turn of the
// event loop, so one reload of the monitors reads each connector once; a notice of a
// change (udev, RandR, wake) makes the next question read again. A reader that is not
// shared reads on every question.
class ConnectorReader {
public:
    explicit ConnectorReader(QString root, bool shared = false);
    ~ConnectorReader();
    ConnectorReader(const ConnectorReader&) = delete;
    ConnectorReader& operator=(const ConnectorReader&) = delete;

    const QString& root() const { return m_root; }
    ConnectorScan scan();
    // The folder may have changed: the next scan() reads it.
    void forget();

private:
    QString m_root;
    bool m_shared;
    std::optional<ConnectorScan> m_last;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The bus number in a name of the form "i2c-N"; none for anything else.
std::optional<int> busNumber(const QString& name);

// The connector's name without the card: "card0-DP-1" gives "DP-1", as compositors and
// the X server's modesetting driver name outputs.
QString kernelName(const QString& connector);
// Built-in panels by a connector or output name ("card0-eDP-1", "eDP-1", "LVDS1").
bool isBuiltinName(const QString& name);
// Whether an output name of the windowing system names this connector ("HDMI-1" and
// "HDMI-A-1" are the same port).
bool sameConnector(const QString& outputName, const QString& connector);
// The serial number descriptor text of an EDID base block; empty when it has none.
QString serialText(const QByteArray& edid);

// What the GUI toolkit knows of one screen (QScreen).
struct ScreenInfo {
    QString name;
    QString manufacturer;
    QString model;
    QString serial;
    QSizeF pixelSize;
    double refreshRate = 0;
    bool primary = false;
};

// The online displays: one per connected connector, its identity from the connector's
// EDID; an output of the windowing system (X11 RandR) and a screen of the toolkit add
// frame, main, mirror, mode and the screen name when they match it by identity or by
// connector name, never by position. Outputs of unknown identity match nothing and are
// dropped; one of known identity on no connector stays (a driver without DRM
// connectors). When the kernel shows no connector at all, the outputs are the list.
// unmatched, when given, counts the outputs and screens that matched no display.
QList<DisplayInfo> merge(const ConnectorScan& kernel, const QList<DisplayInfo>& outputs,
                         const QList<ScreenInfo>& screens, int* unmatched = nullptr);

// Pairs rows with columns by score (0 = no pair), best first. A pair is made only when it
// is the one best choice for both sides, so two equal candidates stay unpaired rather
// than being decided by their order. The result gives each row's column, or -1.
std::vector<int> pairUnique(int rows, int columns, const std::function<int(int, int)>& score);

} // namespace kov::drm
