#include "platform/linux/LinuxSessionInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    if (answer.type() == QDBusMessage::ReplyMessage)
        return out;
    // Silence and a refusal are different faults: a hung copy, or a program that is not ours.
    const QString error = answer.errorName();
    const bool silent = error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
    if (silent) {
        out.problem = QStringLiteral("it did not answer within %1 ms").arg(timeoutMs);
    } else {
        const QString said = answer.errorMessage().isEmpty() ? error : error + QStringLiteral(": ") + answer.errorMessage();
        out.problem = QStringLiteral("it answered with an error (%1)").arg(said);
    }
    return out;
}

// ---- Lock file and local socket -----------------------------------------------------------

namespace {

constexpr char kShowRequest[] = "show-panel\n";
// Nothing but short requests comes through the socket: a peer that sends more without
// ending a line is dropped.
constexpr qsizetype kMaxPending = 64;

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

// The socket's address, when the path fits (with its final NUL) in one.
bool socketAddress(const QByteArray& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

QString tooLong(const QByteArray& path)
{
    return QStringLiteral("The socket path %1 is too long for a local socket (%2 bytes at most).")
        .arg(QFile::decodeName(path))
        .arg(sizeof(sockaddr_un::sun_path) - 1);
}

QString failed(const char* what, const QByteArray& path, int error)
{
    return QStringLiteral("%1 %2 failed: %3").arg(QLatin1String(what), QFile::decodeName(path), qt_error_string(error));
}

// Waits until fd is ready for events, or the deadline passes (false, errno ETIMEDOUT).
bool waitFor(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        pollfd one{fd, events, 0};
        const int ready = ::poll(&one, 1, int(qMin<qint64>(deadline.remainingTime(), INT_MAX)));
        if (ready > 0)
            return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// A later start's request to the copy listening on path; an empty answer, or what went wrong.
QString askThroughSocket(const QByteArray& path, int timeoutMs)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return tooLong(path);
    // A copy that has just taken the lock may not be listening yet.
    const QDeadlineTimer deadline(timeoutMs);
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return failed("A local socket for", path, errno);
        int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        int error = result == 0 ? 0 : errno;
        if (error == EINPROGRESS || error == EINTR) {
            socklen_t size = sizeof(error);
            if (!waitFor(fd, POLLOUT, deadline))
                error = errno;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
        if (error == 0)
            break;
        ::close(fd);
        if (deadline.hasExpired())
            return failed("Connecting to", path, error);
        QThread::msleep(50);
    }
    // The request is written whole, or the start says why not.
    const char* next = kShowRequest;
    size_t left = sizeof(kShowRequest) - 1;
    const QDeadlineTimer writing(timeoutMs);
    QString problem;
    while (left > 0) {
        const ssize_t sent = ::send(fd, next, left, MSG_NOSIGNAL);
        if (sent >= 0) {
            next += sent;
            left -= size_t(sent);
            continue;
        }
        if (errno == EINTR)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, writing))
            continue;
        problem = failed("Writing to", path, errno);
        break;
    }
    ::close(fd);
    return problem;
}

} // namespace

// A connected later start: what it sent that is not yet a whole line.
struct SocketSessionInstance::Peer {
    int fd = -1;
    QByteArray pending;
    // A child of the copy's, so one still waiting to be deleted goes with the copy at the latest.
    QSocketNotifier* notifier = nullptr;
};

SocketSessionInstance::SocketSessionInstance() = default;

SocketSessionInstance::~SocketSessionInstance()
{
    while (!m_peers.empty())
        dropPeer(m_peers.back().get());
    m_serverNotifier.reset();
    if (m_serverFd >= 0) {
        ::close(m_serverFd);
        // The socket file goes while the lock is still held, so no new copy's socket is removed.
        ::unlink(m_socketPath.constData());
    }
    // The lock goes with its descriptor.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SocketSessionInstance::listenOn(const QByteArray& path)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return tooLong(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed("A local socket for", path, errno);
    // A socket file left by a copy that died is in the way; the lock says no live copy uses it.
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        return failed("Binding", path, error);
    }
    // Only the user reaches the socket. Nothing can connect before the listen below, and the
    // folder is the user's alone meanwhile.
    if (::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.constData());
        return failed("Listening on", path, error);
    }
    m_serverFd = fd;
    m_socketPath = path;
    m_serverNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_serverNotifier.get(), &QSocketNotifier::activated, this, &SocketSessionInstance::acceptPeers);
    return {};
}

void SocketSessionInstance::acceptPeers()
{
    for (;;) {
        const int fd = ::accept4(m_serverFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Nothing more waiting, or no descriptor for it now (tried again at the next wake-up).
            return;
        }
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Peer* const raw = peer.get();
        connect(peer->notifier, &QSocketNotifier::activated, this, [this, raw] { readPeer(raw); });
        m_peers.push_back(std::move(peer));
    }
}

void SocketSessionInstance::readPeer(Peer* peer)
{
    // One read per wake-up: a peer that keeps writing does not hold the event loop.
    char buffer[256];
    const ssize_t got = ::recv(peer->fd, buffer, sizeof(buffer), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        dropPeer(peer);
        return;
    }
    peer->pending.append(buffer, got);
    int requests = 0;
    for (qsizetype end; (end = peer->pending.indexOf('\n')) >= 0;) {
        if (QByteArrayView(peer->pending.constData(), end + 1) == QByteArrayView(kShowRequest))
            ++requests;
        peer->pending.remove(0, end + 1);
    }
    if (peer->pending.size() > kMaxPending)
        dropPeer(peer);
    // Last: a receiver may end this copy.
    QPointer<SocketSessionInstance> alive(this);
    for (int i = 0; i < requests && alive; ++i)
        emit showRequested();
}

void SocketSessionInstance::dropPeer(Peer* peer)
{
    const auto found = std::find_if(m_peers.begin(), m_peers.end(), [peer](const auto& p) { return p.get() == peer; });
    if (found == m_peers.end())
        return;
    std::unique_ptr<Peer> gone = std::move(*found);
    m_peers.erase(found);
    // The notifier may be the one calling: it is let go of once its call is over, and stops
    // watching now, before its descriptor is closed.
    gone->notifier->setEnabled(false);
    gone->notifier->deleteLater();
    ::close(gone->fd);
}

SessionClaim SocketSessionInstance::claim(const QString& folder)
{
    SessionClaim out;
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return out;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray socketPath = QFile::encodeName(QDir(folder).filePath(QStringLiteral("instance.socket")));

    int lockFd = -1;
    const Lock lock = takeLock(QDir(folder).filePath(QStringLiteral("instance.lock")), &lockFd);
    if (lock == Lock::Taken) {
        std::unique_ptr<SocketSessionInstance> instance(new SocketSessionInstance);
        instance->m_lockFd = lockFd;
        out.problem = instance->listenOn(socketPath);
        out.held = std::move(instance);
        return out;
    }
    if (lock == Lock::Unusable) {
        // The folder cannot hold a lock: nothing tells of another copy, so this one runs.
        return out;
    }
    out.askedRunning = true;
    out.problem = askThroughSocket(socketPath, askTimeoutMs);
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
    // The lock first: every copy of ours holds it, and its socket answers at once, whatever
    // program holds the bus name meanwhile.
    SessionClaim inFolder = SocketSessionInstance::claim(folder);
    if (inFolder.askedRunning) {
        if (inFolder.problem.isEmpty())
            return inFolder;
        // The copy holding the lock cannot be reached through its socket: the bus may reach it.
        SessionClaim onBus = BusSessionInstance::claim(bus, timeoutMs);
        if (onBus.askedRunning && onBus.problem.isEmpty())
            return onBus;
        return inFolder;
    }
    SessionClaim onBus = BusSessionInstance::claim(bus, timeoutMs);
    if (onBus.askedRunning) {
        // A copy that took the request runs where this start's lock is not seen (another
        // runtime folder on the same bus): it is the session's copy.
        if (onBus.problem.isEmpty())
            return onBus;
        // The name's holder did not take the request: another program took the name, or a
        // copy hangs. A copy of ours holds the lock as well; with the lock free, none runs.
        if (!inFolder.held)
            return onBus;
        SessionClaim out;
        out.held = std::move(inFolder.held);
        out.problem = QStringLiteral("%1 on the session bus is held by a program that did not take the request: %2; "
                                     "the lock in %3 is free, so Kovantri starts without the bus name.")
                          .arg(QLatin1String(BusSessionInstance::serviceName), onBus.problem, folder);
        if (!inFolder.problem.isEmpty())
            out.problem += u' ' + inFolder.problem;
        return out;
    }
    SessionClaim out;
    out.problem = inFolder.problem;
    if (onBus.held || inFolder.held)
        out.held = std::make_unique<HeldBoth>(std::move(onBus.held), std::move(inFolder.held));
    return out;
}

} // namespace kov
