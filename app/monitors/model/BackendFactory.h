#pragma once

#include "app/monitors/model/Monitor.h"
#include "app/monitors/model/MonitorBackend.h"
#include "app/monitors/model/MonitorSettings.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kov {

// A network backend whose client pairs with the monitor (a prompt on its screen).
class PairableBackend {
public:
    virtual ~PairableBackend() = default;
    // Connects, pairing when there is no stored credential; throws BackendError.
    virtual QCoro::Task<> pairClient() = 0;
    // A short greeting on the monitor after a first pairing; failures are ignored.
    virtual QCoro::Task<> greet(const QString& text) = 0;
    // Whether the credential it was given will still be there after a restart.
    virtual bool remembersPairing() const { return true; }
};

// A DDC backend whose input-switch variant follows the settings.
class LgSwitchable {
public:
    virtual ~LgSwitchable() = default;
    virtual void setLgInputMode(bool on) = 0;
};

// Makes the backends of a monitor; the one place that knows the concrete methods.
class BackendFactory {
public:
    virtual ~BackendFactory() = default;
    // Over the monitor's DDC channel; none without a channel.
    virtual MonitorBackendPtr makeDDC(const Monitor& monitor, bool lgInputMode) = 0;
    // For the assigned network device; none without a host or for a non-network kind.
    virtual MonitorBackendPtr makeNetwork(const MonitorSettings& settings) = 0;
    // Whether the monitor answers on its channel: brightness, else the input source.
    virtual QCoro::Task<bool> probe(const Monitor& monitor) = 0;
    // Whether the assigned network device has a stored pairing credential (the secret
    // store answers asynchronously).
    virtual QCoro::Task<bool> isNetworkPaired(const MonitorSettings& settings) = 0;

    // What the app uses: the real methods.
    static std::shared_ptr<BackendFactory> standard();
};

} // namespace kov
