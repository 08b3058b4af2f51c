#include "platform/linux/LinuxDisplayServices.h"

#include "platform/Edid.h"
#include "platform/linux/DrmDisplays.h"
#include "platform/linux/LinuxI2cBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace kov {

LinuxDisplayServices::LinuxDisplayServices(QString sysfsRoot, QString devRoot, std::shared_ptr<Sleeper> sleeper)
    : m_root(std::move(sysfsRoot))
    , m_devRoot(std::move(devRoot))
    , m_sleeper(std::move(sleeper))
{
}

std::optional<int> LinuxDisplayServices::busNumber(const QString& name)
{
    static const QString prefix = QStringLiteral("i2c-");
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (digits.isEmpty() || digits.size() > 6)
        return std::nullopt;
    int n = 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

bool LinuxDisplayServices::isInternalConnector(const QString& connector)
{
    const qsizetype dash = connector.indexOf(u'-');
    const QStringView type = dash < 0 ? QStringView(connector) : QStringView(connector).mid(dash + 1);
    for (const char* internal : {"eDP-", "LVDS-", "DSI-"}) {
        if (type.startsWith(QLatin1String(internal)))
            return true;
    }
    return false;
}

std::optional<int> LinuxDisplayServices::busOf(const QString& connectorPath) const
{
    // The "ddc" link names the adapter the driver uses for this connector.
    const QFileInfo ddc(connectorPath + QStringLiteral("/ddc"));
    if (ddc.isSymLink()) {
        if (auto n = busNumber(QFileInfo(ddc.symLinkTarget()).fileName()))
            return n;
    }
    // DisplayPort connectors carry their AUX channel's adapter as a child.
    QStringList children = QDir(connectorPath).entryList({QStringLiteral("i2c-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(children.begin(), children.end(), drm::naturalLess);
    for (const QString& child : children) {
        if (auto n = busNumber(child))
            return n;
    }
    return std::nullopt;
}

QVariantMap LinuxDisplayServices::attributes(const edid::Info& info)
{
    QVariantMap product;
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
    for (auto it = m_buses.begin(); it != m_buses.end();)
        it = it->expired() ? m_buses.erase(it) : std::next(it);
    QList<DisplayServiceEntry> entries;
    for (const drm::Connector& connector : drm::scanConnectors(m_root).connected) {
        if (isInternalConnector(connector.name))
            continue;
        const QString path = m_root + QLatin1Char('/') + connector.name;
        const auto bus = busOf(path);
        if (!bus)
            continue;

        DisplayServiceEntry entry;
        entry.connector = drm::kernelName(connector.name);
        const QString device = m_devRoot + QStringLiteral("/i2c-") + QString::number(*bus);
        entry.bus = m_buses.value(device).lock();
        if (!entry.bus) {
            entry.bus = std::make_shared<LinuxI2cBus>(device);
            m_buses.insert(device, entry.bus);
        }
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
    if (!QFileInfo(m_root).isDir())
        return QStringLiteral("%1 is missing: no display connectors can be found").arg(m_root);
    return {};
}

} // namespace kov
