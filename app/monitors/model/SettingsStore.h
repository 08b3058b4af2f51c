#pragma once

#include "app/monitors/model/MonitorSettings.h"

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <optional>

namespace kov {

class Defaults;

// All monitors' saved settings, one JSON document in the user defaults. Loaded once; from
// then on the in-memory dictionary is the truth and every change goes to the defaults at
// once. When another writer's save (the command line's "--assign" while the app runs)
// reaches the defaults, the two documents are merged record by record and member by member,
// and the merged one becomes the truth.
class SettingsStore {
public:
    explicit SettingsStore(Defaults& defaults);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static SettingsStore& shared();

    static constexpr const char* monitorsKey = "monitors.v1";
    // Where an unreadable document is kept before a save replaces it; a later one goes under
    // this key with ".2", ".3"... appended, so no version is overwritten.
    static constexpr const char* unreadableKey = "monitors.v1.unreadable";

    // The lgInputMode a fresh record gets for a monitor known only by its key: the key starts
    // with the vendor number in hexadecimal, and LG's is 7789 (1E6D, manufacturer code "GSM").
    static bool defaultLG(const QString& monitorKey);

    // The stored record, or a fresh one with every default and lgInputMode = defaultLG.
    MonitorSettings settings(const QString& key, bool defaultLG) const;
    // Applies change to settings(key, defaultLG), stores and saves it.
    void update(const QString& key, bool defaultLG, const std::function<void(MonitorSettings&)>& change);

    const QMap<QString, MonitorSettings>& monitors() const { return m_monitors; }

    // Writes the defaults to their file now; false when that failed (saveError() says why).
    bool flush();
    QString saveError() const;
    // Where the settings are kept, for messages.
    QString location() const;

private:
    void save();
    void adoptStored();
    void keepUnreadable();
    // The stored document decoded; nullopt when it cannot be.
    static std::optional<QMap<QString, MonitorSettings>> decode(const QJsonValue& stored);

    Defaults& m_defaults;
    QMap<QString, MonitorSettings> m_monitors;
    // Stored values that could not be decoded; kept aside before a save replaces them.
    QList<QJsonValue> m_unreadable;
    // The document as this store last wrote it, to tell another writer's change from ours.
    QJsonValue m_saved;
    QMetaObject::Connection m_watch;
};

} // namespace kov
