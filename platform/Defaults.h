#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kov {

// The user defaults: a flat store of typed values under text keys. A value of the
// wrong type reads as absent, so callers apply their own default.
class Defaults : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QJsonValue value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QJsonValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool contains(const QString& key) const { return !value(key).isUndefined(); }
    std::optional<bool> boolean(const QString& key) const;
    std::optional<double> number(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QStringList> stringList(const QString& key) const;
    // Data blobs are kept as their UTF-8 text, so the file stays readable and editable.
    std::optional<QByteArray> data(const QString& key) const;

    void setBool(const QString& key, bool v) { setValue(key, v); }
    void setNumber(const QString& key, double v) { setValue(key, v); }
    void setString(const QString& key, const QString& v) { setValue(key, v); }
    void setStringList(const QString& key, const QStringList& v);
    void setData(const QString& key, const QByteArray& v) { setValue(key, QString::fromUtf8(v)); }

signals:
    void changed(const QString& key);
};

// Kept in memory only (sim platform and tests).
class MemoryDefaults final : public Defaults {
    Q_OBJECT
public:
    using Defaults::Defaults;
    QJsonValue value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override { return m_values.keys(); }

private:
    QJsonObject m_values;
};

// A JSON object in one file, written atomically after every change. A file that cannot
// be read as such is moved aside to a backup before anything new is written.
class FileDefaults final : public Defaults {
    Q_OBJECT
public:
    explicit FileDefaults(QString path, QObject* parent = nullptr);

    // $XDG_CONFIG_HOME/kovantri/defaults.json (or ~/.config/...).
    static QString standardPath();

    QJsonValue value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override { return m_values.keys(); }

    QString path() const { return m_path; }
    // Where an unreadable file was moved; empty when none was.
    QString backupPath() const { return m_backupPath; }
    // The last write error, empty when the last write succeeded.
    QString lastError() const { return m_lastError; }

private:
    void load();
    bool save();

    QString m_path;
    QString m_backupPath;
    QString m_lastError;
    // Set when the file exists but could not be read or moved aside: changes then stay
    // in memory rather than replace it.
    bool m_readOnly = false;
    QJsonObject m_values;
};

} // namespace kov
