#pragma once

#include "platform/linux/Internal.h"

#include "platform/Credentials.h"

#include <QByteArray>
#include <QHash>

#include <memory>

namespace kov {

class Clock;

// Credentials in the desktop's Secret Service (GNOME Keyring, KWallet...) through
// QtKeychain: one item per kind and host, named "<kind>/<host>" under the service
// "Kovantri", holding the secret and the hex fingerprint as a small JSON document.
// When no secret store answers, credentials are kept in memory for this session only;
// there is no fallback to a file. QtKeychain lives in a module of ours (keyring/) that is
// loaded on the first read, write or removal, not when the program starts; a module that
// cannot be loaded counts as a store that does not answer.
class KeychainCredentials final : public Credentials {
public:
    // jobTimeoutMs: how long to wait for the store. It may be waiting on a prompt that
    // nobody sees (a keyring without a default collection); pairing must not hang on it.
    explicit KeychainCredentials(Clock& clock, QString service = QStringLiteral("Kovantri"),
                                 qint64 jobTimeoutMs = defaultTimeoutMs);

    static constexpr qint64 defaultTimeoutMs = 5000;

    QCoro::Task<std::optional<Credential>> read(QString kind, QString host) override;
    QCoro::Task<> write(QString kind, QString host, Credential credential) override;
    QCoro::Task<> remove(QString kind, QString host) override;
    bool persistent() const override { return m_persistent; }

    // Tests point the loader at another module file of the program's tree (one that does not
    // exist, say).
    void setModuleFileForTests(QByteArray file) { m_moduleFile = std::move(file); }

    // The item's content; exposed for tests.
    static QByteArray encode(const Credential& credential);
    static std::optional<Credential> decode(const QByteArray& data);

private:
    struct Outcome {
        bool answered = false; // false: no store, refused, or no answer in time
        bool notFound = false;
        QByteArray data;
    };
    enum class Operation { Read, Write, Remove };
    QCoro::Task<Outcome> run(Operation operation, QString key, QByteArray data = {});
    static QString itemKey(const QString& kind, const QString& host) { return kind + QLatin1Char('/') + host; }

    Clock& m_clock;
    QString m_service;
    qint64 m_jobTimeoutMs;
    QByteArray m_moduleFile;
    bool m_persistent = true;
    // The store let a call time out: later calls do not wait for it again, until one of
    // the calls still under way gets an answer after all.
    std::shared_ptr<bool> m_silent = std::make_shared<bool>(false);
    // Credentials the store could not take, kept for this session only.
    QHash<QString, Credential> m_session;
};

} // namespace kov
