#include "platform/linux/LinuxSessionInstance.h"

#include "fixtures/DBusFakes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kov;
using kov::test::turnUntil;

// The first start holds the well-known name; a later one (another connection, as another
// process has) finds it held, asks the first to show its panel and is told to end. Once the
// first is gone, the next start holds the name again.
TEST(SessionInstance, OnTheSessionBusTheFirstStartHoldsItAndALaterOneAsks)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    const QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "first-start");
    SessionClaim first = BusSessionInstance::claim(firstBus);
    ASSERT_TRUE(first.held);
    EXPECT_FALSE(first.askedRunning);
    int shown = 0;
    QObject::connect(first.held.get(), &SessionInstance::showRequested, [&] { ++shown; });

    // The later start waits for the first's answer, which comes from this thread: it asks
    // from a thread of its own.
    auto later = [](const QString& name) {
        SessionClaim claim = BusSessionInstance::claim(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        return std::make_tuple(bool(claim.held), claim.askedRunning, claim.problem);
    };
    auto second = QtConcurrent::run(later, QStringLiteral("second-start"));
    ASSERT_TRUE(turnUntil([&] { return second.isFinished(); }, 10000));
    const auto [secondHeld, secondAsked, secondProblem] = second.result();
    EXPECT_FALSE(secondHeld);
    EXPECT_TRUE(secondAsked);
    EXPECT_TRUE(secondProblem.isEmpty()) << secondProblem.toStdString();
    EXPECT_EQ(shown, 1);

    first.held.reset();
    auto third = QtConcurrent::run(later, QStringLiteral("third-start"));
    ASSERT_TRUE(turnUntil([&] { return third.isFinished(); }, 10000));
    EXPECT_TRUE(std::get<0>(third.result())) << "the name was given back";
    EXPECT_FALSE(std::get<1>(third.result()));
}

// Without a bus: a lock and a local socket in a folder of the user's own.
TEST(SessionInstance, WithoutABusALockAndASocketDoTheSame)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("kovantri");
    SessionClaim first = SocketSessionInstance::claim(folder);
    ASSERT_TRUE(first.held);
    EXPECT_TRUE(first.problem.isEmpty()) << first.problem.toStdString();
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
    int shown = 0;
    QObject::connect(first.held.get(), &SessionInstance::showRequested, [&] { ++shown; });

    SessionClaim second = SocketSessionInstance::claim(folder);
    EXPECT_FALSE(second.held);
    EXPECT_TRUE(second.askedRunning);
    EXPECT_TRUE(second.problem.isEmpty()) << second.problem.toStdString();
    ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));

    first.held.reset();
    SessionClaim third = SocketSessionInstance::claim(folder);
    EXPECT_TRUE(third.held) << "the lock was given back";
    EXPECT_FALSE(third.askedRunning);
}

// The copy holds the name and the lock together, so a start that does not reach the same
// bus (a terminal without the session's bus) finds it too, and a copy started without a bus
// is found by a later start that has one.
TEST(SessionInstance, TheBusNameAndTheLockAreHeldTogether)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run through scripts/with-dbus.sh";
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("kovantri");
    const QDBusConnection noBus(QStringLiteral("no-bus-at-all"));
    const QDBusConnection watcher = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "name-watcher");
    auto nameHeld = [&] { return watcher.interface()->isServiceRegistered(BusSessionInstance::serviceName).value(); };

    {
        SessionClaim onBus = claimLinuxSessionInstance(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "with-bus-first"), folder);
        ASSERT_TRUE(onBus.held);
        EXPECT_TRUE(nameHeld());
        int shown = 0;
        QObject::connect(onBus.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
        const SessionClaim withoutBus = claimLinuxSessionInstance(noBus, folder);
        EXPECT_TRUE(withoutBus.askedRunning);
        EXPECT_FALSE(withoutBus.held);
        ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));
    }
    EXPECT_FALSE(nameHeld());

    SessionClaim withoutBus = claimLinuxSessionInstance(noBus, folder);
    ASSERT_TRUE(withoutBus.held);
    int shown = 0;
    QObject::connect(withoutBus.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
    const SessionClaim onBus =
        claimLinuxSessionInstance(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "with-bus-later"), folder);
    EXPECT_TRUE(onBus.askedRunning);
    EXPECT_FALSE(onBus.held);
    EXPECT_FALSE(nameHeld()) << "the later start gave the name back";
    ASSERT_TRUE(turnUntil([&] { return shown == 1; }, 10000));
}

// A holder of the name that does not take the request (a program that took the name and
// never answers, or one without our object) is no copy of ours when the lock is free: the
// start runs without the name and says why, telling silence from an error answer. With the
// lock held, a copy runs: the start asks it through its socket, which takes the request.
TEST(SessionInstance, AHolderOfTheNameThatDoesNotAnswerYieldsToAFreeLock)
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty()) << "run through scripts/with-dbus.sh";
    struct Case {
        const char* name;
        bool silent;   // never answers; else answers that there is no such object
        bool lockHeld; // a copy holds the lock in the runtime folder
        bool starts;
        const char* said; // in the problem; none: the request was taken
    };
    const Case cases[] = {
        {"silentHolderFreeLock", true, false, true, "did not answer"},
        {"foreignHolderFreeLock", false, false, true, "answered with an error"},
        {"silentHolderHeldLock", true, true, false, nullptr},
        {"foreignHolderHeldLock", false, true, false, nullptr},
    };
    // Short: the holder does not answer in any case.
    constexpr int askMs = 300;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        const QString folder = runtime.filePath("kovantri");
        std::unique_ptr<test::SilentService> silent;
        const QString foreignName = QStringLiteral("foreign-holder-%1").arg(n);
        if (c.silent) {
            silent = std::make_unique<test::SilentService>(address, BusSessionInstance::serviceName);
            ASSERT_TRUE(silent->ok());
        } else {
            QDBusConnection foreign = QDBusConnection::connectToBus(address, foreignName);
            ASSERT_TRUE(foreign.registerService(BusSessionInstance::serviceName));
        }
        SessionClaim copy;
        int shown = 0;
        if (c.lockHeld) {
            copy = SocketSessionInstance::claim(folder);
            ASSERT_TRUE(copy.held);
            QObject::connect(copy.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
        }
        const SessionClaim start = claimLinuxSessionInstance(
            QDBusConnection::connectToBus(address, QStringLiteral("start-%1").arg(n++)), folder, askMs);
        EXPECT_EQ(bool(start.held), c.starts);
        EXPECT_EQ(start.askedRunning, !c.starts);
        if (c.said) {
            EXPECT_TRUE(start.problem.contains(QLatin1String(c.said))) << start.problem.toStdString();
            EXPECT_TRUE(start.problem.contains(QLatin1String(BusSessionInstance::serviceName))) << start.problem.toStdString();
            EXPECT_TRUE(start.problem.contains(folder)) << start.problem.toStdString();
        } else {
            EXPECT_TRUE(start.problem.isEmpty()) << start.problem.toStdString();
            EXPECT_TRUE(turnUntil([&] { return shown == 1; }, 10000)) << "the running copy heard the request";
        }
        if (silent && c.lockHeld) {
            QCoreApplication::processEvents();
            EXPECT_EQ(silent->callsHeld(), 0) << "the squatter is not asked while a copy holds the lock";
        }
        if (!c.silent)
            QDBusConnection::disconnectFromBus(foreignName);
    }
}

namespace {

QByteArray socketPathIn(const QString& folder)
{
    return QFile::encodeName(QDir(folder).filePath(QStringLiteral("instance.socket")));
}

// A socket file at path, bound and closed without removing it, as a copy that was killed
// leaves it; whether it could be made.
bool leaveDeadCopysSocket(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// A client of the session's socket written by hand: another program, or a start gone wrong.
class RawPeer {
public:
    explicit RawPeer(const QByteArray& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool send(const QByteArray& bytes) const
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // The other end closed the connection (nothing is ever sent back).
    bool closedByServer() const
    {
        char byte;
        const ssize_t got = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
};

// The process's open sockets, by what /proc tells of them.
int openSockets()
{
    int sockets = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        if (::readlink(link.constData(), target, sizeof(target) - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    return sockets;
}

} // namespace

// The socket is the user's alone, whatever was left at its path before (a socket of a copy that
// died, any file), and goes again with the copy that made it.
TEST(SessionInstance, TheSocketIsTheUsersAloneReplacesWhatWasLeftAndGoesWithTheCopy)
{
    enum class Left { Nothing, DeadCopysSocket, PlainFile };
    const struct {
        const char* name;
        Left left;
    } cases[] = {
        {"nothing", Left::Nothing},
        {"deadCopysSocket", Left::DeadCopysSocket},
        {"plainFile", Left::PlainFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        const QString folder = runtime.filePath("kovantri");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray path = socketPathIn(folder);
        if (c.left == Left::DeadCopysSocket) {
            ASSERT_TRUE(leaveDeadCopysSocket(path));
        } else if (c.left == Left::PlainFile) {
            QFile file(QFile::decodeName(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }

        SessionClaim first = SocketSessionInstance::claim(folder);
        ASSERT_TRUE(first.held);
        EXPECT_TRUE(first.problem.isEmpty()) << first.problem.toStdString();
        struct stat made{};
        ASSERT_EQ(::lstat(path.constData(), &made), 0);
        EXPECT_TRUE(S_ISSOCK(made.st_mode));
        EXPECT_EQ(made.st_mode & 0077, 0u) << "mode " << std::oct << (made.st_mode & 0777);
        EXPECT_EQ(made.st_mode & 0600, 0600u) << "mode " << std::oct << (made.st_mode & 0777);
        int shown = 0;
        QObject::connect(first.held.get(), &SessionInstance::showRequested, [&] { ++shown; });

        const SessionClaim second = SocketSessionInstance::claim(folder);
        EXPECT_TRUE(second.askedRunning);
        EXPECT_TRUE(second.problem.isEmpty()) << second.problem.toStdString();
        EXPECT_TRUE(turnUntil([&] { return shown == 1; }, 10000));

        first.held.reset();
        struct stat gone{};
        EXPECT_NE(::lstat(path.constData(), &gone), 0) << "the socket file was left behind";
    }
}

// Requests are whole lines, however they arrive; a peer that sends more than a short request
// without ending a line is dropped, and neither it nor a peer that says nothing holds up the
// next start's request. Every socket is closed again with the copy.
TEST(SessionInstance, APeerIsReadByLinesAndOneThatRunsOnIsDropped)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("kovantri");
    const int socketsBefore = openSockets();
    SessionClaim held = SocketSessionInstance::claim(folder);
    ASSERT_TRUE(held.held);
    ASSERT_TRUE(held.problem.isEmpty()) << held.problem.toStdString();
    int shown = 0;
    QObject::connect(held.held.get(), &SessionInstance::showRequested, [&] { ++shown; });
    const QByteArray path = socketPathIn(folder);
    const RawPeer silent(path);
    ASSERT_TRUE(silent.connected());

    const QByteArray request = "show-panel\n";
    const struct {
        const char* name;
        QList<QByteArray> writes;
        int requests;
        bool dropped;
    } cases[] = {
        {"one", {request}, 1, false},
        {"twoInOneWrite", {request + request}, 2, false},
        {"splitAcrossWrites", {"show-", "pan", "el\n"}, 1, false},
        {"nearMisses", {"show-panel \nshow-panel\r\nxshow-panel\nshow-panel\n\n"}, 1, false},
        {"longestUnendedLineIsKept", {QByteArray(64, 'x'), "\n" + request}, 1, false},
        {"overlongWithoutALine", {QByteArray(65, 'x')}, 0, true},
        {"overlongAfterARequest", {request + QByteArray(65, 'x')}, 1, true},
        {"overlongInPieces", {QByteArray(40, 'x'), QByteArray(40, 'x')}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = 0;
        RawPeer peer(path);
        ASSERT_TRUE(peer.connected());
        int requests = c.requests;
        for (const QByteArray& bytes : c.writes) {
            ASSERT_TRUE(peer.send(bytes));
            // The copy takes each piece before the next comes (accepted, then read).
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        }
        if (c.dropped) {
            EXPECT_TRUE(turnUntil([&] { return peer.closedByServer(); }, 10000)) << "the peer was kept";
        } else {
            // The peer is still heard: one more request comes through it.
            ASSERT_TRUE(peer.send(request));
            ++requests;
        }
        EXPECT_TRUE(turnUntil([&] { return shown >= requests; }, 10000));
        // The next start is heard as well.
        const SessionClaim next = SocketSessionInstance::claim(folder);
        EXPECT_TRUE(next.problem.isEmpty()) << next.problem.toStdString();
        EXPECT_TRUE(turnUntil([&] { return shown == requests + 1; }, 10000)) << shown;
    }

    held.held.reset();
    EXPECT_TRUE(silent.closedByServer());
    // The silent peer's own end is the one socket of the test's still open.
    EXPECT_EQ(openSockets(), socketsBefore + 1);
}

// A folder whose path leaves no room for a local socket's address: the copy runs (it holds
// the lock) and says why no later start can reach it; a later start says so too.
TEST(SessionInstance, ASocketPathTooLongForAnAddressIsSaid)
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QString(120, QLatin1Char('k')));
    SessionClaim first = SocketSessionInstance::claim(folder);
    ASSERT_TRUE(first.held);
    EXPECT_TRUE(first.problem.contains(QLatin1String("too long"))) << first.problem.toStdString();
    const SessionClaim second = SocketSessionInstance::claim(folder);
    EXPECT_TRUE(second.askedRunning);
    EXPECT_TRUE(second.problem.contains(QLatin1String("too long"))) << second.problem.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("instance.socket"))));
}

// The lock held by a copy that never listens (it hangs, or its socket went): a later start
// tries for a while, then ends saying what it could not reach; the socket file, a dead
// copy's or none, is not touched.
TEST(SessionInstance, ALockHeldWithNoOneListeningIsSaid)
{
    const struct {
        const char* name;
        bool deadSocketLeft;
    } cases[] = {
        {"noSocket", false},
        {"deadCopysSocket", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        const QString folder = runtime.filePath("kovantri");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray path = socketPathIn(folder);
        const int lock = ::open(QFile::encodeName(QDir(folder).filePath("instance.lock")).constData(),
                                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        if (c.deadSocketLeft) {
            ASSERT_TRUE(leaveDeadCopysSocket(path));
        }
        const SessionClaim start = SocketSessionInstance::claim(folder);
        ::close(lock);
        EXPECT_FALSE(start.held);
        EXPECT_TRUE(start.askedRunning);
        EXPECT_TRUE(start.problem.contains(QFile::decodeName(path))) << start.problem.toStdString();
        struct stat left{};
        EXPECT_EQ(::lstat(path.constData(), &left) == 0, c.deadSocketLeft);
    }
}
