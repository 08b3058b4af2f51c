#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace kov {

// A named snapshot of the monitors' brightness, contrast, volume and input, keyed by the
// monitor key. The user interface calls it a profile.
struct Preset {
    // The stored values of one monitor. An absent value leaves that value of the monitor as
    // it is when the preset is applied.
    struct Entry {
        std::optional<qint64> brightness;
        std::optional<qint64> contrast;
        std::optional<qint64> volume;
        // An `InputOption` id as the monitor's control method names it.
        std::optional<QString> input;

        bool operator==(const Entry&) const = default;

        // Absent values are left out.
        QJsonObject toJson() const;
        // None when a member has the wrong type; a missing or null member reads as absent,
        // and members of other names are ignored.
        static std::optional<Entry> fromJson(const QJsonValue& value);
    };

    // Made at random when the preset is created; never changed.
    QUuid id;
    // Any text, the empty one included; names need not be unique.
    QString name;
    // Monitors that are not connected keep their entries.
    QMap<QString, Entry> monitors;

    bool operator==(const Preset&) const = default;

    QJsonObject toJson() const;
    // None when "id", "name" or "monitors" is missing or of the wrong type, when the id is
    // not a UUID, or when an entry does not decode.
    static std::optional<Preset> fromJson(const QJsonValue& value);

    // The standard 36-character form in upper case, as ids are written.
    static QString idText(const QUuid& id);
    // The standard 36-character form (8-4-4-4-12 hexadecimal digits), in either case;
    // none for anything else, braces included.
    static std::optional<QUuid> parseId(const QString& text);

    // The stored list: one compact JSON array of preset objects, in list order.
    static QByteArray encodeList(const QList<Preset>& presets);
    // None when the data is not such an array or any element does not decode: one bad
    // element spoils the whole list.
    static std::optional<QList<Preset>> decodeList(const QByteArray& data);
};

} // namespace kov
