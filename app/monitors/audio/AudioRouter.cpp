#include "app/monitors/audio/AudioRouter.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "platform/Audio.h"
#include "platform/Defaults.h"
#include "platform/Displays.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

const QString systemVolumeKey = QStringLiteral("beta.systemVolume");

// `text` contains `part`, ignoring case the way the user's language does; an empty text is
// contained in nothing.
bool containsIgnoringCase(const QString& text, const QString& part)
{
    if (part.isEmpty() || text.isEmpty())
        return false;
    const QLocale locale = QLocale::system();
    return locale.toLower(text).contains(locale.toLower(part));
}

// Said when the device is installed but the audio server has not published it.
QString notLoadedText()
{
    return L10n::text(QStringLiteral("The Kovantri Audio device is not loaded yet. Log out and back in, or reinstall the driver."));
}

} // namespace

AudioRouter::AudioRouter(Audio& audio, DisplayManager& manager, Defaults& defaults, Clock& clock, AudioPlugIn* plugIn,
                         QString rememberedOutput, QObject* parent)
    : QObject(parent)
    , m_audio(audio)
    , m_manager(manager)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_driver(audio, defaults, plugIn)
    , m_previousDefault(std::move(rememberedOutput))
{
    // Whatever sets a monitor's volume (a slider, a key, a preset, this router) lets the
    // system's volume control follow.
    connect(&m_manager, &DisplayManager::volumeSet, this, [this] { syncSliderFromMonitor(); });
    connect(&m_manager, &DisplayManager::controllersChanged, this, [this] { followMonitorValues(); });
    m_seenDevices = deviceSignature();
}

AudioRouter::~AudioRouter()
{
    *m_alive = false;
    quitting();
}

bool AudioRouter::enabled() const { return m_defaults.boolean(systemVolumeKey).value_or(false); }

void AudioRouter::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
}

void AudioRouter::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void AudioRouter::installSystemListeners()
{
    if (m_listenersInstalled)
        return;
    m_listenersInstalled = true;
    connect(&m_audio, &Audio::devicesChanged, this, &AudioRouter::devicesChanged);
    connect(&m_audio, &Audio::connectedChanged, this, &AudioRouter::connectionChanged);
    connect(&m_audio, &Audio::defaultOutputChanged, this, &AudioRouter::forgetOnceConfirmed);
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AudioRouter::quitting);
}

void AudioRouter::start()
{
    if (!enabled()) {
        handBack();
        return;
    }
    if (m_startRunning) {
        // The running start reads the devices again when it is done.
        m_startAgain = true;
        return;
    }
    m_startRunning = true;
    ++m_running;
    spawn(startTask());
}

void AudioRouter::finishTask()
{
    --m_running;
    if (m_running == 0)
        emit settled();
}

QCoro::Task<> AudioRouter::startTask()
{
    auto alive = m_alive;
    for (;;) {
        m_startAgain = false;
        const quint64 generation = ++m_generation;
        if (!enabled())
            break;
        if (!m_driver.installed()) {
            setStatus(L10n::text(QStringLiteral("Install the audio driver first.")));
            break;
        }
        const QString notLoaded = notLoadedText();
        std::optional<AudioDevice> virtualDevice = m_audio.deviceNamed(AudioDriver::deviceName);
        if (!virtualDevice && !m_driver.canMake()) {
            setStatus(notLoaded);
            break;
        }

        const QList<AudioDevice> devices = m_audio.devices();
        const std::optional<quint32> currentDefault = m_audio.defaultOutput();
        QList<AudioDevice> candidates;
        for (const auto& d : devices) {
            if (d.name == AudioDriver::deviceName || !d.isDisplayAudio())
                continue;
            if (monitorController(d.id))
                candidates.append(d);
        }
        if (candidates.isEmpty()) {
            stopPassthrough();
            setActive(false);
            m_driver.release();
            setStatus(L10n::text(QStringLiteral("No monitor speakers found.")));
            break;
        }
        AudioDevice chosen = candidates.first();
        for (const auto& c : candidates) {
            if (currentDefault && c.id == *currentDefault)
                chosen = c;
        }
        if (m_active && m_monitorDevice == chosen.id)
            break;

        if (!virtualDevice) {
            // The stand-in is made at the monitor's rate, so nothing has to resample.
            const bool made = co_await m_driver.acquire(chosen.sampleRate > 0 ? chosen.sampleRate : 48000.0);
            if (!*alive)
                co_return;
            if (generation != m_generation) {
                // Stopped (or restarted) while the device was being made.
                if (!m_active)
                    m_driver.release();
                if (m_startAgain)
                    continue;
                break;
            }
            virtualDevice = m_audio.deviceNamed(AudioDriver::deviceName);
            if (!made || !virtualDevice) {
                setStatus(notLoaded);
                break;
            }
        }
        m_virtualDevice = virtualDevice->id;

        stopPassthrough();
        m_monitorDevice = chosen.id;
        try {
            auto passthrough = std::make_unique<Passthrough>(m_audio, m_virtualDevice, m_monitorDevice);
            if (const int status = passthrough->inputUnit()->start())
                throw PassthroughError(status);
            if (const int status = passthrough->outputUnit()->start())
                throw PassthroughError(status);
            m_passthrough = std::move(passthrough);
        } catch (const PassthroughError& e) {
            setStatus(L10n::format(L10n::text(QStringLiteral("Audio forwarding failed: %@")), {e.text()}));
            setActive(false);
            m_driver.release();
            break;
        }

        // On the disk before the default is taken over: whatever ends this process, the next
        // run knows what to give back. An output still remembered (the server went away while
        // routing, or a killed run left it) is the one the user chose: it stays.
        if (currentDefault && *currentDefault != m_virtualDevice && m_previousDefault.isEmpty()) {
            if (const auto old = m_audio.device(*currentDefault))
                m_previousDefault.remember(old->key);
        }
        m_audio.setDefaultOutput(m_virtualDevice);
        m_forgetWhenConfirmed = false;
        m_deviceFollows = false;
        m_seenMonitorVolume.reset();
        m_lastSentVolume.reset();
        setActive(true);
        setStatus(QString());
        installVolumeListener();
        followMonitorValues();
        applyMute();
        if (!m_playingListener) {
            m_playingListener = true;
            connect(&m_audio, &Audio::playingChanged, this, [this](quint32 device) {
                if (device == m_virtualDevice)
                    followPlaying();
            });
        }
        followPlaying();
        break;
    }
    m_seenDevices = deviceSignature();
    m_startRunning = false;
    const bool again = m_startAgain && enabled();
    m_startAgain = false;
    if (!again)
        handBack();
    finishTask();
    if (again) {
        m_seenDevices.clear();
        devicesChanged();
    }
}

void AudioRouter::stopPassthrough()
{
    // Destroying the forwarding stops both streams before it releases them.
    m_restLater.reset();
    m_passthrough.reset();
}

void AudioRouter::followPlaying()
{
    if (!m_passthrough) {
        m_restLater.reset();
        return;
    }
    // A server that does not say whether anything plays keeps the forwarding running.
    const std::optional<bool> playing = m_audio.playing(m_virtualDevice);
    if (!playing || *playing) {
        m_restLater.reset();
        if (m_passthrough->resting()) {
            if (const int status = m_passthrough->resume()) {
                stopPassthrough();
                setStatus(L10n::format(L10n::text(QStringLiteral("Audio forwarding failed: %@")),
                                       {PassthroughError(status).text()}));
            }
        }
        return;
    }
    if (!m_passthrough->resting() && !m_restLater)
        m_restLater = m_clock.singleShot(restAfterMs, [this] { rest(); });
}

void AudioRouter::rest()
{
    m_restLater.reset();
    if (!m_passthrough || m_audio.playing(m_virtualDevice).value_or(true))
        return;
    if (const int status = m_passthrough->rest()) {
        stopPassthrough();
        setStatus(L10n::format(L10n::text(QStringLiteral("Audio forwarding failed: %@")), {PassthroughError(status).text()}));
    }
}

void AudioRouter::stop(bool restore)
{
    ++m_generation;
    stopPassthrough();
    if (restore) {
        const std::optional<AudioDevice> current = m_audio.defaultOutputDevice();
        if (current && isVirtual(*current)) {
            const QList<AudioDevice> devices = m_audio.devices();
            std::optional<AudioDevice> back;
            for (const auto& d : devices) {
                if (!back && !m_previousDefault.isEmpty() && d.key == m_previousDefault.key() && !isVirtual(d))
                    back = d;
            }
            if (!back && m_monitorDevice != 0)
                back = m_audio.device(m_monitorDevice);
            if (!back)
                back = returnOutput(devices);
            if (back)
                m_audio.setDefaultOutput(back->id);
        }
        // An output the user picked while routing ran stays, and nothing is left to give back,
        // once the server says so. At quit the server may not take the change before the
        // process ends: the memory stays for the next run, which forgets it once it finds the
        // default given back.
        if (current) {
            m_forgetWhenConfirmed = true;
            forgetOnceConfirmed();
        }
    }
    m_driver.release();
    setActive(false);
    QObject::disconnect(m_monitorValues);
}

void AudioRouter::forgetOnceConfirmed()
{
    if (!m_forgetWhenConfirmed || m_active || m_startRunning)
        return;
    const std::optional<quint32> confirmed = m_audio.confirmedDefaultOutput();
    const std::optional<AudioDevice> device = confirmed ? m_audio.device(*confirmed) : std::nullopt;
    if (!device || isVirtual(*device))
        return;
    m_forgetWhenConfirmed = false;
    m_previousDefault.forget();
}

bool AudioRouter::isVirtual(const AudioDevice& device) const
{
    return device.name == AudioDriver::deviceName || (m_virtualDevice != 0 && device.id == m_virtualDevice);
}

std::optional<AudioDevice> AudioRouter::returnOutput(const QList<AudioDevice>& devices) const
{
    if (!m_previousDefault.isEmpty()) {
        for (const auto& d : devices) {
            if (d.key == m_previousDefault.key() && !isVirtual(d))
                return d;
        }
    }
    for (const auto& d : devices) {
        if (!isVirtual(d) && d.transport == AudioTransport::BuiltIn)
            return d;
    }
    for (const auto& d : devices) {
        if (!isVirtual(d))
            return d;
    }
    return std::nullopt;
}

void AudioRouter::handBack()
{
    if (m_active || m_startRunning || !m_audio.connected())
        return;
    const std::optional<AudioDevice> current = m_audio.defaultOutputDevice();
    if (!current)
        return;
    if (isVirtual(*current)) {
        const std::optional<AudioDevice> back = returnOutput(m_audio.devices());
        if (!back)
            return; // kept until an output comes to give it to
        m_audio.setDefaultOutput(back->id);
    }
    m_previousDefault.forget();
}

void AudioRouter::applyMute()
{
    if (m_passthrough)
        m_passthrough->setMuted(m_audio.muted(m_virtualDevice).value_or(false));
}

void AudioRouter::quitting()
{
    // Once, on whichever comes first of the application's quit and the destructor: a second
    // run would read back the default this one asked for as if the server had taken it.
    if (m_quitDone)
        return;
    m_quitDone = true;
    const bool hadWork = m_active || m_driver.holding() || m_passthrough;
    m_quitting = true;
    stop(true);
    m_quitting = false;
    // Bounded, so a server that hangs cannot hold the quit up: what does not reach it is given
    // back by the next run from the remembered output.
    if (hadWork)
        m_audio.finishPending(quitWaitMs);
}

void AudioRouter::connectionChanged()
{
    if (m_audio.connected())
        return;
    // The server went away with our streams and the device we made; the default output we
    // replaced is remembered, so it comes back when the routing ends later.
    ++m_generation;
    stopPassthrough();
    m_driver.forget();
    setActive(false);
}

QString AudioRouter::deviceSignature() const
{
    QStringList parts;
    for (const auto& d : m_audio.devices()) {
        if (d.name == AudioDriver::deviceName && (m_driver.holding() || m_driver.canMake()))
            continue;
        parts << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(d.id)
                     .arg(d.key, d.name, d.monitorName)
                     .arg(int(d.transport));
    }
    return parts.join(QLatin1Char('\n'));
}

void AudioRouter::devicesChanged()
{
    if (!m_audio.connected()) {
        connectionChanged();
        return;
    }
    if (!enabled()) {
        handBack();
        return;
    }
    // A device this process made or removed is no news: a failing start must not retry
    // itself forever.
    const QString seen = deviceSignature();
    if (seen == m_seenDevices)
        return;
    m_seenDevices = seen;
    if (m_startRunning) {
        m_startAgain = true;
        return;
    }
    const QList<AudioDevice> devices = m_audio.devices();
    const auto present = [&](quint32 id) {
        return std::any_of(devices.begin(), devices.end(), [id](const AudioDevice& d) { return d.id == id; });
    };
    if (m_active && !present(m_monitorDevice)) {
        // The monitor went away: its sound must not go nowhere.
        stopPassthrough();
        setActive(false);
        if (m_audio.defaultOutput() == m_virtualDevice && !devices.isEmpty()) {
            if (const std::optional<AudioDevice> fallback = returnOutput(devices)) {
                m_audio.setDefaultOutput(fallback->id);
                m_previousDefault.forget();
            }
        } else {
            m_previousDefault.forget();
        }
        m_driver.release();
        m_seenDevices = deviceSignature();
        return;
    }
    if (m_active)
        return;
    start();
}

void AudioRouter::installVolumeListener()
{
    if (m_virtualDevice == 0 || m_volumeListenerDevice == m_virtualDevice)
        return;
    if (m_volumeListenerDevice == 0)
        connect(&m_audio, &Audio::volumeChanged, this, &AudioRouter::virtualVolumeChanged);
    m_volumeListenerDevice = m_virtualDevice;
}

void AudioRouter::virtualVolumeChanged(quint32 device)
{
    if (device != m_virtualDevice || !m_active)
        return;
    applyMute();
    if (m_applyingFromMonitor)
        return;
    const MonitorControllerPtr controller = monitorController(m_monitorDevice);
    if (!controller)
        return;
    const std::optional<double> scalar = m_audio.volume(m_virtualDevice);
    if (!scalar)
        return;
    const auto entry = controller->values().constFind(Control::Volume);
    const qint64 max = entry != controller->values().cend() ? entry->max : 100;
    const bool muted = m_audio.muted(m_virtualDevice).value_or(false);
    // A server may let its volume go past full; the monitor's own maximum is the limit.
    const qint64 level = std::clamp<qint64>(qint64(std::round(double(max) * *scalar)), 0, std::max<qint64>(max, 0));
    if (!m_deviceFollows) {
        // The device's volume is not the monitor's yet (not known, or the change that brings
        // it there has not reached the server): nothing goes to the monitor, so it cannot jump.
        if (entry != controller->values().cend() && level == entry->current) {
            m_deviceFollows = true;
            m_lastSentVolume = level;
        }
        return;
    }
    const qint64 v = muted ? 0 : level;
    if (!m_lastSentVolume || *m_lastSentVolume != v) {
        m_lastSentVolume = v;
        // The silence of a mute is not the level the monitor comes back to when it reconnects.
        controller->set(Control::Volume, double(v), true, !muted);
    }
}

void AudioRouter::syncSliderFromMonitor()
{
    if (!m_active)
        return;
    const MonitorControllerPtr controller = monitorController(m_monitorDevice);
    if (!controller)
        return;
    const auto entry = controller->values().constFind(Control::Volume);
    if (entry == controller->values().cend())
        return;
    const qint64 current = entry->current;
    const qint64 max = entry->max;
    m_seenMonitorVolume = current;
    // Silence that only mirrors the device's mute is not a level: the device keeps the one
    // it had, so unmuting brings it back.
    if (current == 0 && m_audio.muted(m_virtualDevice).value_or(false)) {
        m_lastSentVolume = current;
        m_deviceFollows = true;
        return;
    }
    // A device volume that already stands for this level stays where the user put it.
    const std::optional<double> now = m_audio.volume(m_virtualDevice);
    if (now && std::clamp<qint64>(qint64(std::round(double(max) * *now)), 0, std::max<qint64>(max, 0)) == current) {
        m_lastSentVolume = current;
        m_deviceFollows = true;
        return;
    }
    // Until the server reports the device at this level, what it reports is older.
    m_deviceFollows = false;
    m_applyingFromMonitor = true;
    m_audio.setVolume(m_virtualDevice, double(float(double(current) / double(std::max<qint64>(max, 1)))));
    m_lastSentVolume = current;
    m_applyingFromMonitor = false;
}

void AudioRouter::followMonitorValues()
{
    QObject::disconnect(m_monitorValues);
    if (!m_active)
        return;
    const MonitorControllerPtr controller = monitorController(m_monitorDevice);
    if (!controller)
        return;
    m_monitorValues = connect(controller.get(), &MonitorController::valuesChanged, this, [this, c = controller.get()] {
        const auto entry = c->values().constFind(Control::Volume);
        if (entry != c->values().cend() && entry->current != m_seenMonitorVolume)
            syncSliderFromMonitor();
    });
    syncSliderFromMonitor();
}

void AudioRouter::installDriver()
{
    ++m_running;
    spawn(installTask());
}

QCoro::Task<> AudioRouter::installTask()
{
    auto alive = m_alive;
    const AudioDriver::InstallResult result = co_await m_driver.install();
    if (!*alive)
        co_return;
    const bool ok = result == AudioDriver::InstallResult::Done || result == AudioDriver::InstallResult::NotLoadedYet;
    m_seenDevices = deviceSignature();
    switch (result) {
    case AudioDriver::InstallResult::Done: setStatus(QString()); break;
    case AudioDriver::InstallResult::NotLoadedYet: setStatus(notLoadedText()); break;
    case AudioDriver::InstallResult::Failed:
        setStatus(L10n::text(QStringLiteral("The audio driver's files could not be written.")));
        break;
    case AudioDriver::InstallResult::NoServer: setStatus(L10n::text(QStringLiteral("No sound server is running."))); break;
    case AudioDriver::InstallResult::Refused:
        setStatus(L10n::text(QStringLiteral("The sound server did not make the Kovantri Audio device.")));
        break;
    }
    emit changed();
    if (ok)
        m_delayedStart = m_clock.singleShot(3000, [this] { start(); });
    finishTask();
}

void AudioRouter::uninstallDriver()
{
    ++m_running;
    spawn(uninstallTask());
}

QCoro::Task<> AudioRouter::uninstallTask()
{
    auto alive = m_alive;
    m_delayedStart.reset();
    const std::optional<quint32> before = m_audio.defaultOutput();
    stop(true);
    if (m_driver.kind() == AudioDriver::Kind::PlugIn && m_audio.defaultOutput() != before) {
        // The server restarts without the device: the user's default must have reached it, and
        // the session manager must have stored it, or the restarted server comes back with a
        // default that names a device that is gone.
        m_audio.finishPending(quitWaitMs);
        co_await m_clock.sleep(storeDefaultMs);
        if (!*alive)
            co_return;
    }
    co_await m_driver.remove();
    if (!*alive)
        co_return;
    m_seenDevices = deviceSignature();
    emit changed();
    finishTask();
}

MonitorControllerPtr AudioRouter::monitorController(quint32 device) const
{
    const std::optional<AudioDevice> d = m_audio.device(device);
    QStringList names;
    if (d) {
        if (!d->monitorName.isEmpty())
            names << d->monitorName;
        names << d->name;
    }
    const QList<MonitorControllerPtr>& controllers = m_manager.controllers();
    const Displays* displays = m_manager.platform().displays;
    for (const auto& c : controllers) {
        const QString& monitorName = c->monitor().name;
        for (const auto& n : names) {
            if (containsIgnoringCase(n, monitorName) || containsIgnoringCase(monitorName, n))
                return c;
        }
        if (d && displays) {
            const QString connector = displays->connectorOf(c->monitor().displayID);
            if (!connector.isEmpty() && d->labels.contains(connector, Qt::CaseInsensitive))
                return c;
        }
    }
    return controllers.size() == 1 ? controllers.first() : nullptr;
}

} // namespace kov
