/*
 * Collects the functions that create network monitor backends, test for pairing, make the
 * discovery service, run the webOS command and fetch updates into one constant table, and exports
 * a C function that returns the table's address. A caller that holds the table needs no direct
 * reference to the client classes behind it.
 */
#include "app/netparts/NetworkPartsTable.h"

#include "app/diagnostics/DumpCommand.h"
#include "app/diagnostics/update/Updater.h"
#include "app/monitors/discovery/NetworkDiscovery.h"
#include "app/monitors/samsung/SamsungBackend.h"
#include "app/monitors/samsung/SamsungClient.h"
#include "app/monitors/webos/WebOSBackend.h"
#include "app/monitors/webos/WebOSClient.h"

#include <QtGlobal>

namespace kov {

namespace {

std::shared_ptr<MonitorBackend> webosBackend(const QString& host) { return std::make_shared<WebOSBackend>(host); }
std::shared_ptr<MonitorBackend> samsungBackend(const QString& host) { return std::make_shared<SamsungBackend>(host); }
QCoro::Task<bool> webosPaired(QString host) { return WebOSClient::hasClientKey(std::move(host)); }
QCoro::Task<bool> samsungPaired(QString host) { return SamsungClient::hasToken(std::move(host)); }
std::shared_ptr<NetworkDiscoveryService> discovery(Clock& clock) { return std::make_shared<NetworkDiscovery>(clock); }

} // namespace

const NetworkParts& networkPartsTable()
{
    // Filled by position, so the order must follow the members of NetworkParts. The two backend
    // makers share one signature, as do the two pairing tests; swapping either pair would still
    // compile.
    static const NetworkParts parts{networkmodule::interfaceVersion,
                                    webosBackend,
                                    samsungBackend,
                                    webosPaired,
                                    samsungPaired,
                                    discovery,
                                    DumpCommand::webosCommand,
                                    UpdaterTransfers::check,
                                    UpdaterTransfers::download};
    return parts;
}

} // namespace kov

extern "C" Q_DECL_EXPORT const kov::NetworkParts* kovantri_network_parts() { return &kov::networkPartsTable(); }
// Ties the exported signature to the shared EntryPoint type at build time.
static_assert(std::is_same_v<decltype(&kovantri_network_parts), kov::networkmodule::EntryPoint>);
