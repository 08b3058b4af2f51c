#include "app/monitors/MonitorController.h"

#include "app/monitors/Async.h"
#include "app/monitors/Localization.h"
#include "app/monitors/SettingsStore.h"

namespace kov {

namespace {

// Used where no factory is given: no method at all.
class NoBackends final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings&) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    bool isNetworkPaired(const MonitorSettings&) override { return false; }
};

} // namespace

QString monitorKey(quint32 vendorID, quint32 productID, quint32 serial)
{
    return QStringLiteral("%1-%2-%3")
        .arg(QString::number(vendorID, 16).toUpper().rightJustified(4, QLatin1Char('0')),
             QString::number(productID, 16).toUpper().rightJustified(4, QLatin1Char('0')),
             QString::number(serial));
}

MonitorController::MonitorController(const Monitor& monitor, SettingsStore& store,
                                     std::shared_ptr<BackendFactory> factory)
    : m_monitor(monitor)
    , m_key(monitor.key)
    , m_store(store)
    , m_factory(factory ? std::move(factory) : std::make_shared<NoBackends>())
{
    m_settings = m_store.settings(m_key, defaultLG());
    rebuildBackends();
}

MonitorController::~MonitorController() = default;

bool MonitorController::defaultLG() const
{
    return m_monitor.manufacturer == QLatin1String("GSM") || m_monitor.vendorID == 7789;
}

QString MonitorController::displayName() const
{
    return m_settings.customName ? *m_settings.customName : m_monitor.name;
}

std::optional<InputOption> MonitorController::preferredInput() const
{
    if (m_settings.preferredInputId) {
        for (const auto& i : m_inputs) {
            if (i.id == *m_settings.preferredInputId)
                return i;
        }
    }
    for (const auto& i : m_inputs) {
        if (i.isUSBC())
            return i;
    }
    return std::nullopt;
}

bool MonitorController::isNetworkPaired() const
{
    if (!m_settings.networkHost)
        return false;
    return m_factory->isNetworkPaired(m_settings);
}

void MonitorController::rebuildBackends()
{
    m_ddcBackend = m_monitor.ddc ? m_factory->makeDDC(m_monitor, m_settings.lgInputMode) : nullptr;
    m_netBackend = m_factory->makeNetwork(m_settings);
}

void MonitorController::update(const Monitor& monitor)
{
    const bool hadChannel = m_monitor.ddc != nullptr;
    const quint32 oldID = m_monitor.displayID;
    m_monitor = monitor;
    emit monitorChanged();
    const bool hasChannel = m_monitor.ddc != nullptr;
    if (hadChannel == hasChannel && oldID == m_monitor.displayID)
        return;
    m_ddcWorks.reset();
    rebuildBackends();
}

QCoro::Task<MonitorBackendPtr> MonitorController::backend()
{
    switch (m_settings.control) {
    case ControlKind::Webos:
    case ControlKind::Samsung:
        co_return MonitorBackendPtr(m_netBackend); // copies: a returned lvalue would be moved out
    case ControlKind::Ddc:
        co_return MonitorBackendPtr(m_ddcBackend);
    case ControlKind::Auto:
        break;
    }
    if (!m_ddcBackend)
        co_return MonitorBackendPtr(m_netBackend);
    if (!m_ddcWorks) {
        const Monitor probed = m_monitor;
        const bool works = co_await m_factory->probe(probed);
        m_ddcWorks = works;
    }
    if (*m_ddcWorks)
        co_return MonitorBackendPtr(m_ddcBackend);
    co_return MonitorBackendPtr(m_netBackend ? m_netBackend : m_ddcBackend);
}

QCoro::Task<> MonitorController::refresh()
{
    auto self = shared_from_this(); // a running refresh keeps its controller alive
    setBusy(true);
    MonitorBackendPtr b = co_await backend();
    if (!b) {
        setActiveKind(std::nullopt);
        setValues({});
        setInputs({});
        setCurrentInput(std::nullopt);
        setStatus(L10n::text(QStringLiteral(
            "No control method. Enable DDC/CI on the monitor, or set up network control below.")));
        setBusy(false);
        co_return;
    }
    setActiveKind(b->kind());
    ControlValues v = co_await b->read();
    setInputs(co_await b->inputs());
    std::optional<QString> c = co_await b->currentInput();
    setCurrentInput(c);
    if (v.isEmpty() && !c) {
        if (b->kind() == ControlKind::Ddc) {
            setStatus(L10n::text(QStringLiteral("The monitor does not answer on DDC/CI. Enable DDC/CI in the "
                                                "monitor's menu, or use network control (LG webOS / Samsung).")));
        } else {
            const QString host = m_settings.networkHost.value_or(QStringLiteral("?"));
            setStatus(L10n::format(
                L10n::text(QStringLiteral("The monitor is not reachable on the network (%@). Is it on and paired?")),
                {host}));
        }
        // The sliders keep showing the saved levels.
        if (m_settings.brightness)
            v.insert(Control::Brightness, ControlValue{*m_settings.brightness, 100});
        if (m_settings.volume)
            v.insert(Control::Volume, ControlValue{*m_settings.volume, 100});
    } else {
        setStatus(QString());
    }
    setValues(v);
    setBusy(false);
}

QCoro::Task<> MonitorController::onConnected()
{
    co_return;
}

void MonitorController::updateSettings(const std::function<void(MonitorSettings&)>& change)
{
    const MonitorSettings before = m_settings;
    m_store.update(m_key, defaultLG(), change);
    m_settings = m_store.settings(m_key, defaultLG());
    emit settingsChanged();
    if (auto* lg = dynamic_cast<LgSwitchable*>(m_ddcBackend.get()))
        lg->setLgInputMode(m_settings.lgInputMode);
    if (m_settings.networkHost != before.networkHost || m_settings.networkKind != before.networkKind)
        m_netBackend = m_factory->makeNetwork(m_settings);
    if (m_settings.control != before.control || m_settings.networkHost != before.networkHost)
        spawn(refresh());
}

void MonitorController::assignNetwork(const std::optional<NetworkDevice>& device)
{
    const bool clearPreferred = device && m_settings.control == ControlKind::Auto && m_ddcWorks != true;
    updateSettings([&](MonitorSettings& s) {
        s.networkKind = device ? std::optional(device->kind) : std::nullopt;
        s.networkHost = device ? std::optional(device->host) : std::nullopt;
        if (clearPreferred)
            s.preferredInputId.reset();
    });
}

QCoro::Task<> MonitorController::pair()
{
    auto self = shared_from_this();
    setStatus(L10n::text(QStringLiteral("Pairing… accept the request on the monitor.")));
    const bool wasPaired = isNetworkPaired();
    if (auto* pairable = dynamic_cast<PairableBackend*>(m_netBackend.get())) {
        const MonitorBackendPtr keep = m_netBackend; // the client must outlive the attempt
        try {
            co_await pairable->pairClient();
        } catch (const BackendError& e) {
            setStatus(L10n::format(L10n::text(QStringLiteral("Pairing failed: %@")), {e.localizedDescription()}));
            co_return;
        }
    }
    setStatus(QString());
    co_await refresh();
    if (!wasPaired)
        co_await greet();
}

QCoro::Task<> MonitorController::greet()
{
    if (auto* pairable = dynamic_cast<PairableBackend*>(m_netBackend.get())) {
        const MonitorBackendPtr keep = m_netBackend;
        try {
            co_await pairable->greet(L10n::text(QStringLiteral("Kovantri connected. Thanks for using it!")));
        } catch (const std::exception&) {
            // A greeting that does not arrive changes nothing.
        }
    }
}

void MonitorController::setActiveKind(std::optional<ControlKind> kind)
{
    m_activeKind = kind;
    emit activeKindChanged();
}

void MonitorController::setValues(ControlValues values)
{
    m_values = std::move(values);
    emit valuesChanged();
}

void MonitorController::setInputs(QList<InputOption> inputs)
{
    m_inputs = std::move(inputs);
    emit inputsChanged();
}

void MonitorController::setCurrentInput(std::optional<QString> id)
{
    m_currentInput = std::move(id);
    emit currentInputChanged();
}

void MonitorController::setStatus(const QString& status)
{
    m_status = status;
    emit statusChanged();
}

void MonitorController::setBusy(bool busy)
{
    m_busy = busy;
    emit busyChanged();
}

void MonitorController::setLastEvent(const QString& event)
{
    m_lastEvent = event;
    emit lastEventChanged();
}

} // namespace kov
