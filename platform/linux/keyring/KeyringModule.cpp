/*
 * Runs each secret-store operation as a QKeychain job and hands the operations out as one constant
 * table of function pointers. All of them pass through start(), which sets the common options and
 * turns the job's outcome into a Status for the callback.
 */
#include "platform/linux/keyring/KeyringModule.h"

#include <qt6keychain/keychain.h>

#include <type_traits>

namespace {

using kov::keyring::Finished;
using kov::keyring::Status;

void start(QKeychain::Job* job, const QString& key, Finished finished)
{
    job->setKey(key);
    // Never a plain-text file when the store is missing.
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job, [finished = std::move(finished)](QKeychain::Job* j) {
        const Status status = j->error() == QKeychain::NoError ? Status::Ok
            : j->error() == QKeychain::EntryNotFound           ? Status::NotFound
                                                               : Status::Error;
        QByteArray data;
        if (status == Status::Ok) {
            // Only a read job passes this cast; a write or delete that succeeded reports Ok with
            // empty data.
            if (auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                data = r->binaryData();
        }
        finished(status, data);
    });
    job->start();
}

void read(const QString& service, const QString& key, Finished finished)
{
    start(new QKeychain::ReadPasswordJob(service), key, std::move(finished));
}

void write(const QString& service, const QString& key, const QByteArray& data, Finished finished)
{
    auto* job = new QKeychain::WritePasswordJob(service);
    // The data has to be in the job before start() sets it going.
    job->setBinaryData(data);
    start(job, key, std::move(finished));
}

void remove(const QString& service, const QString& key, Finished finished)
{
    start(new QKeychain::DeletePasswordJob(service), key, std::move(finished));
}

const kov::keyring::Jobs jobs{kov::keyring::interfaceVersion, &read, &write, &remove};

} // namespace

extern "C" Q_DECL_EXPORT const kov::keyring::Jobs* kovantri_keyring_jobs()
{
    return &jobs;
}

// A symbol looked up by name carries no type, so a signature that drifts from EntryPoint has to
// break the build here.
static_assert(std::is_same_v<decltype(&kovantri_keyring_jobs), kov::keyring::EntryPoint>);
