#include "app/monitors/model/BackendFactory.h"

#include "app/monitors/ddc/DDCBackend.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/core/NetworkParts.h"

namespace kov {

namespace {

// The concrete control methods of the app.
class StandardBackends final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor& monitor, bool lgInputMode) override
    {
        return monitor.ddc ? std::make_shared<DDCBackend>(monitor.ddc, lgInputMode) : nullptr;
    }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        if (!s.networkHost || s.networkHost->isEmpty() || !s.networkKind)
            return nullptr;
        // Without the network parts the monitor has no network control; the warning says why.
        const NetworkParts* parts = networkParts();
        if (!parts)
            return nullptr;
        switch (*s.networkKind) {
        case ControlKind::Webos: return parts->webosBackend(*s.networkHost);
        case ControlKind::Samsung: return parts->samsungBackend(*s.networkHost);
        default: return nullptr;
        }
    }
    QCoro::Task<bool> probe(const Monitor& monitor) override
    {
        const DDCChannelPtr channel = monitor.ddc;
        if (!channel)
            co_return false;
        // Brightness first; a monitor that hides it may still report its input. The
        // reading that follows the probe takes these answers instead of asking again.
        if (co_await channel->probe(VCP::Brightness))
            co_return true;
        co_return (co_await channel->probe(VCP::InputSource)).has_value();
    }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings& s) override
    {
        if (!s.networkHost)
            co_return false;
        const NetworkParts* parts = networkParts();
        if (!parts)
            co_return false;
        const QString host = *s.networkHost;
        if (s.networkKind == ControlKind::Samsung)
            co_return co_await parts->samsungPaired(host);
        co_return co_await parts->webosPaired(host);
    }
};

} // namespace

std::shared_ptr<BackendFactory> BackendFactory::standard()
{
    static auto factory = std::make_shared<StandardBackends>();
    return factory;
}

} // namespace kov
