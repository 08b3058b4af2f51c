/*
 * Makes and removes a null output on the simulated server, keeping the number loadNullOutput
 * returns so that remove can hand it to unloadModule.
 */
#include "platform/sim/SimAudioPlugIn.h"

#include "platform/Audio.h"

namespace kov {

QCoro::Task<AudioPlugIn::Result> SimAudioPlugIn::install()
{
    if (!m_available)
        co_return Result::Unavailable;
    m_installed = true;
    if (!m_device)
        m_device = co_await m_audio.loadNullOutput(QStringLiteral("Kovantri Audio"), 48000);
    co_return Result::Done;
}

QCoro::Task<AudioPlugIn::Result> SimAudioPlugIn::remove()
{
    m_installed = false;
    if (m_device) {
        const quint32 device = *m_device;
        // Cleared before the wait, so a second remove starting meanwhile does not unload it again.
        m_device.reset();
        co_await m_audio.unloadModule(device);
    }
    co_return Result::Done;
}

} // namespace kov
