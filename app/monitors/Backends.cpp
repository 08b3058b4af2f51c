/*
 * Supplies a process-wide BackendFactory whose makers return null and whose checks answer false
 * for any monitor or settings.
 */
#include "app/monitors/BackendFactory.h"

namespace kov {

namespace {

// The concrete control methods of the app.
class StandardBackends final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings&) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    bool isNetworkPaired(const MonitorSettings&) override { return false; }
};

} // namespace

std::shared_ptr<BackendFactory> BackendFactory::standard()
{
    // Built once, on the first call; each caller shares ownership of that same factory.
    static auto factory = std::make_shared<StandardBackends>();
    return factory;
}

} // namespace kov
