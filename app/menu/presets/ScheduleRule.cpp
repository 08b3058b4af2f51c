/*
 * Decides whether a minute of the day falls in the day or the night period, and turns the rule
 * into JSON and back. The two conversions mirror each other: `encode` leaves out an absent preset
 * and `decode` accepts its absence. Decoding is all or nothing, so one bad field yields no rule
 * instead of a half-filled one.
 */
#include "app/menu/presets/ScheduleRule.h"

#include "app/menu/presets/JsonFields.h"
#include "app/menu/presets/Preset.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kov {

ScheduleRule::Period ScheduleRule::periodAt(qint64 now) const
{
    const qint64 d = dayStart;
    const qint64 n = nightStart;
    // A start minute belongs to the period it opens: with day at 480 and night at 1200, minute 479
    // is night, 480 and 1199 are day, 1200 is night. With night at 60 and day at 480, night covers
    // 60 to 479.
    const bool night = n >= d ? (now < d || now >= n) : (n <= now && now < d);
    return night ? Period::Night : Period::Day;
}

QString ScheduleRule::slot(Period period, const QDate& date)
{
    return (period == Period::Day ? QStringLiteral("day-") : QStringLiteral("night-")) + date.toString(Qt::ISODate);
}

QByteArray ScheduleRule::encode() const
{
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), enabled);
    if (dayPreset)
        o.insert(QStringLiteral("dayPreset"), Preset::idText(*dayPreset));
    if (nightPreset)
        o.insert(QStringLiteral("nightPreset"), Preset::idText(*nightPreset));
    o.insert(QStringLiteral("dayStart"), dayStart);
    o.insert(QStringLiteral("nightStart"), nightStart);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {

// True with `out` untouched means no id is stored; false means the field could not be read or its
// text is not an id.
bool readPresetId(const QJsonObject& o, const char* name, std::optional<QUuid>& out)
{
    std::optional<QString> text;
    if (!json::optionalText(o, name, text))
        return false;
    if (!text)
        return true;
    out = Preset::parseId(*text);
    return out.has_value();
}

} // namespace

std::optional<ScheduleRule> ScheduleRule::decode(const QByteArray& data)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    ScheduleRule r;
    if (!json::boolean(o, "enabled", r.enabled) || !readPresetId(o, "dayPreset", r.dayPreset)
        || !readPresetId(o, "nightPreset", r.nightPreset) || !json::integer(o, "dayStart", r.dayStart)
        || !json::integer(o, "nightStart", r.nightStart))
        return std::nullopt;
    return r;
}

} // namespace kov
