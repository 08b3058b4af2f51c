#include "app/monitors/audio/AudioDriver.h"

#include "app/core/Async.h"
#include "platform/Audio.h"
#include "platform/AudioPlugIn.h"
#include "platform/Defaults.h"

namespace kov {

const QString AudioDriver::deviceName = QStringLiteral("Kovantri Audio");
const QString AudioDriver::installedKey = QStringLiteral("audio.standInInstalled");

AudioDriver::AudioDriver(Audio& audio, Defaults& defaults, AudioPlugIn* plugIn)
    : m_audio(audio), m_defaults(defaults), m_plugIn(plugIn)
{
}

AudioDriver::~AudioDriver()
{
    *m_alive = false;
    // The unload runs detached and may finish after this object is gone, so it is handed the Audio
    // reference, which must outlive it.
    release();
}

bool AudioDriver::canMake() const { return m_defaults.boolean(installedKey).value_or(false); }

bool AudioDriver::installed() const
{
    return (m_plugIn && m_plugIn->installed()) || canMake() || m_audio.deviceNamed(deviceName).has_value();
}

AudioDriver::Kind AudioDriver::kind() const
{
    if (m_plugIn && m_plugIn->installed())
        return Kind::PlugIn;
    if (canMake() || m_module)
        return Kind::StandIn;
    return m_audio.deviceNamed(deviceName) ? Kind::Server : Kind::None;
}

QString AudioDriver::plugInServer() const { return m_plugIn ? m_plugIn->serverName() : QString(); }

QCoro::Task<AudioDriver::InstallResult> AudioDriver::install(double sampleRate)
{
    // The plug-in checks by itself whether it can be installed here and answers Unavailable
    // when not; the stand-in then takes its place.
    if (m_plugIn) {
        AudioPlugIn* plugIn = m_plugIn;
        auto alive = m_alive;
        const AudioPlugIn::Result result = co_await plugIn->install();
        if (!*alive)
            co_return InstallResult::Failed;
        if (result == AudioPlugIn::Result::Done || result == AudioPlugIn::Result::RestartFailed) {
            // The server's own device takes over from any stand-in.
            m_defaults.remove(installedKey);
            release();
            co_return result == AudioPlugIn::Result::Done ? InstallResult::Done : InstallResult::NotLoadedYet;
        }
        if (result == AudioPlugIn::Result::Failed)
            co_return InstallResult::Failed;
    }
    if (!m_audio.connected())
        co_return InstallResult::NoServer;
    // Must precede acquire(), which loads nothing while the flag is unset.
    m_defaults.setBool(installedKey, true);
    const bool ok = co_await acquire(sampleRate);
    if (!ok && !m_audio.deviceNamed(deviceName))
        m_defaults.remove(installedKey);
    if (ok)
        co_return InstallResult::Done;
    co_return m_audio.connected() ? InstallResult::Refused : InstallResult::NoServer;
}

QCoro::Task<bool> AudioDriver::remove()
{
    // Cleared before any wait, so an acquire() begun meanwhile loads no new module.
    m_defaults.remove(installedKey);
    bool ok = true;
    auto alive = m_alive;
    if (m_plugIn && m_plugIn->installed()) {
        const AudioPlugIn::Result result = co_await m_plugIn->remove();
        if (!*alive)
            co_return false;
        ok = result == AudioPlugIn::Result::Done || result == AudioPlugIn::Result::RestartFailed;
    }
    if (!m_module)
        co_return ok;
    const quint32 module = *m_module;
    // Forgotten before the wait, so release() cannot unload the same module a second time.
    m_module.reset();
    // The await stands left of &&, so the module is unloaded even when removing the plug-in
    // failed.
    co_return co_await m_audio.unloadModule(module) && ok;
}

QCoro::Task<bool> AudioDriver::acquire(double sampleRate)
{
    // An existing device is used without recording a module, so release() leaves it alone if
    // someone else made it.
    if (m_audio.deviceNamed(deviceName))
        co_return true;
    if (!canMake() || m_module)
        co_return false;
    auto alive = m_alive;
    Audio& audio = m_audio;
    const std::optional<quint32> module = co_await audio.loadNullOutput(deviceName, sampleRate);
    if (!*alive) {
        // Made for an owner that is gone: nobody else would remove it.
        if (module)
            spawn([](Audio& a, quint32 index) -> QCoro::Task<> { co_await a.unloadModule(index); }(audio, *module));
        co_return false;
    }
    if (!module)
        co_return false;
    // Two overlapping calls can both load a module: if the first stored 7 and this one got 9, 7 is
    // unloaded and 9 kept.
    if (m_module && *m_module != *module)
        spawn([](Audio& audio, quint32 index) -> QCoro::Task<> { co_await audio.unloadModule(index); }(m_audio, *m_module));
    m_module = module;
    co_return true;
}

void AudioDriver::release()
{
    if (!m_module)
        return;
    const quint32 module = *m_module;
    m_module.reset();
    spawn([](Audio& audio, quint32 index) -> QCoro::Task<> { co_await audio.unloadModule(index); }(m_audio, module));
}

} // namespace kov
