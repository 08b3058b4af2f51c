#include "app/monitors/model/SettingsStore.h"

#include "platform/Defaults.h"
#include "platform/Platform.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kov {

namespace {

// The document inside a stored value: a data blob of UTF-8 JSON holding an object.
std::optional<QJsonObject> documentObject(const QJsonValue& stored)
{
    if (!stored.isString())
        return std::nullopt;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(stored.toString().toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QJsonValue encoded(const QJsonObject& document)
{
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

// Two saves of the document that both changed it: each record, and each member of a record,
// takes the change of the side that made one; only the same member changed on both sides
// goes to the newer change.
QJsonValue mergeDocuments(const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs, bool oursNewer)
{
    const auto o = documentObject(ours);
    const auto t = documentObject(theirs);
    if (!o || !t)
        return Defaults::mergeJson(base, ours, theirs, oursNewer);
    const QJsonObject b = documentObject(base).value_or(QJsonObject{});
    return encoded(Defaults::mergeJson(b, *o, *t, oursNewer).toObject());
}

QString backupKey(int n)
{
    const QString first = QLatin1String(SettingsStore::unreadableKey);
    return n == 1 ? first : first + QLatin1Char('.') + QString::number(n);
}

} // namespace

SettingsStore::SettingsStore(Defaults& defaults)
    : m_defaults(defaults)
{
    const QJsonValue stored = m_defaults.value(QLatin1String(monitorsKey));
    m_saved = stored;
    if (!stored.isUndefined()) {
        if (auto loaded = decode(stored))
            m_monitors = std::move(*loaded);
        else
            m_unreadable << stored;
    }
    m_defaults.setMerge(QLatin1String(monitorsKey), mergeDocuments);
    m_watch = QObject::connect(&m_defaults, &Defaults::changed, [this](const QString& key) {
        if (key == QLatin1String(monitorsKey))
            adoptStored();
    });
}

SettingsStore::~SettingsStore() { QObject::disconnect(m_watch); }

SettingsStore& SettingsStore::shared()
{
    static SettingsStore store(*Platform::current().defaults);
    return store;
}

std::optional<QMap<QString, MonitorSettings>> SettingsStore::decode(const QJsonValue& stored)
{
    // Present but not text is as unreadable as broken JSON.
    const auto top = documentObject(stored);
    if (!top)
        return std::nullopt;
    QMap<QString, MonitorSettings> loaded;
    for (auto it = top->begin(); it != top->end(); ++it) {
        if (!it->isObject())
            return std::nullopt;
        auto record = MonitorSettings::fromJson(it->toObject());
        if (!record)
            return std::nullopt;
        loaded.insert(it.key(), *record);
    }
    return loaded;
}

bool SettingsStore::defaultLG(const QString& monitorKey)
{
    return monitorKey.startsWith(QLatin1String("1E6D-"), Qt::CaseInsensitive);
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

bool SettingsStore::flush() { return m_defaults.flush(); }

QString SettingsStore::saveError() const { return m_defaults.saveError(); }

QString SettingsStore::location() const { return m_defaults.location(); }

void SettingsStore::adoptStored()
{
    const QJsonValue stored = m_defaults.value(QLatin1String(monitorsKey));
    if (stored == m_saved)
        return; // our own save, or nothing new
    m_saved = stored;
    if (stored.isUndefined()) {
        m_monitors.clear();
        return;
    }
    if (auto loaded = decode(stored)) {
        m_monitors = std::move(*loaded);
        return;
    }
    // Another writer left a document that cannot be read: our records stay the truth, and
    // theirs is kept aside before our next save replaces it.
    m_unreadable << stored;
}

void SettingsStore::keepUnreadable()
{
    // Never lose a user's document silently: each one that could not be read gets a key of
    // its own, unless the same one is already kept.
    for (const QJsonValue& document : std::as_const(m_unreadable)) {
        for (int n = 1;; ++n) {
            const QString key = backupKey(n);
            if (!m_defaults.contains(key)) {
                m_defaults.setValue(key, document);
                break;
            }
            if (m_defaults.value(key) == document)
                break;
        }
    }
    m_unreadable.clear();
}

void SettingsStore::save()
{
    keepUnreadable();
    QJsonObject top;
    for (auto it = m_monitors.cbegin(); it != m_monitors.cend(); ++it)
        top.insert(it.key(), it->toJson());
    // Noted before the write, which tells every listener (this store too) at once.
    m_saved = encoded(top);
    m_defaults.setValue(QLatin1String(monitorsKey), m_saved);
}

} // namespace kov
