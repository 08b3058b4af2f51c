#include "app/monitors/model/SettingsStore.h"

#include "platform/Defaults.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kov {

SettingsStore::SettingsStore(Defaults& defaults)
    : m_defaults(defaults)
{
    const auto data = m_defaults.data(QLatin1String(monitorsKey));
    if (!data) {
        // Present but not text is as unreadable as broken JSON.
        if (m_defaults.contains(QLatin1String(monitorsKey)))
            m_unreadable = QJsonDocument(QJsonObject{{QStringLiteral("value"), m_defaults.value(QLatin1String(monitorsKey))}}).toJson(QJsonDocument::Compact);
        return;
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(*data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        m_unreadable = *data;
        return;
    }
    QMap<QString, MonitorSettings> loaded;
    const QJsonObject top = doc.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!it->isObject()) {
            m_unreadable = *data;
            return;
        }
        auto record = MonitorSettings::fromJson(it->toObject());
        if (!record) {
            m_unreadable = *data;
            return;
        }
        loaded.insert(it.key(), *record);
    }
    m_monitors = std::move(loaded);
}

SettingsStore& SettingsStore::shared()
{
    static SettingsStore store(*Platform::current().defaults);
    return store;
}

MonitorSettings SettingsStore::settings(const QString& key, bool defaultLG) const
{
    const auto it = m_monitors.constFind(key);
    if (it != m_monitors.cend())
        return *it;
    MonitorSettings fresh;
    fresh.lgInputMode = defaultLG;
    return fresh;
}

void SettingsStore::update(const QString& key, bool defaultLG, const std::function<void(MonitorSettings&)>& change)
{
    MonitorSettings s = settings(key, defaultLG);
    change(s);
    m_monitors.insert(key, s);
    save();
}

void SettingsStore::save()
{
    if (m_unreadable) {
        // Never lose a user's document silently: keep the one we could not read.
        m_defaults.setData(QLatin1String(unreadableKey), *m_unreadable);
        m_unreadable.reset();
    }
    QJsonObject top;
    for (auto it = m_monitors.cbegin(); it != m_monitors.cend(); ++it)
        top.insert(it.key(), it->toJson());
    m_defaults.setData(QLatin1String(monitorsKey), QJsonDocument(top).toJson(QJsonDocument::Compact));
}

} // namespace kov
