#include "app/monitors/UsbHubTrigger.h"

#include "app/core/Log.h"
#include "app/monitors/DisplayManager.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"

#include <algorithm>

namespace kov {

UsbHubTrigger::UsbHubTrigger(SettingsStore& store, std::shared_ptr<BackendFactory> factory, Clock& clock)
    : m_store(store)
    , m_factory(std::move(factory))
    , m_clock(clock)
{
}

std::optional<InputOption> UsbHubTrigger::target(const QList<InputOption>& inputs,
                                                 const std::optional<QString>& preferredId)
{
    if (preferredId) {
        for (const auto& i : inputs) {
            if (i.id == *preferredId)
                return i;
        }
    }
    for (const auto& i : inputs) {
        if (i.isUSBC())
            return i;
    }
    return std::nullopt;
}

QCoro::Task<> UsbHubTrigger::hubsAttached(const QSet<QString>& attached, DisplayManager& manager)
{
    // The task runs on after the caller's arguments may be gone: copy what is needed now,
    // before the first suspension.
    const QSet<QString> newHubs = attached;
    // Connected monitors run their own connect actions.
    QSet<QString> connected;
    for (const auto& c : manager.controllers())
        connected.insert(c->key());

    // Each record is read when its turn comes, so a change made while an earlier monitor
    // was being switched (a switch turned off, a host removed) is respected.
    const QStringList keys = m_store.monitors().keys();
    for (const QString& key : keys) {
        if (connected.contains(key))
            continue;
        const auto found = m_store.monitors().find(key);
        if (found == m_store.monitors().end())
            continue;
        const MonitorSettings s = found.value();
        if (!s.autoSwitchInput || !s.switchViaUSBDetection)
            continue;
        const bool seenWithHub = std::any_of(s.usbSignature.begin(), s.usbSignature.end(),
                                             [&](const QString& hub) { return newHubs.contains(hub); });
        if (!seenWithHub)
            continue;
        if (!s.networkHost || s.networkHost->isEmpty())
            continue;
        co_await switchMonitor(s);
    }
}

QCoro::Task<> UsbHubTrigger::switchMonitor(MonitorSettings settings)
{
    // A fresh backend (and client) for this monitor alone; none for a kind that is not a
    // network method.
    MonitorBackendPtr backend = m_factory->makeNetwork(settings);
    if (!backend)
        co_return;
    const QList<InputOption> inputs = co_await backend->inputs();
    const auto wanted = target(inputs, settings.preferredInputId);
    if (wanted) {
        const std::optional<QString> current = co_await backend->currentInput();
        if (current != wanted->id) {
            try {
                co_await backend->switchInput(wanted->id);
            } catch (const BackendError& e) {
                // The monitor may be off the network; the next arrival tries again.
                qCDebug(lcUsb) << settings.networkHost.value_or(QString()) << "input switch failed:" << e.localizedDescription();
            }
        }
    }
    // We may have been resumed from inside the client's own socket signal; the backend
    // and its client are released on a turn of their own, before the next monitor.
    co_await m_clock.sleep(0);
    backend.reset();
}

} // namespace kov
