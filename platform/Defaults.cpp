#include "platform/Defaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace kov {

std::optional<bool> Defaults::boolean(const QString& key) const
{
    const auto v = value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<double> Defaults::number(const QString& key) const
{
    const auto v = value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::string(const QString& key) const
{
    const auto v = value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> Defaults::stringList(const QString& key) const
{
    const auto v = value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& item : v.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<QByteArray> Defaults::data(const QString& key) const
{
    const auto s = string(key);
    if (!s)
        return std::nullopt;
    return s->toUtf8();
}

void Defaults::setStringList(const QString& key, const QStringList& v)
{
    setValue(key, QJsonArray::fromStringList(v));
}

// ---- MemoryDefaults -------------------------------------------------------

void MemoryDefaults::setValue(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    emit changed(key);
}

void MemoryDefaults::remove(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    emit changed(key);
}

// ---- FileDefaults ---------------------------------------------------------

QString FileDefaults::standardPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kovantri/defaults.json");
}

FileDefaults::FileDefaults(QString path, QObject* parent)
    : Defaults(parent)
    , m_path(std::move(path))
{
    load();
}

void FileDefaults::load()
{
    QFile f(m_path);
    if (!f.exists())
        return;
    if (!f.open(QIODevice::ReadOnly)) {
        // Unreadable for now (permissions): work in memory and never overwrite it.
        m_lastError = f.errorString();
        m_readOnly = true;
        return;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error == QJsonParseError::NoError && doc.isObject()) {
        m_values = doc.object();
        return;
    }
    // Keep the user's file: move it aside under a name that does not collide.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString backup = m_path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFile::exists(backup); ++n)
        backup = m_path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_path, backup)) {
        m_backupPath = backup;
    } else {
        m_lastError = QStringLiteral("could not move the unreadable settings file aside");
        m_readOnly = true;
    }
}

bool FileDefaults::save()
{
    if (m_readOnly) {
        // The original could not be read or moved aside; writing would destroy it.
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        m_lastError = f.errorString();
        return false;
    }
    f.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!f.commit()) {
        m_lastError = f.errorString();
        return false;
    }
    m_lastError.clear();
    return true;
}

void FileDefaults::setValue(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    save();
    emit changed(key);
}

void FileDefaults::remove(const QString& key)
{
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    save();
    emit changed(key);
}

} // namespace kov
