/*
 * Holds credentials in a hash keyed "kind/host"; the coroutines await nothing, and m_persistent
 * alters only what persistent() reports, not what is stored.
 */
#include "platform/sim/MemoryCredentials.h"

namespace kov {

QCoro::Task<std::optional<Credential>> MemoryCredentials::read(QString kind, QString host)
{
    co_return stored(kind, host);
}

QCoro::Task<> MemoryCredentials::write(QString kind, QString host, Credential credential)
{
    ++m_writes;
    // Replaces an entry already under this key; the write count rises either way.
    m_items.insert(itemKey(kind, host), credential);
    co_return;
}

QCoro::Task<> MemoryCredentials::remove(QString kind, QString host)
{
    m_items.remove(itemKey(kind, host));
    co_return;
}

std::optional<Credential> MemoryCredentials::stored(const QString& kind, const QString& host) const
{
    const auto it = m_items.constFind(itemKey(kind, host));
    if (it == m_items.cend())
        return std::nullopt;
    return *it;
}

} // namespace kov
