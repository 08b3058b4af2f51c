#include "app/monitors/MonitorController.h"

#include "app/core/Async.h"
#include "app/core/Log.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/core/Localization.h"
#include "app/monitors/model/SettingsStore.h"

#include <QLocale>

#include <cmath>
#include <coroutine>
#include <utility>
#include <vector>

namespace kov {

namespace {

// Used where no factory is given: no method at all.
class NoBackends final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor&, bool) override { return nullptr; }
    MonitorBackendPtr makeNetwork(const MonitorSettings&) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor&) override { co_return false; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }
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
                                     std::shared_ptr<BackendFactory> factory,
                                     std::shared_ptr<ControllerEnvironment> environment)
    : m_monitor(monitor)
    , m_key(monitor.key)
    , m_store(store)
    , m_factory(factory ? std::move(factory) : std::make_shared<NoBackends>())
    , m_env(environment ? std::move(environment) : std::make_shared<ControllerEnvironment>())
{
    m_settings = m_store.settings(m_key, defaultLG());
    m_levelsPort = m_monitor.displayID;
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

QCoro::Task<bool> MonitorController::isNetworkPaired() const
{
    if (!m_settings.networkHost)
        co_return false;
    const MonitorSettings settings = m_settings;
    co_return co_await m_factory->isNetworkPaired(settings);
}

void MonitorController::rebuildBackends()
{
    ++m_backendGeneration;
    m_ddcBackend = m_monitor.ddc ? m_factory->makeDDC(m_monitor, m_settings.lgInputMode) : nullptr;
    m_netBackend = m_factory->makeNetwork(m_settings);
}

void MonitorController::update(const Monitor& monitor)
{
    const bool hadChannel = m_monitor.ddc != nullptr;
    const quint32 oldID = m_monitor.displayID;
    m_monitor = monitor;
    const bool hasChannel = m_monitor.ddc != nullptr;
    const bool otherMonitor = oldID != m_monitor.displayID;
    if (hadChannel == hasChannel && !otherMonitor) {
        emit monitorChanged();
        return;
    }
    m_ddcWorks.reset();
    rebuildBackends();
    if (otherMonitor) {
        // The key now names another port: a twin took it over when its neighbour left.
        // What was read, and what was still to be written, belonged to the monitor that
        // had the key before; none of it is shown, stepped from or sent to this one, which
        // is read before anything else is done with it.
        ++m_writeEpoch;
        m_desired.clear();
        m_inFlight.clear();
        m_volumeBeforeMute.reset();
        setValues({});
        setInputs({});
        setCurrentInput(std::nullopt);
        setStatus(QString());
        emit monitorChanged();
        spawn(refresh(), lcMonitors);
        return;
    }
    emit monitorChanged();
}

bool MonitorController::savesLevels() const { return m_monitor.displayID == m_levelsPort; }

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

struct MonitorController::RefreshRun {
    quint64 generation = 0;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;
};

struct MonitorController::RefreshJoin {
    std::shared_ptr<RefreshRun> run;
    bool await_ready() const noexcept { return run->done; }
    void await_suspend(std::coroutine_handle<> h) { run->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

QCoro::Task<> MonitorController::refresh()
{
    auto self = shared_from_this(); // a running refresh keeps its controller alive
    // The panel opening, the refresh button, the command line and the connect actions may
    // all ask at once: they share one reading rather than reading every value twice.
    while (m_refreshRun) {
        const std::shared_ptr<RefreshRun> running = m_refreshRun;
        const bool sameMethod = running->generation == m_backendGeneration;
        // Named, not a temporary: g++ 12 destroys awaiter temporaries twice.
        RefreshJoin join{running};
        co_await join;
        if (sameMethod)
            co_return;
    }
    auto run = std::make_shared<RefreshRun>();
    run->generation = m_backendGeneration;
    m_refreshRun = run;
    const quint64 epoch = m_connectEpoch;
    std::exception_ptr error;
    try {
        co_await read();
    } catch (...) {
        error = std::current_exception();
    }
    if (!error && m_connectPending && epoch == m_connectEpoch)
        m_readSinceConnect = true;
    if (m_refreshRun == run)
        m_refreshRun.reset();
    run->done = true;
    for (auto h : std::exchange(run->waiters, {}))
        h.resume();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> MonitorController::read()
{
    setBusy(true);
    const quint64 generation = m_backendGeneration;
    // A reading of the monitor that had the key before is never published as this one's.
    auto stale = [&] {
        if (generation == m_backendGeneration)
            return false;
        setBusy(false);
        return true;
    };
    MonitorBackendPtr b = co_await backend();
    if (stale())
        co_return;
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
    if (stale())
        co_return;
    QList<InputOption> inputs = co_await b->inputs();
    if (stale())
        co_return;
    setInputs(std::move(inputs));
    std::optional<QString> c = co_await b->currentInput();
    if (stale())
        co_return;
    setCurrentInput(c);
    if (v.isEmpty() && !c) {
        setStatus(notAnsweringText(b->kind()));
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

QString MonitorController::notAnsweringText(ControlKind kind) const
{
    if (kind == ControlKind::Ddc) {
        QString text = L10n::text(QStringLiteral("The monitor does not answer on DDC/CI. Enable DDC/CI in the "
                                                 "monitor's menu, or use network control (LG webOS / Samsung)."));
        // Why the bus could not be used (permission, missing module), when we know it.
        if (m_monitor.ddc && !m_monitor.ddc->problem().isEmpty())
            text += QStringLiteral(" – ") + m_monitor.ddc->problem();
        return text;
    }
    const QString host = m_settings.networkHost.value_or(QStringLiteral("?"));
    return L10n::format(L10n::text(QStringLiteral("The monitor is not reachable on the network (%@). Is it on and paired?")),
                        {host});
}

namespace {

void saveValue(MonitorSettings& s, Control c, qint64 v)
{
    switch (c) {
    case Control::Brightness: s.brightness = v; break;
    case Control::Contrast: s.contrast = v; break;
    case Control::Volume: s.volume = v; break;
    }
}

std::optional<qint64> savedValue(const MonitorSettings& s, Control c)
{
    switch (c) {
    case Control::Brightness: return s.brightness;
    case Control::Contrast: return s.contrast;
    case Control::Volume: return s.volume;
    }
    return std::nullopt;
}

// The largest doubles that still convert to a 64-bit integer without overflow.
constexpr double maxWhole = 9223372036854774784.0;

// Frees a control for its next write however its write loop ends, an escaping exception
// included: a control left marked as in flight would never be written again. A loop of a
// monitor the key no longer names (its epoch passed) leaves the slots alone: they are the
// new monitor's.
struct WriteSlot {
    QMap<Control, qint64>& desired;
    QSet<Control>& inFlight;
    const quint64& currentEpoch;
    quint64 epoch;
    Control control;
    ~WriteSlot()
    {
        if (epoch != currentEpoch)
            return;
        desired.remove(control);
        inFlight.remove(control);
    }
};

} // namespace

void MonitorController::set(Control control, double value, bool propagate, bool save)
{
    // Slider, key and preset values are small; anything else must not reach a conversion
    // whose result is undefined.
    if (!std::isfinite(value))
        return;
    const qint64 v = qint64(std::round(std::clamp(value, -maxWhole, maxWhole)));

    if (propagate && control == Control::Brightness) {
        const auto it = m_values.constFind(Control::Brightness);
        if (it != m_values.cend() && it->max > 0)
            emit brightnessPropagated(double(v) / double(it->max));
    }
    if (m_values.contains(control)) {
        ControlValues next = m_values;
        next[control].current = v;
        setValues(std::move(next));
    }
    if (save && savesLevels())
        updateSettings([&](MonitorSettings& s) { saveValue(s, control, v); });
    m_desired[control] = v;
    if (control == Control::Volume)
        emit volumeSet(v);
    if (m_inFlight.contains(control))
        return;
    m_inFlight.insert(control);
    spawn(writeLoop(control), lcMonitors);
}

QCoro::Task<> MonitorController::writeLoop(Control c)
{
    auto self = shared_from_this(); // a write loop keeps its controller alive
    const quint64 epoch = m_writeEpoch;
    const WriteSlot slot{m_desired, m_inFlight, m_writeEpoch, epoch, c};
    const MonitorBackendPtr b = co_await backend();
    if (epoch != m_writeEpoch || !b || !m_desired.contains(c))
        co_return;
    qint64 sent = m_desired.value(c);
    for (;;) {
        try {
            co_await b->set(c, sent);
            if (!m_status.isEmpty())
                setStatus(QString());
        } catch (const BackendError& e) {
            if (e.isUnreachable()) {
                // Nothing reached the monitor: the line keeps saying so rather than a write error.
                setStatus(notAnsweringText(b->kind()));
            } else if (e.isTimeout() && b->kind() == ControlKind::Webos && c != Control::Volume) {
                setStatus(L10n::text(QStringLiteral(
                    "The monitor's picture settings don't answer. Turn the monitor off and on with its remote.")));
            } else {
                setStatus(L10n::format(L10n::text(QStringLiteral("Write error: %@")), {e.localizedDescription()}));
            }
        } catch (...) {
            // A fault of the backend rather than of the monitor: the next value still goes out.
            qCWarning(lcMonitors) << "writing" << Controls::rawValue(c) << "failed:" << describeCurrentException();
        }
        if (epoch != m_writeEpoch)
            break; // what comes now is for the monitor the key names now, on its own loop
        const auto latest = m_desired.constFind(c);
        if (latest != m_desired.cend() && *latest != sent) {
            sent = *latest;
            continue;
        }
        break;
    }
}

qint64 MonitorController::stepSize(qint64 max, bool fine)
{
    const qint64 s = qint64(std::round(double(max) / (fine ? 64.0 : 16.0)));
    return s >= 2 ? s : 1;
}

QCoro::Task<> MonitorController::step(Control control, bool up, bool fine)
{
    auto self = shared_from_this();
    if (!m_values.contains(control)) {
        co_await refresh();
        if (!m_values.contains(control))
            co_return;
    }
    const ControlValue entry = m_values.value(control);
    qint64 step = 1;
    if (control == Control::Volume)
        m_volumeBeforeMute.reset(); // a volume step ends a mute
    else
        step = stepSize(entry.max, fine);
    const qint64 next = std::clamp<qint64>(up ? entry.current + step : entry.current - step, 0, std::max<qint64>(entry.max, 0));
    set(control, double(next), true);
    emit levelShowRequested(control, next, entry.max);
}

QCoro::Task<> MonitorController::toggleMute()
{
    auto self = shared_from_this();
    if (!m_values.contains(Control::Volume)) {
        co_await refresh();
        if (!m_values.contains(Control::Volume))
            co_return;
    }
    const ControlValue entry = m_values.value(Control::Volume);
    qint64 shown = 0;
    if (!m_volumeBeforeMute) {
        m_volumeBeforeMute = entry.current;
        // A mute is no new level: the volume to come back to, on unmute and on the next
        // connection, stays the one before it.
        set(Control::Volume, 0, true, false);
        if (entry.current > 0 && savesLevels())
            updateSettings([&](MonitorSettings& s) { s.volume = entry.current; });
    } else {
        shown = *m_volumeBeforeMute;
        m_volumeBeforeMute.reset();
        set(Control::Volume, double(shown), true);
    }
    emit levelShowRequested(Control::Volume, shown, entry.max);
}

bool MonitorController::canControl(Control control) const
{
    return m_activeKind.has_value() && m_values.contains(control);
}

QCoro::Task<> MonitorController::switchInput(QString id)
{
    auto self = shared_from_this();
    const MonitorBackendPtr b = co_await backend();
    if (!b)
        co_return;
    try {
        co_await b->switchInput(id);
    } catch (const BackendError& e) {
        setStatus(L10n::format(L10n::text(QStringLiteral("Input switch failed: %@")), {e.localizedDescription()}));
        co_return;
    }
    co_await showSwitchedInput(b, id);
}

QCoro::Task<> MonitorController::showSwitchedInput(MonitorBackendPtr b, QString id)
{
    // A DDC monitor takes every write without a word, also one for an input it lacks: the
    // input shown is the one it reports afterwards. One that does not answer keeps the
    // choice shown.
    std::optional<QString> reported;
    if (b->kind() == ControlKind::Ddc) {
        const quint64 generation = m_backendGeneration;
        reported = co_await b->currentInput();
        if (generation != m_backendGeneration)
            co_return;
    }
    setCurrentInput(reported ? *reported : id);
}

void MonitorController::connectionSeen()
{
    m_ddcWorks.reset();
    m_connectPending = true;
    m_readSinceConnect = false;
    ++m_connectEpoch;
}

QCoro::Task<> MonitorController::onConnected()
{
    auto self = shared_from_this();
    const bool seen = std::exchange(m_connectPending, false);
    const bool readSince = std::exchange(m_readSinceConnect, false);
    if (!seen)
        m_ddcWorks.reset();
    // A reading since the connection was seen (the start-up refresh, the panel opening)
    // holds what the monitor has now; one still under way is joined.
    if (!readSince)
        co_await refresh();
    const MonitorBackendPtr b = co_await backend();
    if (!b)
        co_return;
    QStringList events;

    // The first USB-C input is only a guess that fits a laptop on a USB-C cable; on a
    // computer wired over DisplayPort or HDMI it would switch the monitor away from it and
    // leave the screen dark. A stored preference is always followed.
    const auto preferred = preferredInput();
    const bool guessed = preferred && m_settings.preferredInputId != preferred->id;
    const bool mayGuess = m_env->usbCDisplay && m_env->usbCDisplay();
    // The key's saved input and levels are another monitor's while the key is on another
    // port than theirs (a twin standing in for its neighbour): nothing of them is sent.
    const bool ownSettings = savesLevels();
    if (ownSettings && m_settings.autoSwitchInput && preferred && (!guessed || mayGuess) && m_currentInput
        && *m_currentInput != preferred->id) {
        try {
            co_await b->switchInput(preferred->id);
        } catch (const BackendError& e) {
            // The connect actions go on; the next connection tries again.
            qCDebug(lcMonitors) << m_key << "input switch on connect failed:" << e.localizedDescription();
        }
        setCurrentInput(preferred->id);
        events << L10n::format(L10n::text(QStringLiteral("input → %@")), {preferred->name});
    }

    if (ownSettings && m_settings.restoreOnConnect) {
        for (Control c : Controls::all) {
            const auto saved = savedValue(m_settings, c);
            if (!saved || !m_values.contains(c) || m_values.value(c).current == *saved)
                continue;
            try {
                co_await b->set(c, *saved);
            } catch (const BackendError& e) {
                qCDebug(lcMonitors) << m_key << "restoring" << Controls::rawValue(c) << "failed:" << e.localizedDescription();
            }
            ControlValues next = m_values;
            next[c].current = *saved;
            setValues(std::move(next));
            if (c == Control::Volume)
                m_volumeBeforeMute.reset(); // the monitor plays again at its saved volume
            events << L10n::text(Controls::rawValue(c)) + QLatin1Char(' ') + QString::number(*saved);
        }
    }

    if (m_settings.networkHost && m_env->currentHubs) {
        const QStringList hubs = m_env->currentHubs();
        if (!hubs.isEmpty() && hubs.size() <= 4) {
            updateSettings([&](MonitorSettings& s) {
                QStringList merged = s.usbSignature + hubs;
                merged.removeDuplicates();
                merged.sort();
                s.usbSignature = merged;
            });
        }
    }

    if (!events.isEmpty()) {
        const QDateTime now = m_env->now ? m_env->now() : QDateTime::currentDateTime();
        setLastEvent(QLocale::system().toString(now.time(), QLocale::ShortFormat) + QStringLiteral(": ")
                     + events.join(QStringLiteral(", ")));
    }
}

void MonitorController::updateSettings(const std::function<void(MonitorSettings&)>& change)
{
    const MonitorSettings before = m_settings;
    m_store.update(m_key, defaultLG(), change);
    m_settings = m_store.settings(m_key, defaultLG());
    emit settingsChanged();
    if (auto* lg = dynamic_cast<LgSwitchable*>(m_ddcBackend.get()))
        lg->setLgInputMode(m_settings.lgInputMode);
    if (m_settings.networkHost != before.networkHost || m_settings.networkKind != before.networkKind) {
        m_netBackend = m_factory->makeNetwork(m_settings);
        ++m_backendGeneration;
    }
    if (m_settings.control != before.control)
        ++m_backendGeneration;
    if (m_settings.control != before.control || m_settings.networkHost != before.networkHost)
        spawn(refresh(), lcMonitors);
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
    const bool wasPaired = co_await isNetworkPaired();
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
    const auto* pairable = dynamic_cast<const PairableBackend*>(m_netBackend.get());
    if (pairable && !pairable->remembersPairing()) {
        // Without a secret store the credential is never written anywhere: say so.
        setStatus(L10n::text(QStringLiteral(
            "Paired for this session only: no secret store (keyring) answers, so the pairing will not be remembered.")));
    }
}

QCoro::Task<> MonitorController::greet()
{
    if (auto* pairable = dynamic_cast<PairableBackend*>(m_netBackend.get())) {
        const MonitorBackendPtr keep = m_netBackend;
        try {
            co_await pairable->greet(L10n::text(QStringLiteral("Kovantri connected. Thanks for using it!")));
        } catch (const std::exception& e) {
            // A greeting that does not arrive changes nothing.
            qCDebug(lcMonitors) << m_key << "greeting failed:" << e.what();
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
