#include "platform/linux/KeychainCredentials.h"

#include "platform/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <qt6keychain/keychain.h>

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

} // namespace

KeychainCredentials::KeychainCredentials(Clock& clock, QString service, qint64 jobTimeoutMs)
    : m_clock(clock)
    , m_service(std::move(service))
    , m_jobTimeoutMs(jobTimeoutMs)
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

QCoro::Task<KeychainCredentials::Outcome> KeychainCredentials::run(QKeychain::Job* job)
{
    // Never a plain-text file when the store is missing.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    if (*m_silent) {
        // Waited for once already this session: go on without it. The job still runs, so
        // a store that wakes up is noticed below.
        QObject::connect(job, &QKeychain::Job::finished, job, [silent = m_silent](QKeychain::Job* j) {
            if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)
                *silent = false;
        });
        job->start();
        co_return Outcome{};
    }
    auto state = std::make_shared<JobState>();
    QObject::connect(job, &QKeychain::Job::finished, job, [state, silent = m_silent](QKeychain::Job* j) {
        const bool answered = j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound;
        if (state->done) {
            // A late answer: the store works after all, ask it again from now on.
            if (state->timedOut && answered)
                *silent = false;
            return;
        }
        state->answered = answered;
        state->notFound = j->error() == QKeychain::EntryNotFound;
        if (j->error() == QKeychain::NoError) {
            if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                state->data = r->binaryData();
        }
        state->finish();
    });
    std::weak_ptr<JobState> weak = state;
    state->timer = m_clock.singleShot(m_jobTimeoutMs, [weak, silent = m_silent] {
        if (auto s = weak.lock()) {
            s->timedOut = true;
            *silent = true;
            s->finish();
        }
    });
    job->start();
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
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const Outcome out = co_await run(job);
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
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setBinaryData(encode(credential));
    const Outcome out = co_await run(job);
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
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    co_await run(job);
}

} // namespace kov
