#pragma once

#include "platform/Defaults.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace kov {

// A secret a network monitor handed out when it was paired (a client key, a token),
// together with the certificate it was handed out over.
struct Credential {
    QString secret;
    // SHA-256 of the DER certificate the monitor presented when the secret was obtained
    // (32 bytes); empty when not known yet, for a secret moved from older settings.
    QByteArray fingerprint;
    bool operator==(const Credential&) const = default;
};

// The secret store for pairing credentials: one item per kind of secret and host.
// `kind` names the protocol ("webos", "samsung"), `host` the monitor's address.
// Secrets are never written anywhere in clear and never logged.
class Credentials {
public:
    virtual ~Credentials() = default;

    // None when nothing is stored (or the store cannot be read).
    virtual QCoro::Task<std::optional<Credential>> read(QString kind, QString host) = 0;
    // Replaces what is stored for kind and host. Never fails: when the store cannot keep
    // it, the credential is kept for this session only and persistent() turns false.
    virtual QCoro::Task<> write(QString kind, QString host, Credential credential) = 0;
    virtual QCoro::Task<> remove(QString kind, QString host) = 0;
    // False while pairings are kept for this session only (no secret store answered),
    // so the user can be told that pairing will not be remembered.
    virtual bool persistent() const = 0;
};

// A store that keeps credentials in memory for this process only: for a client that was
// given no store of its own.
std::unique_ptr<Credentials> makeSessionCredentials();

// Reads the credential of kind and host, first moving a secret that older versions kept
// in the user defaults under legacyKey into the store (without fingerprint). The defaults
// value is removed once the store holds it, even if only for this session, so the secret
// does not stay in clear. A credential already in the store wins over the old value.
inline QCoro::Task<std::optional<Credential>> readMovingLegacy(Credentials& store, Defaults* defaults,
                                                                QString legacyKey, QString kind, QString host)
{
    std::optional<QString> legacy;
    if (defaults)
        legacy = defaults->string(legacyKey);
    if (legacy && !legacy->isEmpty()) {
        std::optional<Credential> existing = co_await store.read(kind, host);
        if (!existing) {
            // Named: see docs/coroutines.md.
            Credential moved;
            moved.secret = *legacy;
            co_await store.write(kind, host, moved);
        }
        defaults->remove(legacyKey);
    } else if (defaults && defaults->contains(legacyKey)) {
        // An empty or mistyped leftover carries no secret; drop it all the same.
        defaults->remove(legacyKey);
    }
    co_return co_await store.read(kind, host);
}

// Whether a pairing secret of kind is stored for host (after moving a legacy value).
inline QCoro::Task<bool> hasStoredSecret(Credentials& store, Defaults* defaults, QString legacyKey, QString kind,
                                         QString host)
{
    const std::optional<Credential> c = co_await readMovingLegacy(store, defaults, legacyKey, kind, host);
    co_return c && !c->secret.isEmpty();
}

} // namespace kov
