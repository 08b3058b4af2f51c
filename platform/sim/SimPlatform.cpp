/*
 * Turns a scenario's JSON into displays, USB hubs, names and timed events, and plays them on
 * simulated devices. SimScenario reads its document afresh on each call and fills in defaults; it
 * holds no device state. SimDisplays and SimUsbHubs hold the current lists, and changes to these
 * go through setDisplays() and setHubs(), which store the new list before they signal it.
 * SimScript joins the two sides with one timer per event, calling the same public methods that a
 * test can call directly.
 */
#include "platform/sim/SimPlatform.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace kov {

SimDisplays::SimDisplays(ScreenNames screens, QObject* parent)
    : Displays(parent)
    , m_screens(std::move(screens))
{
}

QString SimDisplays::screenOf(quint32 displayId) const
{
    if (!m_screens)
        return connectorOf(displayId);
    // Worked out anew on each call, because the screens may have changed since the last one. The
    // mapping works on a copy, so m_displays keeps its connectors.
    for (const DisplayInfo& d : mapOntoScreens(m_displays, m_screens())) {
        if (d.id == displayId)
            return d.screenName;
    }
    // An ID that is not online has no screen.
    return {};
}

QString SimDisplays::desktopName(const DisplayInfo& display) const { return m_names.value(display.id); }

QList<DisplayInfo> SimDisplays::mapOntoScreens(QList<DisplayInfo> displays, const QStringList& screens)
{
    // With no screens there is nothing to choose from, and the remainder by screens.size() below
    // would divide by zero.
    if (screens.isEmpty())
        return displays;
    QList<bool> taken(screens.size(), false);
    // An index into screens for each display; -1 means none chosen yet, and mirrors keep it to the
    // end.
    QList<int> chosen(displays.size(), -1);
    // A screen of the same name first, so a scenario written for this desktop keeps its places.
    for (int i = 0; i < displays.size(); ++i) {
        const int at = int(screens.indexOf(displays[i].screenName));
        // When two displays name the same screen, the first one gets it and the other is placed by
        // the next loop.
        if (at >= 0 && !taken[at] && !displays[i].mirrorOf) {
            taken[at] = true;
            chosen[i] = at;
        }
    }
    int next = 0;
    for (int i = 0; i < displays.size(); ++i) {
        if (chosen[i] >= 0 || displays[i].mirrorOf)
            continue;
        // Leftover displays take the first free screen, then share from the start of the list.
        // With screens eDP-1 and HDMI-1 and displays DP-1, HDMI-1, DP-2 and DP-3, HDMI-1 keeps its
        // name, DP-1 takes eDP-1, DP-2 shares eDP-1 and DP-3 shares HDMI-1.
        const int free = int(taken.indexOf(false));
        if (free >= 0) {
            taken[free] = true;
            chosen[i] = free;
        } else {
            chosen[i] = next++ % int(screens.size());
        }
    }
    for (int i = 0; i < displays.size(); ++i) {
        if (chosen[i] >= 0)
            displays[i].screenName = screens[chosen[i]];
    }
    // A mirror shows on the screen of the display it copies.
    for (auto& d : displays) {
        if (!d.mirrorOf)
            continue;
        for (int i = 0; i < displays.size(); ++i) {
            // Follows one step only: a mirror whose source is absent or is itself a mirror keeps
            // its own connector name.
            if (displays[i].id == *d.mirrorOf && chosen[i] >= 0)
                d.screenName = screens[chosen[i]];
        }
    }
    return displays;
}

void SimDisplays::setDisplays(const QList<DisplayInfo>& displays)
{
    const auto before = m_displays;
    // Stored before any signal, so a directly connected slot that calls online() sees the new
    // list.
    m_displays = displays;
    auto has = [](const QList<DisplayInfo>& list, quint32 id) {
        return std::any_of(list.begin(), list.end(), [id](const DisplayInfo& d) { return d.id == id; });
    };
    // Removals are reported first. Going from displays 1 and 2 to 2 and 3 gives removed 1, set
    // mode 2, added 3.
    for (const auto& d : before) {
        if (!has(displays, d.id))
            emit reconfigured(d.id, DisplayRemoved);
    }
    for (const auto& d : displays)
        emit reconfigured(d.id, has(before, d.id) ? DisplaySetMode : DisplayAdded);
}

void SimDisplays::connectDisplay(const DisplayInfo& display)
{
    // Edits a copy, since setDisplays() has to compare the new list with the old m_displays. The
    // other online displays get a notice as well.
    QList<DisplayInfo> next = m_displays;
    const auto same = std::find_if(next.begin(), next.end(), [&](const DisplayInfo& d) { return d.id == display.id; });
    if (same != next.end())
        *same = display;
    else
        next.append(display);
    setDisplays(next);
}

void SimDisplays::disconnectDisplay(quint32 displayId)
{
    QList<DisplayInfo> next = m_displays;
    if (next.removeIf([&](const DisplayInfo& d) { return d.id == displayId; }) > 0)
        setDisplays(next);
}

QStringList SimUsbHubs::currentHubs() const
{
    // Duplicates are dropped only in this sorted copy. m_hubs keeps them, so after one of two
    // identical hubs is detached, the kind is still listed.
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

void SimUsbHubs::attach(const QStringList& hubs)
{
    // Appends without looking for equal entries, so each attached hub can later be detached by
    // itself.
    setHubs(m_hubs + hubs);
}

void SimUsbHubs::detach(const QStringList& hubs)
{
    QStringList next = m_hubs;
    // One hub of that kind per entry: two identical hubs may be attached.
    for (const QString& h : hubs)
        next.removeOne(h);
    setHubs(next);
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
        // A file that cannot be used still gives a runnable scenario; callers have to look at
        // error to learn that it is not the one asked for.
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
    for (const auto& v : document.value(QStringLiteral("displays")).toArray())
        out.append(display(v.toObject()));
    return out;
}

DisplayInfo SimScenario::display(const QJsonObject& o)
{
    // Members left out read as 0, empty or false, so a display without an "id" gets ID 0.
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
    // Set only when the member is there, because 0 would otherwise name a display to copy.
    if (o.contains(QStringLiteral("mirrorOf")))
        d.mirrorOf = quint32(o.value(QStringLiteral("mirrorOf")).toInteger());
    return d;
}

QStringList SimScenario::hubs(const QJsonValue& array)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{4}:[0-9a-fA-F]{4}$"));
    QStringList out;
    for (const auto& v : array.toArray()) {
        const QString text = v.toString();
        // Lower case lets a detach written as 05E3:0610 match an attach written as 05e3:0610,
        // since detach() compares text exactly. An entry such as 5e3:610 fails the pattern for
        // want of leading zeros.
        if (pattern.match(text).hasMatch())
            out << text.toLower();
    }
    return out;
}

QStringList SimScenario::usbHubs() const
{
    return hubs(document.value(QStringLiteral("usbHubs")));
}

QJsonObject SimScenario::defaults() const
{
    return document.value(QStringLiteral("defaults")).toObject();
}

QList<SimEvent> SimScenario::events() const
{
    QList<SimEvent> out;
    for (const auto& v : document.value(QStringLiteral("events")).toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue at = o.value(QStringLiteral("at"));
        // The upper limit keeps the conversion to milliseconds well inside qint64: 1e9 seconds
        // become 1e12. A missing "at" is not a number and is skipped here too.
        if (!at.isDouble() || !std::isfinite(at.toDouble()) || at.toDouble() < 0 || at.toDouble() > 1e9)
            continue;
        SimEvent e;
        // Rounded to the nearest millisecond, so 1.5 becomes 1500.
        e.atMs = qint64(std::llround(at.toDouble() * 1000));
        // The type is checked first, so an event without "disconnect" does not turn into one for
        // display 0.
        if (o.value(QStringLiteral("disconnect")).isDouble())
            e.disconnect = quint32(o.value(QStringLiteral("disconnect")).toInteger());
        if (o.value(QStringLiteral("connect")).isObject())
            e.connect = display(o.value(QStringLiteral("connect")).toObject());
        e.detachHubs = hubs(o.value(QStringLiteral("detachHubs")));
        e.attachHubs = hubs(o.value(QStringLiteral("attachHubs")));
        e.wake = o.value(QStringLiteral("wake")).toBool();
        out.append(e);
    }
    return out;
}

QList<QJsonObject> SimScenario::displayObjects() const
{
    QList<QJsonObject> out;
    for (const auto& v : document.value(QStringLiteral("displays")).toArray())
        out.append(v.toObject());
    for (const auto& v : document.value(QStringLiteral("events")).toArray()) {
        const QJsonValue connect = v.toObject().value(QStringLiteral("connect"));
        if (connect.isObject())
            out.append(connect.toObject());
    }
    return out;
}

QHash<quint32, QString> SimScenario::names() const
{
    QHash<quint32, QString> out;
    for (const QJsonObject& o : displayObjects()) {
        const QString name = o.value(QStringLiteral("name")).toString();
        const quint32 id = quint32(o.value(QStringLiteral("id")).toInteger());
        // The first name given for an ID wins. displayObjects() lists the starting displays before
        // those of events, so a later "connect" cannot rename a display that already has a name.
        if (!name.isEmpty() && !out.contains(id))
            out.insert(id, name);
    }
    return out;
}

bool SimScenario::usbCDisplay() const { return document.value(QStringLiteral("usbCDisplay")).toBool(false); }

SimScript::SimScript(Clock& clock, SimDisplays& displays, SimUsbHubs& hubs, const QList<SimEvent>& events)
{
    for (const SimEvent& e : events) {
        // The event is copied into the callback because the list may be gone when the timer fires.
        // The displays and hubs are held by reference and have to outlive the script's timers.
        m_timers.push_back(clock.singleShot(e.atMs, [e, &displays, &hubs] {
            // Disconnect runs before connect, so an event that names the same online ID in both is
            // reported as removed and then added, not as a mode change.
            if (e.disconnect)
                displays.disconnectDisplay(*e.disconnect);
            if (e.connect)
                displays.connectDisplay(*e.connect);
            if (!e.detachHubs.isEmpty())
                hubs.detach(e.detachHubs);
            if (!e.attachHubs.isEmpty())
                hubs.attach(e.attachHubs);
            if (e.wake)
                displays.simulateWake();
        }));
    }
}

bool SimScenario::accessibility() const
{
    // A missing "permissions" object reads as an empty one, so the default of true applies at
    // either level.
    return document.value(QStringLiteral("permissions")).toObject().value(QStringLiteral("accessibility")).toBool(true);
}

bool SimScenario::screenRecording() const
{
    return document.value(QStringLiteral("permissions")).toObject().value(QStringLiteral("screenRecording")).toBool(true);
}

} // namespace kov
