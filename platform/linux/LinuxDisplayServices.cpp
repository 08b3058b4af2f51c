/*
 * Turns the connected external DRM connectors into display service entries, each with an I2C bus
 * object and, where the EDID parses, an identity and attributes. scan() does the joining; the
 * connector reader supplies name, bus number and EDID together, and m_buses keeps bus objects
 * shared between scans for as long as someone holds them.
 */
#include "platform/linux/LinuxDisplayServices.h"

#include "platform/Edid.h"
#include "platform/linux/DrmDisplays.h"
#include "platform/linux/LinuxI2cBus.h"

#include <QFileInfo>

namespace kov {

LinuxDisplayServices::LinuxDisplayServices(QString sysfsRoot, QString devRoot, std::shared_ptr<Sleeper> sleeper)
    : LinuxDisplayServices(std::make_shared<drm::ConnectorReader>(std::move(sysfsRoot)), std::move(devRoot),
                           std::move(sleeper))
{
}

LinuxDisplayServices::LinuxDisplayServices(std::shared_ptr<drm::ConnectorReader> connectors, QString devRoot,
                                           std::shared_ptr<Sleeper> sleeper)
    : m_connectors(std::move(connectors))
    , m_devRoot(std::move(devRoot))
    , m_sleeper(std::move(sleeper))
{
}

std::optional<int> LinuxDisplayServices::busNumber(const QString& name) { return drm::busNumber(name); }

bool LinuxDisplayServices::isInternalConnector(const QString& connector)
{
    // The card prefix is cut at the first dash: "card0-eDP-1" leaves "eDP-1" and matches, while
    // "card0-HDMI-A-1" leaves "HDMI-A-1" and does not. The prefix must be present, since a bare
    // "eDP-1" would leave only "1".
    const qsizetype dash = connector.indexOf(u'-');
    const QStringView type = dash < 0 ? QStringView(connector) : QStringView(connector).mid(dash + 1);
    for (const char* internal : {"eDP-", "LVDS-", "DSI-"}) {
        if (type.startsWith(QLatin1String(internal)))
            return true;
    }
    return false;
}

QVariantMap LinuxDisplayServices::attributes(const edid::Info& info)
{
    QVariantMap product;
    // Optional EDID fields leave their key out when absent, so a reader must test for the key
    // rather than expect an empty value.
    if (info.productName)
        product.insert(QStringLiteral("ProductName"), *info.productName);
    if (info.manufacturer)
        product.insert(QStringLiteral("ManufacturerID"), *info.manufacturer);
    product.insert(QStringLiteral("YearOfManufacture"), qlonglong(info.year));
    if (info.week)
        product.insert(QStringLiteral("WeekOfManufacture"), qlonglong(*info.week));
    product.insert(QStringLiteral("LegacyManufacturerID"), qlonglong(info.ids.vendor));
    product.insert(QStringLiteral("ProductID"), qlonglong(info.ids.model));
    product.insert(QStringLiteral("SerialNumber"), qlonglong(info.ids.serial));

    QVariantMap attributes;
    attributes.insert(QStringLiteral("ProductAttributes"), product);
    if (info.maxRefreshHz)
        attributes.insert(QStringLiteral("MaximumRefreshRate"), qlonglong(*info.maxRefreshHz));
    attributes.insert(QStringLiteral("SupportsPQEOTF"), qlonglong(info.supportsPQ ? 1 : 0));
    return attributes;
}

QList<DisplayServiceEntry> LinuxDisplayServices::scan()
{
    // The map holds weak pointers, so buses that nobody uses any more leave dead keys behind; they
    // are dropped here before new entries are built.
    for (auto it = m_buses.begin(); it != m_buses.end();)
        it = it->expired() ? m_buses.erase(it) : std::next(it);
    QList<DisplayServiceEntry> entries;
    // Port, EDID and bus from one read of each connector: the entry's identity is the one
    // of the monitor on that bus.
    for (const drm::Connector& connector : m_connectors->scan().connected) {
        if (isInternalConnector(connector.name) || !connector.bus)
            continue;

        DisplayServiceEntry entry;
        entry.connector = connector.name;
        const QString device = m_devRoot + QStringLiteral("/i2c-") + QString::number(*connector.bus);
        // A bus still held from an earlier scan is reused. Otherwise a new one is made, and the
        // returned entry is what keeps it alive, as the map does not own it.
        entry.bus = m_buses.value(device).lock();
        if (!entry.bus) {
            entry.bus = std::make_shared<LinuxI2cBus>(device);
            m_buses.insert(device, entry.bus);
        }
        // A monitor whose EDID cannot be parsed is still listed with its bus, just without UUID
        // and attributes.
        if (const auto info = edid::parse(connector.edid)) {
            entry.edidUUID = edid::uuid(connector.edid);
            entry.attributes = attributes(*info);
        }
        entries.append(entry);
    }
    return entries;
}

QString LinuxDisplayServices::problem() const
{
    if (!QFileInfo(m_connectors->root()).isDir())
        return QStringLiteral("%1 is missing: no display connectors can be found").arg(m_connectors->root());
    return {};
}

} // namespace kov
