#pragma once

#include "app/monitors/model/MonitorSettings.h"

#include <QList>
#include <QString>

namespace kov {

// A monitor or TV found on the local network.
struct NetworkDevice {
    QString host;
    ControlKind kind = ControlKind::Webos;
    QString name;
    QString model;

    QString id() const { return ControlKinds::rawValue(kind) + QLatin1Char('@') + host; }
    bool operator==(const NetworkDevice&) const = default;
};

} // namespace kov
