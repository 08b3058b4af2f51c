#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>

#include <optional>

namespace kov {

// One display as the desktop reports it.
struct DisplayInfo {
    quint32 id = 0;
    bool builtin = false;
    std::optional<quint32> mirrorOf;
    bool main = false;
    quint32 vendor = 0;
    quint32 model = 0;
    quint32 serial = 0;
    QSizeF pixelSize;
    double refreshRate = 0;
    // The screen (as the GUI names it) that shows this display; empty when the windowing
    // system does not tell. On the simulated desktop, the connector name.
    QString screenName;
    // The kernel's whole name of the port, card included ("card0-DP-1", "card1-DP-1": two
    // graphics cards may each have a DP-1); empty when unknown.
    QString connector;
    QByteArray edid;
};

// Flags of one reconfiguration notice, with the bit values the app tests.
enum DisplayChange : quint32 {
    DisplayBeginConfiguration = 1u << 0,
    DisplayMoved = 1u << 1,
    DisplaySetMain = 1u << 2,
    DisplaySetMode = 1u << 3,
    DisplayAdded = 1u << 4,
    DisplayRemoved = 1u << 5,
};

// The online displays and their change events (reconfiguration and wake from sleep).
class Displays : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<DisplayInfo> online() const = 0;
    // What the list lacks: displays it cannot see, or the screens that show them (no X
    // display, no RandR, outputs of unknown identity); empty when all is well.
    virtual QString problem() const { return {}; }
    // The monitor's name as the desktop shows it (maker and model of the screen on that
    // display); empty when the desktop does not know one.
    virtual QString desktopName(const DisplayInfo& display) const { return {}; }

    // The connector name of a display ID (the screen name where the port is unknown);
    // empty when it is not online.
    QString connectorOf(quint32 displayId) const
    {
        for (const auto& d : online()) {
            if (d.id == displayId)
                return d.connector.isEmpty() ? d.screenName : d.connector;
        }
        return {};
    }
    // The screen (as the GUI names it) that shows a display's picture, for placing windows
    // on that monitor; empty when it is not online or no screen is known to show it.
    virtual QString screenOf(quint32 displayId) const
    {
        for (const auto& d : online()) {
            if (d.id == displayId)
                return d.screenName;
        }
        return {};
    }

signals:
    // Called possibly several times per change, once per affected display.
    void reconfigured(quint32 displayId, quint32 flags);
    // The machine woke from sleep.
    void woke();
};

} // namespace kov
