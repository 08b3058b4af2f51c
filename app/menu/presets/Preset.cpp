/*
 * Turns presets into JSON and back, for storage as one blob. Encoding nests: the list calls each
 * preset's writer, which calls each monitor entry's. Decoding retraces those levels, and a refusal
 * at any of them travels up as an empty optional, so a caller never gets a partly read list.
 * Nothing here touches storage or shared state.
 */
#include "app/menu/presets/Preset.h"

#include "app/menu/presets/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kov {

QJsonObject Preset::Entry::toJson() const
{
    QJsonObject o;
    // Tests whether a value is present, not what it is: a brightness of 0 is still written.
    if (brightness)
        o.insert(QStringLiteral("brightness"), *brightness);
    if (contrast)
        o.insert(QStringLiteral("contrast"), *contrast);
    if (volume)
        o.insert(QStringLiteral("volume"), *volume);
    if (input)
        o.insert(QStringLiteral("input"), *input);
    return o;
}

std::optional<Preset::Entry> Preset::Entry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Entry e;
    // No range is checked here: -5 or 900 passes, while 40.5 or "40" refuses the whole entry.
    if (!json::optionalInteger(o, "brightness", e.brightness) || !json::optionalInteger(o, "contrast", e.contrast)
        || !json::optionalInteger(o, "volume", e.volume) || !json::optionalText(o, "input", e.input))
        return std::nullopt;
    return e;
}

// QUuid writes lower case, hence the conversion; parseId takes both, so the case never affects
// which preset an id matches.
QString Preset::idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> Preset::parseId(const QString& text)
{
    // QUuid also takes braces and other spellings; the stored form is exactly this one.
    if (text.size() != 36)
        return std::nullopt;
    // Dashes sit after 8, 12, 16 and 20 digits, so at indexes 8, 13, 18 and 23. The explicit
    // ranges admit ASCII digits only.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-'))
                return std::nullopt;
        } else if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                   && !(c >= QLatin1Char('A') && c <= QLatin1Char('F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QJsonObject Preset::toJson() const
{
    QJsonObject entries;
    for (auto it = monitors.cbegin(); it != monitors.cend(); ++it)
        entries.insert(it.key(), it->toJson());
    return QJsonObject{{QStringLiteral("id"), idText(id)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("monitors"), entries}};
}

std::optional<Preset> Preset::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Preset p;
    QString idString;
    if (!json::text(o, "id", idString) || !json::text(o, "name", p.name))
        return std::nullopt;
    const auto id = parseId(idString);
    if (!id)
        return std::nullopt;
    p.id = *id;
    const QJsonValue entries = o.value(QLatin1String("monitors"));
    // Without this check toObject() would turn a missing or mistyped member into an empty object,
    // and the preset would load with no monitors.
    if (!entries.isObject())
        return std::nullopt;
    const QJsonObject byKey = entries.toObject();
    for (auto it = byKey.begin(); it != byKey.end(); ++it) {
        auto entry = Entry::fromJson(it.value());
        if (!entry)
            return std::nullopt;
        p.monitors.insert(it.key(), *entry);
    }
    return p;
}

QByteArray Preset::encodeList(const QList<Preset>& presets)
{
    QJsonArray list;
    for (const Preset& p : presets)
        list.append(p.toJson());
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<QList<Preset>> Preset::decodeList(const QByteArray& data)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    // Empty data is a parse error and gives none, whereas "[]" gives an empty list; callers can
    // tell the two apart.
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<Preset> out;
    const QJsonArray list = doc.array();
    out.reserve(list.size());
    // Ids are not compared between elements, so two presets sharing one id both load.
    for (const QJsonValue& v : list) {
        auto p = fromJson(v);
        if (!p)
            return std::nullopt;
        out.append(std::move(*p));
    }
    return out;
}

} // namespace kov
