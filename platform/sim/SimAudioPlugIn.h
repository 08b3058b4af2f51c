#pragma once

#ifndef KOV_PLATFORM_SIM_INTERNAL
#error "platform/sim is reached only through platform/Platform.cpp"
#endif

#include "platform/AudioPlugIn.h"

#include <optional>

namespace kov {

class Audio;

// The simulated desktop's plug-in: installing it makes the device "Kovantri Audio" on the
// simulated audio server (as the real server does after its restart), removing it takes the
// device away.
class SimAudioPlugIn final : public AudioPlugIn {
public:
    explicit SimAudioPlugIn(Audio& audio) : m_audio(audio) {}

    bool available() const override { return m_available; }
    bool installed() const override { return m_installed; }
    QString serverName() const override { return QStringLiteral("PipeWire"); }
    QCoro::Task<Result> install() override;
    QCoro::Task<Result> remove() override;

    // A desktop whose audio server cannot load it.
    void setAvailable(bool available) { m_available = available; }

private:
    Audio& m_audio;
    bool m_available = true;
    bool m_installed = false;
    std::optional<quint32> m_device;
};

} // namespace kov
