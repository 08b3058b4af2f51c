#pragma once

#include "platform/linux/Internal.h"

#include "platform/SessionInstance.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;

namespace kov {

// The session's copy held through the session bus: the well-known name, with an object
// that a later start calls to have the panel shown.
class BusSessionInstance final : public SessionInstance {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.kovantri.Kovantri")
public:
    static constexpr const char* serviceName = "app.kovantri.Kovantri";
    static constexpr const char* objectPath = "/app/kovantri/Kovantri";
    // How long a later start waits for the running copy to take its request.
    static constexpr int askTimeoutMs = 5000;

    // Takes the name on bus, or asks its holder to show the panel (problem tells when the
    // holder did not take the request: no answer within timeoutMs, or an error answer). An
    // unusable bus gives neither (held empty, askedRunning false).
    static SessionClaim claim(QDBusConnection bus, int timeoutMs = askTimeoutMs);
    ~BusSessionInstance() override;

public slots:
    void ShowPanel();

private:
    explicit BusSessionInstance(QDBusConnection bus);
    QDBusConnection m_bus;
};

// The session's copy held through a lock file and a local socket in a folder of the user's
// own (the runtime directory), for sessions without a bus. The lock tells whether a copy
// runs (a lock left by a copy that died is taken over); the socket carries the request.
class SocketSessionInstance final : public SessionInstance {
    Q_OBJECT
public:
    static constexpr int askTimeoutMs = 2000;

    // folder: where the lock and the socket go (made when missing, for the user alone).
    static SessionClaim claim(const QString& folder);
    ~SocketSessionInstance() override;

private:
    struct Peer;
    SocketSessionInstance();
    // Binds and listens on path; an empty answer, or what went wrong.
    QString listenOn(const QByteArray& path);
    void acceptPeers();
    void readPeer(Peer* peer);
    void dropPeer(Peer* peer);

    // The lock file, open and locked for as long as this copy runs.
    int m_lockFd = -1;
    // The listening socket and its file, which this copy made and removes again.
    int m_serverFd = -1;
    QByteArray m_socketPath;
    std::unique_ptr<QSocketNotifier> m_serverNotifier;
    std::vector<std::unique_ptr<Peer>> m_peers;
};

// The session's copy as this process claims it: the name on the bus where there is one, and
// the lock in the runtime directory in any case, so a later start finds the copy whether or
// not it reaches the same bus (a terminal without the session's bus, say). A start that finds
// either held asks that holder and ends; the lock's holder is asked first, through its socket,
// so a program squatting on the name holds up no start while a copy runs. A holder of the
// name that does not take the request, while the lock is free, is no copy of ours: this start
// runs (without the name) and problem says why.
SessionClaim claimLinuxSessionInstance(const QDBusConnection& bus, const QString& folder,
                                       int timeoutMs = BusSessionInstance::askTimeoutMs);

} // namespace kov
