#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <optional>

// Strict readers for the members of the presets' stored records. An optional member that
// is missing or null is absent; a needed one is an error then. A member of the wrong type
// is always an error, so a stored document is either read whole or not at all.
namespace kov::json {

// A whole number within 64 bits; none for a fraction, a non-number or a value beyond range.
inline std::optional<qint64> wholeNumber(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        return std::nullopt;
    return qint64(d);
}

inline bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// Each returns false for a member of the wrong type; out is set only when a value is there.
inline bool optionalInteger(const QJsonObject& o, const char* name, std::optional<qint64>& out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (absent(v))
        return true;
    out = wholeNumber(v);
    return out.has_value();
}

inline bool optionalText(const QJsonObject& o, const char* name, std::optional<QString>& out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (absent(v))
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// Needed members: false also when missing or null.
inline bool integer(const QJsonObject& o, const char* name, qint64& out)
{
    const auto n = wholeNumber(o.value(QLatin1String(name)));
    if (!n)
        return false;
    out = *n;
    return true;
}

inline bool boolean(const QJsonObject& o, const char* name, bool& out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

inline bool text(const QJsonObject& o, const char* name, QString& out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

} // namespace kov::json
