#include "platform/linux/LinuxSessionInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/file.h>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kov {

// ---- Session bus --------------------------------------------------------------------------

BusSessionInstance::BusSessionInstance(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

BusSessionInstance::~BusSessionInstance()
{
    m_bus.unregisterObject(QLatin1String(objectPath));
    if (m_bus.isConnected() && m_bus.interface())
        m_bus.interface()->unregisterService(QLatin1String(serviceName));
}

void BusSessionInstance::ShowPanel() { emit showRequested(); }

SessionClaim BusSessionInstance::claim(QDBusConnection bus, int timeoutMs)
{
    SessionClaim out;
    if (!bus.isConnected() || !bus.interface())
        return out;
    // The object is there before the name, so a start that finds the name finds the object.
    std::unique_ptr<BusSessionInstance> instance(new BusSessionInstance(bus));
    if (!bus.registerObject(QLatin1String(objectPath), instance.get(), QDBusConnection::ExportAllSlots))
        return out;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        QLatin1String(serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(QLatin1String(objectPath));
        return out;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        out.held = std::move(instance);
        return out;
    }
    bus.unregisterObject(QLatin1String(objectPath));
    instance.reset();

    // Another copy holds the name: it is asked to show its panel. Whether a start whose
    // request was not taken ends is for the caller (who may know more) to say.
    out.askedRunning = true;
    const QString name = QLatin1String(serviceName);
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(name, QLatin1String(objectPath), name, QStringLiteral("ShowPanel"));
    const QDBusMessage answer = bus.call(ask, QDBus::Block, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage)
        out.problem = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
    return out;
}

// ---- Lock file and local socket -----------------------------------------------------------

namespace {

constexpr char kShowRequest[] = "show-panel\n";

enum class Lock { Taken, HeldElsewhere, Unusable };

// The lock is an flock on the file, which the kernel lets go of when its process ends, however
// it ends: a lock left by a copy that died is free again at once. The file names the holder's
// process; nothing in it has to reach the disk, so it is never synced (a sync waits on the
// disk at every start where the runtime folder is not in memory).
Lock takeLock(const QString& path, int* fd)
{
    *fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (*fd < 0)
        return Lock::Unusable;
    if (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(*fd);
        *fd = -1;
        return error == EWOULDBLOCK ? Lock::HeldElsewhere : Lock::Unusable;
    }
    // The note of the holder is for people and tests; the lock holds without it.
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n';
    const bool noted = ::ftruncate(*fd, 0) == 0 && ::write(*fd, holder.constData(), size_t(holder.size())) == holder.size();
    Q_UNUSED(noted);
    return Lock::Taken;
}

} // namespace

SocketSessionInstance::~SocketSessionInstance()
{
    // The server removes its socket when it closes; the lock goes with its descriptor.
    m_server.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SessionClaim SocketSessionInstance::claim(const QString& folder)
{
    SessionClaim out;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return out;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socketPath = QDir(folder).filePath(QStringLiteral("instance.socket"));

    int lockFd = -1;
    const Lock lock = takeLock(QDir(folder).filePath(QStringLiteral("instance.lock")), &lockFd);
    if (lock == Lock::Taken) {
        std::unique_ptr<SocketSessionInstance> instance(new SocketSessionInstance);
        instance->m_lockFd = lockFd;
        instance->m_server = std::make_unique<QLocalServer>();
        instance->m_server->setSocketOptions(QLocalServer::UserAccessOption);
        // A socket file left by a copy that died is in the way.
        QLocalServer::removeServer(socketPath);
        if (!instance->m_server->listen(socketPath))
            out.problem = instance->m_server->errorString();
        SocketSessionInstance* self = instance.get();
        connect(instance->m_server.get(), &QLocalServer::newConnection, self, [self] {
            while (QLocalSocket* peer = self->m_server->nextPendingConnection()) {
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
                connect(peer, &QLocalSocket::readyRead, self, [self, peer] {
                    while (peer->canReadLine()) {
                        if (peer->readLine(64) == kShowRequest)
                            emit self->showRequested();
                    }
                    // Nothing but short requests comes here.
                    if (peer->bytesAvailable() > 64)
                        peer->abort();
                });
            }
        });
        out.held = std::move(instance);
        return out;
    }
    if (lock == Lock::Unusable) {
        // The folder cannot hold a lock: nothing tells of another copy, so this one runs.
        return out;
    }
    out.askedRunning = true;
    QLocalSocket socket;
    // A copy that has just taken the lock may not be listening yet.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(askTimeoutMs))
            break;
        if (waited.elapsed() >= askTimeoutMs) {
            out.problem = socket.errorString();
            return out;
        }
        socket.abort();
        QThread::msleep(50);
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(askTimeoutMs))
        out.problem = socket.errorString();
    socket.disconnectFromServer();
    return out;
}

// ---- Both ----------------------------------------------------------------------------------

namespace {

// The bus name and the lock, held together; a request through either shows the panel.
class HeldBoth final : public SessionInstance {
public:
    HeldBoth(std::unique_ptr<SessionInstance> bus, std::unique_ptr<SessionInstance> socket)
        : m_bus(std::move(bus))
        , m_socket(std::move(socket))
    {
        for (SessionInstance* held : {m_bus.get(), m_socket.get()}) {
            if (held)
                connect(held, &SessionInstance::showRequested, this, &SessionInstance::showRequested);
        }
    }

private:
    std::unique_ptr<SessionInstance> m_bus;
    std::unique_ptr<SessionInstance> m_socket;
};

} // namespace

SessionClaim claimLinuxSessionInstance(const QDBusConnection& bus, const QString& folder, int timeoutMs)
{
    SessionClaim onBus = BusSessionInstance::claim(bus, timeoutMs);
    if (onBus.askedRunning && onBus.problem.isEmpty())
        return onBus;
    SessionClaim inFolder = SocketSessionInstance::claim(folder);
    if (onBus.askedRunning) {
        // The name's holder did not take the request: another program took the name, or a
        // copy hangs. A copy of ours holds the lock as well; with the lock free, none runs.
        if (!inFolder.held)
            return onBus;
        SessionClaim out;
        out.held = std::move(inFolder.held);
        out.problem = QStringLiteral("%1 on the session bus is held by a program that did not answer (%2); the lock "
                                     "in %3 is free, so Kovantri starts without the bus name.")
                          .arg(QLatin1String(BusSessionInstance::serviceName), onBus.problem, folder);
        if (!inFolder.problem.isEmpty())
            out.problem += u' ' + inFolder.problem;
        return out;
    }
    // A copy started without this bus holds the lock: it is the session's copy. The name
    // taken above goes again with onBus.
    if (inFolder.askedRunning)
        return inFolder;
    SessionClaim out;
    out.problem = inFolder.problem;
    if (onBus.held || inFolder.held)
        out.held = std::make_unique<HeldBoth>(std::move(onBus.held), std::move(inFolder.held));
    return out;
}

} // namespace kov
