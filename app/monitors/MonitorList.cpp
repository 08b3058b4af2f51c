#include "app/monitors/MonitorList.h"

#include "app/monitors/DisplayManager.h"
#include "app/core/Localization.h"
#include "app/monitors/MonitorController.h"
#include "platform/Edid.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <vector>

namespace kov {

namespace {

std::optional<qint64> number(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return qint64(v.toDouble());
    default:
        return std::nullopt;
    }
}

std::optional<QString> text(const QVariant& v)
{
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QVariantMap> productAttributes(const AVServiceEntry& e)
{
    if (!e.attributes)
        return std::nullopt;
    const QVariant v = e.attributes->value(QStringLiteral("ProductAttributes"));
    if (v.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

bool matches(const DisplayInfo& d, const AVServiceEntry& e)
{
    const auto attrs = productAttributes(e);
    if (!attrs)
        return false;
    const auto vendor = number(attrs->value(QStringLiteral("LegacyManufacturerID")));
    const auto product = number(attrs->value(QStringLiteral("ProductID")));
    if (!vendor || quint32(*vendor) != d.vendor || !product || quint32(*product) != d.model)
        return false;
    const auto serial = number(attrs->value(QStringLiteral("SerialNumber")));
    return !serial || d.serial == 0 || quint32(*serial) == d.serial;
}

// An entry that tells a monitor's identity may only go to a display of that identity, also
// on the same port (a monitor plugged in between the two reads); one that tells none (no
// usable EDID) contradicts nothing.
bool agrees(const DisplayInfo& d, const AVServiceEntry& e)
{
    const auto attrs = productAttributes(e);
    if (!attrs || !number(attrs->value(QStringLiteral("LegacyManufacturerID")))
        || !number(attrs->value(QStringLiteral("ProductID"))))
        return true;
    return matches(d, e);
}

} // namespace

MonitorList::MonitorList(Displays& displays, Scan scan, SettingsStore& store, std::shared_ptr<BackendFactory> factory,
                         ScreenName screenName, std::shared_ptr<ControllerEnvironment> environment)
    : m_displays(displays)
    , m_scan(std::move(scan))
    , m_store(store)
    , m_factory(std::move(factory))
    , m_screenName(screenName ? std::move(screenName) : ScreenName([&displays](const DisplayInfo& d) { return displays.desktopName(d); }))
    , m_environment(std::move(environment))
{
}

Monitor MonitorList::makeMonitor(const DisplayInfo& d, const AVServiceEntry* entry, const QString& screenName)
{
    Monitor m;
    m.displayID = d.id;
    m.vendorID = d.vendor;
    m.productID = d.model;
    m.serial = d.serial;
    const auto attrs = entry ? productAttributes(*entry) : std::nullopt;
    std::optional<QString> productName;
    if (attrs) {
        productName = text(attrs->value(QStringLiteral("ProductName")));
        m.manufacturer = text(attrs->value(QStringLiteral("ManufacturerID")));
        if (auto y = number(attrs->value(QStringLiteral("YearOfManufacture"))))
            m.year = int(*y);
        if (auto w = number(attrs->value(QStringLiteral("WeekOfManufacture"))))
            m.week = int(*w);
    }
    // Without a bus, or with an entry that names nothing, the port's own EDID still may.
    if (!productName)
        productName = edid::productName(d.edid);
    if (productName)
        m.name = *productName;
    else if (!screenName.isEmpty())
        m.name = screenName;
    else
        m.name = L10n::text(QStringLiteral("External monitor"));
    m.key = monitorKey(m.vendorID, m.productID, m.serial);
    m.pixelSize = d.pixelSize;
    m.refreshRate = d.refreshRate;
    m.isMain = d.main;
    if (entry) {
        m.edidUUID = entry->edidUUID;
        const QVariantMap top = entry->attributes.value_or(QVariantMap{});
        if (auto r = number(top.value(QStringLiteral("MaximumRefreshRate"))))
            m.maxRefresh = int(*r);
        if (auto hdr = number(top.value(QStringLiteral("SupportsPQEOTF"))))
            m.supportsHDR = *hdr != 0;
        m.ddc = entry->channel;
    }
    return m;
}

QList<Monitor> MonitorList::currentMonitors() const
{
    const QList<DisplayInfo> online = m_displays.online();
    QList<AVServiceEntry> remaining = m_scan ? m_scan() : QList<AVServiceEntry>{};

    QList<DisplayInfo> externals;
    for (const auto& d : online) {
        if (!d.builtin && !d.mirrorOf)
            externals.append(d);
    }

    // The same port (the whole name: two cards may each have a DP-1) pairs first; then
    // identity. Never by position, and never against the identity: a display and an entry
    // that tell different identities belong to different monitors, and pairing them hands
    // one monitor's bus and settings to another.
    std::vector<std::optional<AVServiceEntry>> paired(size_t(externals.size()));
    for (qsizetype i = 0; i < externals.size(); ++i) {
        const QString& port = externals[i].connector;
        if (port.isEmpty())
            continue;
        auto it = std::find_if(remaining.begin(), remaining.end(),
                               [&](const AVServiceEntry& e) { return e.connector == port && agrees(externals[i], e); });
        if (it != remaining.end()) {
            paired[size_t(i)] = *it;
            remaining.erase(it);
        }
    }
    for (qsizetype i = 0; i < externals.size(); ++i) {
        if (paired[size_t(i)])
            continue;
        const DisplayInfo& d = externals[i];
        auto it = std::find_if(remaining.begin(), remaining.end(), [&](const AVServiceEntry& e) {
            // An entry on a known port belongs to the display on that port.
            return (e.connector.isEmpty() || d.connector.isEmpty()) && matches(d, e);
        });
        if (it != remaining.end()) {
            paired[size_t(i)] = *it;
            remaining.erase(it);
        }
    }
    // In display order, which is the connectors' order: the "#n" ordinals below follow it,
    // so which monitors have a bus never decides which of two equal ones keeps the bare key
    // (and its settings).
    QList<Monitor> monitors;
    for (qsizetype i = 0; i < externals.size(); ++i) {
        const auto& entry = paired[size_t(i)];
        monitors.append(makeMonitor(externals[i], entry ? &*entry : nullptr, m_screenName(externals[i])));
    }

    QHash<QString, int> counts;
    for (auto& m : monitors) {
        const int n = ++counts[m.key];
        if (n >= 2)
            m.key += QLatin1Char('#') + QString::number(n);
    }

    std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
        if (a.isMain != b.isMain)
            return a.isMain;
        return a.displayID < b.displayID;
    });
    return monitors;
}

void MonitorList::reload(DisplayManager& manager)
{
    const QList<Monitor> monitors = currentMonitors();
    const QList<MonitorControllerPtr> current = manager.controllers();
    QList<MonitorControllerPtr> next;
    for (const auto& m : monitors) {
        auto it = std::find_if(current.begin(), current.end(), [&](const auto& c) { return c->key() == m.key; });
        if (it != current.end()) {
            (*it)->update(m);
            next.append(*it);
        } else {
            next.append(std::make_shared<MonitorController>(m, m_store, m_factory, m_environment));
        }
    }
    manager.setControllers(std::move(next));
}

} // namespace kov
