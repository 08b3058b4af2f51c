/*
 * Turns the list of online displays into service entries, each with a simulated monitor as its
 * bus. The constructor indexes the scenario's display objects by id; monitor() looks an object up
 * there when it first makes a monitor and passes its "ddc" part to configure(). scan() goes
 * through monitor() as well, so a test that changes a monitor and a caller that scans work on the
 * same object.
 */
#include "platform/sim/SimDisplayServices.h"

#include "platform/Displays.h"
#include "platform/Edid.h"
#include "platform/sim/SimPlatform.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

// Reads [current, max]. An array of another length or with a non-number gives nothing, and both
// numbers are clamped to 16 bits: [50, 70000] becomes 50 and 65535. A fraction such as 50.5 is not
// a whole number, so toInteger gives 0.
std::optional<SimMccsMonitor::Value> pair(const QJsonValue& v)
{
    const QJsonArray a = v.toArray();
    if (a.size() != 2 || !a[0].isDouble() || !a[1].isDouble())
        return std::nullopt;
    auto word = [](const QJsonValue& x) { return std::clamp<qint64>(x.toInteger(), 0, 0xffff); };
    return SimMccsMonitor::Value{word(a[0]), word(a[1])};
}

} // namespace

SimDisplayServices::SimDisplayServices(const Displays* displays, const SimScenario& scenario,
                                       std::shared_ptr<Sleeper> sleeper)
    : m_displays(displays)
    , m_sleeper(std::move(sleeper))
{
    // Displays that connect later are described in the scenario's events.
    for (const QJsonObject& o : scenario.displayObjects()) {
        const quint32 id = quint32(o.value(QStringLiteral("id")).toInteger());
        // The first object with an id wins; later ones with the same id are ignored.
        if (!m_scenario.contains(id))
            m_scenario.insert(id, o);
    }
}

void SimDisplayServices::configure(SimMccsMonitor& monitor, const QJsonObject& ddc)
{
    const struct {
        const char* key;
        quint8 code;
    } controls[] = {{"brightness", SimMccsMonitor::brightnessCode},
                    {"contrast", SimMccsMonitor::contrastCode},
                    {"volume", SimMccsMonitor::volumeCode}};
    for (const auto& c : controls) {
        // A control that is missing or malformed is removed, not left at its default, so the
        // monitor ends up with just what the object gives.
        if (const auto v = pair(ddc.value(QLatin1String(c.key))))
            monitor.setValue(c.code, v->current, v->max);
        else
            monitor.removeValue(c.code);
    }
    const QJsonValue input = ddc.value(QStringLiteral("input"));
    if (input.isDouble())
        monitor.setValue(SimMccsMonitor::inputCode, std::clamp<qint64>(input.toInteger(), 0, 0xffff), 0x12);
    else
        monitor.removeValue(SimMccsMonitor::inputCode);
    // Starts from the present faults so that those other than silent survive. A missing "silent"
    // turns it off.
    SimMccsMonitor::Faults faults = monitor.faults();
    faults.silent = ddc.value(QStringLiteral("silent")).toBool();
    monitor.setFaults(faults);
}

std::shared_ptr<SimMccsMonitor> SimDisplayServices::monitor(quint32 displayId)
{
    // The reference stays valid because nothing else is inserted into the hash before the return.
    auto& m = m_monitors[displayId];
    if (!m) {
        const QJsonObject o = m_scenario.value(displayId);
        const QString connector = o.value(QStringLiteral("connector")).toString();
        // The name uses the connector, or the id where there is none: display 7 without a
        // connector becomes "sim:7".
        m = std::make_shared<SimMccsMonitor>(
            QStringLiteral("sim:%1").arg(connector.isEmpty() ? QString::number(displayId) : connector), m_sleeper);
        const QJsonValue ddc = o.value(QStringLiteral("ddc"));
        if (ddc.isObject())
            configure(*m, ddc.toObject());
    }
    return m;
}

// Builds the entries anew on each call from the displays online now. The UUID is derived from
// vendor, model, serial and screen name, so it stays the same between scans while these do. The
// screen name is filled in last, so a percent sign in it cannot be taken for a placeholder.
QList<DisplayServiceEntry> SimDisplayServices::scan()
{
    QList<DisplayServiceEntry> entries;
    if (!m_displays)
        return entries;
    for (const DisplayInfo& d : m_displays->online()) {
        if (d.builtin)
            continue;
        DisplayServiceEntry entry;
        entry.bus = monitor(d.id);

        QVariantMap product;
        const QString name = m_scenario.value(d.id).value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            product.insert(QStringLiteral("ProductName"), name);
        if (const auto letters = edid::manufacturerLetters(d.vendor))
            product.insert(QStringLiteral("ManufacturerID"), *letters);
        product.insert(QStringLiteral("LegacyManufacturerID"), qlonglong(d.vendor));
        product.insert(QStringLiteral("ProductID"), qlonglong(d.model));
        product.insert(QStringLiteral("SerialNumber"), qlonglong(d.serial));
        QVariantMap attributes;
        attributes.insert(QStringLiteral("ProductAttributes"), product);
        // A rate of 59.94 is reported as 60; an unknown rate of zero leaves the attribute out.
        if (d.refreshRate > 0)
            attributes.insert(QStringLiteral("MaximumRefreshRate"), qlonglong(std::lround(d.refreshRate)));
        attributes.insert(QStringLiteral("SupportsPQEOTF"), qlonglong(0));
        entry.attributes = attributes;
        // Stands in for the EDID: the identity the simulated monitor would report.
        entry.edidUUID = edid::uuid(QStringLiteral("%1-%2-%3-%4")
                                        .arg(d.vendor)
                                        .arg(d.model)
                                        .arg(d.serial)
                                        .arg(d.screenName)
                                        .toUtf8());
        entries.append(entry);
    }
    return entries;
}

} // namespace kov
