#pragma once

#include "platform/sim/Internal.h"

#include "platform/Credentials.h"

#include <QHash>

namespace kov {

// Credentials kept in memory: the simulated desktop's secret store, and the stand-in for
// tests. It can be told to act as if no secret store answered.
class MemoryCredentials final : public Credentials {
public:
    explicit MemoryCredentials(bool persistent = true) : m_persistent(persistent) {}

    QCoro::Task<std::optional<Credential>> read(QString kind, QString host) override;
    QCoro::Task<> write(QString kind, QString host, Credential credential) override;
    QCoro::Task<> remove(QString kind, QString host) override;
    bool persistent() const override { return m_persistent; }

    void setPersistent(bool persistent) { m_persistent = persistent; }
    // What is held now, without going through the event loop (tests).
    std::optional<Credential> stored(const QString& kind, const QString& host) const;
    int writeCount() const { return m_writes; }

private:
    static QString itemKey(const QString& kind, const QString& host) { return kind + QLatin1Char('/') + host; }

    bool m_persistent;
    int m_writes = 0;
    QHash<QString, Credential> m_items;
};

} // namespace kov
