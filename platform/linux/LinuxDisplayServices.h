#pragma once

#include "platform/linux/Internal.h"

#include "platform/DisplayServices.h"

#include <QHash>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kov {

namespace edid {
struct Info;
}
namespace drm {
class ConnectorReader;
}

// The display connectors of the kernel's DRM drivers: for each connected external one,
// its DDC bus (the connector's "ddc" link, else its i2c-N child) as an i2c-dev node, and
// the monitor's identity from the connector's "edid" file.
class LinuxDisplayServices final : public DisplayServices {
public:
    // sysfsRoot is the folder of DRM connectors and devRoot the folder of the i2c-dev
    // nodes; tests point them at fixture trees.
    explicit LinuxDisplayServices(QString sysfsRoot = QStringLiteral("/sys/class/drm"),
                                  QString devRoot = QStringLiteral("/dev"),
                                  std::shared_ptr<Sleeper> sleeper = std::make_shared<SystemSleeper>());
    // Reads the connectors through the reader the displays list uses too.
    LinuxDisplayServices(std::shared_ptr<drm::ConnectorReader> connectors, QString devRoot,
                         std::shared_ptr<Sleeper> sleeper = std::make_shared<SystemSleeper>());

    QList<DisplayServiceEntry> scan() override;
    std::shared_ptr<Sleeper> sleeper() const override { return m_sleeper; }
    QString problem() const override;

    // The bus number in a name of the form "i2c-N"; none for anything else.
    static std::optional<int> busNumber(const QString& name);
    // Built-in panels (eDP, LVDS, DSI), by the connector name "cardN-TYPE-M".
    static bool isInternalConnector(const QString& connector);
    // The attributes of a scan entry, from a parsed EDID.
    static QVariantMap attributes(const edid::Info& info);

private:
    std::shared_ptr<drm::ConnectorReader> m_connectors;
    QString m_devRoot;
    std::shared_ptr<Sleeper> m_sleeper;
    // The buses still in use, by device path: a rescan hands out the same object, so what
    // the DDC layer learned about a bus (its monitor's pace) outlives the rescan.
    QHash<QString, std::weak_ptr<I2cBus>> m_buses;
};

} // namespace kov
