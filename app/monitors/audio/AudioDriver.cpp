#include "app/monitors/audio/AudioDriver.h"

#include "app/core/Async.h"
#include "platform/Audio.h"
#include "platform/Defaults.h"

namespace kov {

const QString AudioDriver::deviceName = QStringLiteral("Kovantri Audio");
const QString AudioDriver::installedKey = QStringLiteral("audio.standInInstalled");

AudioDriver::AudioDriver(Audio& audio, Defaults& defaults) : m_audio(audio), m_defaults(defaults) {}

AudioDriver::~AudioDriver()
{
    *m_alive = false;
    release();
}

bool AudioDriver::canMake() const { return m_defaults.boolean(installedKey).value_or(false); }

bool AudioDriver::installed() const { return canMake() || m_audio.deviceNamed(deviceName).has_value(); }

QCoro::Task<bool> AudioDriver::install(double sampleRate)
{
    m_defaults.setBool(installedKey, true);
    const bool ok = co_await acquire(sampleRate);
    if (!ok && !m_audio.deviceNamed(deviceName))
        m_defaults.remove(installedKey);
    co_return ok;
}

QCoro::Task<bool> AudioDriver::remove()
{
    m_defaults.remove(installedKey);
    if (!m_module)
        co_return true;
    const quint32 module = *m_module;
    m_module.reset();
    co_return co_await m_audio.unloadModule(module);
}

QCoro::Task<bool> AudioDriver::acquire(double sampleRate)
{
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
