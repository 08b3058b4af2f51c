#include "platform/sim/SimPlatform.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kov {

void SimDisplays::setDisplays(const QList<DisplayInfo>& displays)
{
    const auto before = m_displays;
    m_displays = displays;
    auto has = [](const QList<DisplayInfo>& list, quint32 id) {
        return std::any_of(list.begin(), list.end(), [id](const DisplayInfo& d) { return d.id == id; });
    };
    for (const auto& d : before) {
        if (!has(displays, d.id))
            emit reconfigured(d.id, DisplayRemoved);
    }
    for (const auto& d : displays)
        emit reconfigured(d.id, has(before, d.id) ? DisplaySetMode : DisplayAdded);
}

QStringList SimUsbHubs::currentHubs() const
{
    QStringList hubs = m_hubs;
    hubs.sort();
    hubs.removeDuplicates();
    return hubs;
}

void SimUsbHubs::setHubs(const QStringList& hubs)
{
    m_hubs = hubs;
    emit devicesChanged();
}

namespace {

const char* builtInScenario = R"({
  "displays": [
    {"id": 1, "connector": "DP-1", "name": "DELL U2720Q", "vendor": 4268, "model": 41291,
     "serial": 808530508, "width": 3840, "height": 2160, "refresh": 60, "main": true},
    {"id": 2, "connector": "HDMI-1", "name": "LG ULTRAFINE", "vendor": 7789, "model": 23305,
     "serial": 0, "width": 2560, "height": 1440, "refresh": 59.95, "main": false}
  ],
  "usbHubs": [],
  "permissions": {"accessibility": true, "screenRecording": true}
})";

} // namespace

SimScenario SimScenario::builtIn()
{
    return SimScenario{QJsonDocument::fromJson(builtInScenario).object(), {}};
}

SimScenario SimScenario::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        auto s = builtIn();
        s.error = QStringLiteral("cannot open %1: %2").arg(path, f.errorString());
        return s;
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        auto s = builtIn();
        s.error = QStringLiteral("%1 is not a JSON object: %2").arg(path, err.errorString());
        return s;
    }
    return SimScenario{doc.object(), {}};
}

QList<DisplayInfo> SimScenario::displays() const
{
    QList<DisplayInfo> out;
    for (const auto& v : document.value(QStringLiteral("displays")).toArray()) {
        const auto o = v.toObject();
        DisplayInfo d;
        d.id = quint32(o.value(QStringLiteral("id")).toInteger());
        d.screenName = o.value(QStringLiteral("connector")).toString();
        d.vendor = quint32(o.value(QStringLiteral("vendor")).toInteger());
        d.model = quint32(o.value(QStringLiteral("model")).toInteger());
        d.serial = quint32(o.value(QStringLiteral("serial")).toInteger());
        d.pixelSize = QSizeF(o.value(QStringLiteral("width")).toDouble(), o.value(QStringLiteral("height")).toDouble());
        d.refreshRate = o.value(QStringLiteral("refresh")).toDouble();
        d.main = o.value(QStringLiteral("main")).toBool();
        d.builtin = o.value(QStringLiteral("builtin")).toBool();
        if (o.contains(QStringLiteral("mirrorOf")))
            d.mirrorOf = quint32(o.value(QStringLiteral("mirrorOf")).toInteger());
        out.append(d);
    }
    return out;
}

QStringList SimScenario::usbHubs() const
{
    QStringList out;
    for (const auto& v : document.value(QStringLiteral("usbHubs")).toArray())
        out << v.toString();
    return out;
}

bool SimScenario::accessibility() const
{
    return document.value(QStringLiteral("permissions")).toObject().value(QStringLiteral("accessibility")).toBool(true);
}

bool SimScenario::screenRecording() const
{
    return document.value(QStringLiteral("permissions")).toObject().value(QStringLiteral("screenRecording")).toBool(true);
}

} // namespace kov
