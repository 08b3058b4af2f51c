#include "app/monitors/MonitorController.h"

#include "app/monitors/SettingsStore.h"

namespace kov {

MonitorController::MonitorController(const Monitor& monitor, SettingsStore& store)
    : m_monitor(monitor)
    , m_key(monitor.key)
    , m_store(store)
{
    m_settings = m_store.settings(m_key, defaultLG());
}

bool MonitorController::defaultLG() const
{
    return m_monitor.manufacturer == QLatin1String("GSM") || m_monitor.vendorID == 7789;
}

QString MonitorController::displayName() const
{
    return m_settings.customName ? *m_settings.customName : m_monitor.name;
}

void MonitorController::update(const Monitor& monitor)
{
    m_monitor = monitor;
    emit monitorChanged();
}

QCoro::Task<> MonitorController::refresh()
{
    co_return;
}

QCoro::Task<> MonitorController::onConnected()
{
    co_return;
}

void MonitorController::updateSettings(const std::function<void(MonitorSettings&)>& change)
{
    m_store.update(m_key, defaultLG(), change);
    m_settings = m_store.settings(m_key, defaultLG());
    emit settingsChanged();
}

void MonitorController::setActiveKind(std::optional<ControlKind> kind)
{
    if (m_activeKind == kind)
        return;
    m_activeKind = kind;
    emit activeKindChanged();
}

} // namespace kov
