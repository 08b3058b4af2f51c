#include "app/monitors/model/BackendFactory.h"

#include "app/monitors/ddc/DDCBackend.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/monitors/samsung/SamsungBackend.h"
#include "app/monitors/samsung/SamsungClient.h"
#include "app/monitors/webos/WebOSBackend.h"
#include "app/monitors/webos/WebOSClient.h"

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
        switch (*s.networkKind) {
        case ControlKind::Webos: return std::make_shared<WebOSBackend>(*s.networkHost);
        case ControlKind::Samsung: return std::make_shared<SamsungBackend>(*s.networkHost);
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
        const QString host = *s.networkHost;
        if (s.networkKind == ControlKind::Samsung)
            co_return co_await SamsungClient::hasToken(host);
        co_return co_await WebOSClient::hasClientKey(host);
    }
};

} // namespace

std::shared_ptr<BackendFactory> BackendFactory::standard()
{
    static auto factory = std::make_shared<StandardBackends>();
    return factory;
}

} // namespace kov
