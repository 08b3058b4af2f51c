#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace kov {

class Clock;
class Timer;

// The user defaults: a flat store of typed values under text keys. A value of the
// wrong type reads as absent, so callers apply their own default.
class Defaults : public QObject {
    Q_OBJECT
    // Why changes cannot be kept where they belong; empty while they can.
    Q_PROPERTY(QString saveError READ saveError NOTIFY statusChanged)
    // Where a settings file that could not be read was moved at start; empty when none was.
    Q_PROPERTY(QString movedAsidePath READ movedAsidePath NOTIFY statusChanged)
public:
    using QObject::QObject;

    virtual QJsonValue value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QJsonValue& value) = 0;
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    // Writes what is not yet kept to its storage now; false when that failed (saveError()
    // says why). A store kept in memory has nothing to write.
    virtual bool flush() { return true; }
    // Where the values are kept, for messages; empty for a store in memory.
    virtual QString location() const { return {}; }

    QString saveError() const { return m_saveError; }
    QString movedAsidePath() const { return m_movedAsidePath; }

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

    // How a value that changed both here and in another writer's save is combined. base is
    // the value both last agreed on; oursNewer tells whose change came later.
    using Merge = std::function<QJsonValue(const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs,
                                           bool oursNewer)>;
    // A key whose value has parts of its own (a document of records) merges with this
    // instead of the newer change replacing the whole value.
    void setMerge(const QString& key, Merge merge) { m_merges.insert(key, std::move(merge)); }
    // The plain merge: a side that did not change takes the other's change; objects merge
    // member by member; where both changed the same thing, the newer change wins.
    static QJsonValue mergeJson(const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs,
                                bool oursNewer);

signals:
    void changed(const QString& key);
    void statusChanged();

protected:
    void setSaveError(const QString& error);
    void setMovedAsidePath(const QString& path);
    QJsonValue merge(const QString& key, const QJsonValue& base, const QJsonValue& ours, const QJsonValue& theirs,
                     bool oursNewer) const;

private:
    QString m_saveError;
    QString m_movedAsidePath;
    QHash<QString, Merge> m_merges;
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

// A JSON object in one file. A change is visible to readers at once; the file is written
// at most every writeIntervalMs, on quit and when flushed, always by an atomic replace, so
// a crash loses at most the last interval and never the file. Another program's save
// (the command line's "--assign" while the app runs) is merged in by key, never dropped.
// A file that is not a readable JSON object is moved aside before anything new is written;
// something other than a regular file is never replaced (changes then stay in memory).
class FileDefaults final : public Defaults {
    Q_OBJECT
public:
    FileDefaults(QString path, Clock& clock, QObject* parent = nullptr);
    ~FileDefaults() override;

    static constexpr qint64 writeIntervalMs = 500;
    // Larger than any settings this program writes by far; a bigger file is not ours.
    static constexpr qint64 maxFileSize = 4 * 1024 * 1024;

    // $XDG_CONFIG_HOME/kovantri/defaults.json (or ~/.config/...).
    static QString standardPath();

    QJsonValue value(const QString& key) const override { return m_values.value(key); }
    void setValue(const QString& key, const QJsonValue& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override { return m_values.keys(); }
    bool flush() override;
    QString location() const override { return m_path; }

    QString path() const { return m_path; }
    // Takes in what another writer saved since this store last read or wrote the file.
    // Runs when the file is seen to change and before every write.
    void takeOutsideChanges();
    // How many times the file was written (benchmarks).
    int fileWrites() const { return m_fileWrites; }

    // The identity of a file's content as last seen; another writer's save changes it.
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };

private:
    enum class Read { Missing, Ok, Unreadable, NotAFile, Failed };
    struct ReadResult {
        Read outcome = Read::Missing;
        QJsonObject object;
        Stamp stamp;
        QString error;
    };
    ReadResult read() const;
    void load();
    bool moveAside();
    void scheduleWrite();
    bool write(bool waitForLock);
    void touched(const QString& key);
    void watch();

    QString m_path;
    Clock& m_clock;
    // What readers see.
    QJsonObject m_values;
    // The file as last read or written: the common base when another writer's save is merged.
    QJsonObject m_disk;
    Stamp m_stamp;
    // When each key that differs from the file was last changed here.
    QHash<QString, QDateTime> m_changedAt;
    std::unique_ptr<Timer> m_writeTimer;
    QFileSystemWatcher* m_watcher = nullptr;
    // Set when the path holds something that must not be replaced: changes stay in memory.
    bool m_keepInMemory = false;
    int m_fileWrites = 0;
};

} // namespace kov
