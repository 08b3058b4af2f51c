/*
 * Converts one monitor's settings to and from JSON, and control kinds to and from the texts stored
 * there. Writing leaves out unset optionals; reading passes the members through typed readers and
 * yields a complete record or none. SettingsStore refuses its whole document when one record
 * fails, so a change to a stored text or type here can make every saved monitor unreadable.
 */
#include "app/monitors/model/MonitorSettings.h"

#include "app/core/Localization.h"

#include <QJsonArray>


namespace kov {

namespace ControlKinds {

QString rawValue(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Auto: return QStringLiteral("auto");
    case ControlKind::Ddc: return QStringLiteral("ddc");
    case ControlKind::Webos: return QStringLiteral("webos");
    case ControlKind::Samsung: return QStringLiteral("samsung");
    }
    // Reached only by a value outside the enum; the fallback is a text that fromRawValue can read
    // back.
    return QStringLiteral("auto");
}

std::optional<ControlKind> fromRawValue(const QString& text)
{
    // Searching through rawValue keeps both directions in step. A kind left out of the array would
    // still be written by toJson, but its record would be refused on loading.
    for (auto k : all) {
        if (rawValue(k) == text)
            return k;
    }
    return std::nullopt;
}

QString label(ControlKind kind)
{
    switch (kind) {
    case ControlKind::Auto: return L10n::text(QStringLiteral("Automatic"));
    case ControlKind::Ddc: return L10n::text(QStringLiteral("DDC/CI (cable)"));
    case ControlKind::Webos: return L10n::text(QStringLiteral("LG webOS (network)"));
    case ControlKind::Samsung: return L10n::text(QStringLiteral("Samsung Tizen (network)"));
    }
    return {};
}

} // namespace ControlKinds

QJsonObject MonitorSettings::toJson() const
{
    QJsonObject o;
    // An unset optional gets no member at all, and fromJson reads the absence back as unset, so
    // the round trip keeps "never set" apart from 0 or empty text.
    if (customName)
        o.insert(QStringLiteral("customName"), *customName);
    if (brightness)
        o.insert(QStringLiteral("brightness"), *brightness);
    if (contrast)
        o.insert(QStringLiteral("contrast"), *contrast);
    if (volume)
        o.insert(QStringLiteral("volume"), *volume);
    o.insert(QStringLiteral("autoSwitchInput"), autoSwitchInput);
    if (preferredInputId)
        o.insert(QStringLiteral("preferredInputId"), *preferredInputId);
    o.insert(QStringLiteral("restoreOnConnect"), restoreOnConnect);
    o.insert(QStringLiteral("lgInputMode"), lgInputMode);
    o.insert(QStringLiteral("control"), ControlKinds::rawValue(control));
    if (networkKind)
        o.insert(QStringLiteral("networkKind"), ControlKinds::rawValue(*networkKind));
    if (networkHost)
        o.insert(QStringLiteral("networkHost"), *networkHost);
    o.insert(QStringLiteral("usbSignature"), QJsonArray::fromStringList(usbSignature));
    o.insert(QStringLiteral("switchViaUSBDetection"), switchViaUSBDetection);
    return o;
}

namespace {

// Each reader: true when the member is absent, null or well typed (out is set only
// when a value was present); false for a member of the wrong type.
bool readText(const QJsonObject& o, const char* name, std::optional<QString>& out)
{
    const auto v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readInteger(const QJsonObject& o, const char* name, std::optional<qint64>& out)
{
    const auto v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isDouble())
        return false;
    // Read without a detour through a double, which would change 2^53 + 1 and refuse
    // 2^63 - 1. A fraction or a number beyond 64 bits gives each default back, so two
    // different defaults tell it from a whole number that fits.
    const qint64 value = v.toInteger(0);
    // For example, 50.5 yields 0 and then 1 and is refused, while a stored 0 yields 0 both times
    // and is accepted.
    if (value != v.toInteger(1))
        return false;
    out = value;
    return true;
}

bool readBool(const QJsonObject& o, const char* name, bool& out)
{
    const auto v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

bool readKind(const QJsonObject& o, const char* name, std::optional<ControlKind>& out)
{
    std::optional<QString> text;
    if (!readText(o, name, text))
        return false;
    if (!text)
        return true;
    // An unknown text leaves the result empty and fails, whereas an absent member returned success
    // above without touching it.
    out = ControlKinds::fromRawValue(*text);
    return out.has_value();
}

} // namespace

std::optional<MonitorSettings> MonitorSettings::fromJson(const QJsonObject& o)
{
    MonitorSettings s;
    s.lgInputMode = false;
    std::optional<ControlKind> control;
    // The chain stops at the first bad member, leaving the record half filled; it is dropped below
    // and never reaches the caller.
    bool ok = readText(o, "customName", s.customName) && readInteger(o, "brightness", s.brightness)
        && readInteger(o, "contrast", s.contrast) && readInteger(o, "volume", s.volume)
        && readBool(o, "autoSwitchInput", s.autoSwitchInput)
        && readText(o, "preferredInputId", s.preferredInputId)
        && readBool(o, "restoreOnConnect", s.restoreOnConnect) && readBool(o, "lgInputMode", s.lgInputMode)
        && readKind(o, "control", control) && readKind(o, "networkKind", s.networkKind)
        && readText(o, "networkHost", s.networkHost) && readBool(o, "switchViaUSBDetection", s.switchViaUSBDetection);
    if (!ok)
        return std::nullopt;
    // The local optional lets readKind report absence, which becomes Auto here; an absent
    // networkKind stays unset instead.
    s.control = control.value_or(ControlKind::Auto);
    const auto sig = o.value(QLatin1String("usbSignature"));
    if (!sig.isUndefined() && !sig.isNull()) {
        if (!sig.isArray())
            return std::nullopt;
        // One item that is not text refuses the whole record, even after earlier items were added.
        // An absent, null or empty list leaves the signature empty.
        for (const auto& item : sig.toArray()) {
            if (!item.isString())
                return std::nullopt;
            s.usbSignature << item.toString();
        }
    }
    return s;
}

} // namespace kov
