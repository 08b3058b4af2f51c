#pragma once

#include "app/monitors/model/MonitorSettings.h"

#include <QMap>
#include <QString>

#include <functional>

namespace kov {

class Defaults;

// All monitors' saved settings, one JSON document in the user defaults. Loaded once;
// from then on the in-memory dictionary is the truth and every change is saved at once.
class SettingsStore {
public:
    explicit SettingsStore(Defaults& defaults);

    static SettingsStore& shared();

    static constexpr const char* monitorsKey = "monitors.v1";
    // Where an unreadable document is kept before the first save replaces it.
    static constexpr const char* unreadableKey = "monitors.v1.unreadable";

    // The stored record, or a fresh one with every default and lgInputMode = defaultLG.
    MonitorSettings settings(const QString& key, bool defaultLG) const;
    // Applies change to settings(key, defaultLG), stores and saves it.
    void update(const QString& key, bool defaultLG, const std::function<void(MonitorSettings&)>& change);

    const QMap<QString, MonitorSettings>& monitors() const { return m_monitors; }

private:
    void save();

    Defaults& m_defaults;
    QMap<QString, MonitorSettings> m_monitors;
    // The raw document when it could not be decoded; kept aside before it is replaced.
    std::optional<QByteArray> m_unreadable;
};

} // namespace kov
