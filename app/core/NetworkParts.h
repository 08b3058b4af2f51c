#pragma once

#include "platform/LazyFunction.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

class QTextStream;

namespace kov {

class Clock;
class MonitorBackend;
class NetworkDiscoveryService;
class Updater;
namespace DumpCommand {
struct Request;
}

// The parts of the program that speak over the network: the LG and Samsung monitors'
// clients, the search for monitors on the network, the updater's transfers and the
// command-line options that talk to an LG monitor. Only they need QtNetwork, and with it
// ten more libraries (Kerberos, the proxy resolver...): loading those is about a tenth of
// start-up, which needs none of them. The program loads them from a module of its own when
// one is first used; tests and benchmarks have them linked in.
struct NetworkParts {
    int version;
    std::shared_ptr<MonitorBackend> (*webosBackend)(const QString& host);
    std::shared_ptr<MonitorBackend> (*samsungBackend)(const QString& host);
    // Whether the monitor at host has been paired with (a key or token is kept for it).
    QCoro::Task<bool> (*webosPaired)(QString host);
    QCoro::Task<bool> (*samsungPaired)(QString host);
    std::shared_ptr<NetworkDiscoveryService> (*discovery)(Clock& clock);
    // The "--webos-…" options: runs the request against the monitor at port, prints the
    // outcome and resolves to the exit status.
    QCoro::Task<int> (*webosCommand)(DumpCommand::Request request, quint16 port, QTextStream& out);
    // The updater's network steps (see Updater).
    QCoro::Task<> (*updaterCheck)(Updater& updater);
    QCoro::Task<QString> (*updaterDownload)(Updater& updater, QUrl url, QString path, qint64 maxBytes);
};

namespace networkmodule {
// Raised whenever the table above changes.
inline constexpr int interfaceVersion = 1;
// The module's file, opened by its absolute path in the program's own tree, and its one entry point:
// extern "C" const NetworkParts* kovantri_network_parts()
inline constexpr char file[] = "libkovantri-network.so";
inline constexpr char entryPoint[] = "kovantri_network_parts";
using EntryPoint = const NetworkParts* (*)();
} // namespace networkmodule

// Where the program takes the module from (its file name alone when the program is in no tree).
inline QByteArray networkModulePath()
{
    const QByteArray path = ownModulePath(networkmodule::file);
    return path.isEmpty() ? QByteArray(networkmodule::file) : path;
}

// The network parts; null when they cannot be had (a module missing or of another
// version: the warning says why, once). Safe from any thread.
const NetworkParts* networkParts();

} // namespace kov
