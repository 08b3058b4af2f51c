#include "platform/linux/KeychainCredentials.h"

#include "platform/Clock.h"
#include "platform/LazyFunction.h"
#include "platform/Log.h"
#include "platform/linux/keyring/KeyringModule.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <coroutine>
#include <memory>

namespace kov {

namespace {

// The store answers on its own schedule (D-Bus, perhaps after an unlock prompt); whoever
// comes first, the answer or the time-out, resumes the waiting coroutine exactly once.
struct JobState {
    bool done = false;
    bool answered = false;
    bool timedOut = false;
    bool notFound = false;
    QByteArray data;
    std::coroutine_handle<> waiter;
    TimerHandle timer;

    void finish()
    {
        if (done)
            return;
        done = true;
        if (timer)
            timer->cancel();
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
};

struct JobAwaiter {
    std::shared_ptr<JobState> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

// The module is loaded once in a run, like a linked library, and never unloaded (its jobs
// may answer at any time). A module that could not be loaded is not tried again: the
// warning says why once, and the store counts as one that does not answer.
const keyring::Jobs* keyringJobs(const QByteArray& file)
{
    static QMutex mutex;
    static QHash<QByteArray, const keyring::Jobs*> loaded;
    QMutexLocker lock(&mutex);
    if (const auto it = loaded.constFind(file); it != loaded.cend())
        return *it;
    QByteArray why;
    // By its absolute path in the program's own tree, never through the loader's search.
    const keyring::Jobs* jobs =
        loadModuleTable<keyring::Jobs>(file.constData(), keyring::entryPoint, keyring::interfaceVersion, &why);
    if (!jobs) {
        const QByteArray path = ownModulePath(file.constData());
        qCWarning(lcPlatformCredentials, "cannot load the secret store's module %s: %s; credentials are kept for this session only",
                  (path.isEmpty() ? file : path).constData(), why.constData());
    }
    loaded.insert(file, jobs);
    return jobs;
}

} // namespace

KeychainCredentials::KeychainCredentials(Clock& clock, QString service, qint64 jobTimeoutMs)
    : m_clock(clock)
    , m_service(std::move(service))
    , m_jobTimeoutMs(jobTimeoutMs)
    , m_moduleFile(keyring::moduleFile)
{
}

QByteArray KeychainCredentials::encode(const Credential& credential)
{
    QJsonObject o;
    o.insert(QStringLiteral("secret"), credential.secret);
    if (!credential.fingerprint.isEmpty())
        o.insert(QStringLiteral("fingerprint"), QString::fromLatin1(credential.fingerprint.toHex()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Credential> KeychainCredentials::decode(const QByteArray& data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue secret = o.value(QStringLiteral("secret"));
    if (!secret.isString() || secret.toString().isEmpty())
        return std::nullopt;
    Credential c;
    c.secret = secret.toString();
    const QJsonValue fp = o.value(QStringLiteral("fingerprint"));
    if (fp.isString()) {
        const QByteArray raw = QByteArray::fromHex(fp.toString().toLatin1());
        // A fingerprint of the wrong length would never match; treat it as unknown so the
        // next connection records the real one.
        if (raw.size() == 32)
            c.fingerprint = raw;
    }
    return c;
}

QCoro::Task<KeychainCredentials::Outcome> KeychainCredentials::run(Operation operation, QString key, QByteArray data)
{
    const keyring::Jobs* jobs = keyringJobs(m_moduleFile);
    if (!jobs)
        co_return Outcome{};
    const auto startJob = [&](keyring::Finished finished) {
        switch (operation) {
        case Operation::Read:
            jobs->read(m_service, key, std::move(finished));
            break;
        case Operation::Write:
            jobs->write(m_service, key, data, std::move(finished));
            break;
        case Operation::Remove:
            jobs->remove(m_service, key, std::move(finished));
            break;
        }
    };
    if (*m_silent) {
        // Waited for once already this session: go on without it. The job still runs, so
        // a store that wakes up is noticed below.
        startJob([silent = m_silent](keyring::Status status, const QByteArray&) {
            if (status != keyring::Status::Error)
                *silent = false;
        });
        co_return Outcome{};
    }
    auto state = std::make_shared<JobState>();
    std::weak_ptr<JobState> weak = state;
    state->timer = m_clock.singleShot(m_jobTimeoutMs, [weak, silent = m_silent] {
        if (auto s = weak.lock()) {
            s->timedOut = true;
            *silent = true;
            s->finish();
        }
    });
    startJob([state, silent = m_silent](keyring::Status status, const QByteArray& item) {
        const bool answered = status != keyring::Status::Error;
        if (state->done) {
            // A late answer: the store works after all, ask it again from now on.
            if (state->timedOut && answered)
                *silent = false;
            return;
        }
        state->answered = answered;
        state->notFound = status == keyring::Status::NotFound;
        state->data = item;
        state->finish();
    });
    // Named, not a temporary: g++ 12 destroys awaiter temporaries twice.
    JobAwaiter answered{state};
    co_await answered;
    Outcome out;
    out.answered = state->answered;
    out.notFound = state->notFound;
    out.data = state->data;
    co_return out;
}

QCoro::Task<std::optional<Credential>> KeychainCredentials::read(QString kind, QString host)
{
    const QString key = itemKey(kind, host);
    if (const auto it = m_session.constFind(key); it != m_session.cend())
        co_return std::optional<Credential>(*it);
    const Outcome out = co_await run(Operation::Read, key);
    if (!out.answered) {
        m_persistent = false;
        co_return std::nullopt;
    }
    if (out.notFound)
        co_return std::nullopt;
    co_return decode(out.data);
}

QCoro::Task<> KeychainCredentials::write(QString kind, QString host, Credential credential)
{
    const QString key = itemKey(kind, host);
    const Outcome out = co_await run(Operation::Write, key, encode(credential));
    if (out.answered) {
        m_session.remove(key);
        m_persistent = true;
    } else {
        m_session.insert(key, credential);
        m_persistent = false;
    }
}

QCoro::Task<> KeychainCredentials::remove(QString kind, QString host)
{
    const QString key = itemKey(kind, host);
    m_session.remove(key);
    co_await run(Operation::Remove, key);
}

} // namespace kov
