/*
 * Keeps a simulated sound output and a panel brightness as optional states, filled from scenario
 * JSON or left empty when there is no such device. The value setters leave an absent device alone,
 * and each change to the sound output is stored before changed() is emitted.
 */
#include "platform/sim/SimLevels.h"

#include <algorithm>

namespace kov {

SoundTransport SimSoundOutput::transport(const QString& name)
{
    if (name == QLatin1String("hdmi"))
        return SoundTransport::Hdmi;
    if (name == QLatin1String("displayPort"))
        return SoundTransport::DisplayPort;
    if (name == QLatin1String("usb"))
        return SoundTransport::Usb;
    if (name == QLatin1String("bluetooth"))
        return SoundTransport::Bluetooth;
    if (name == QLatin1String("builtIn"))
        return SoundTransport::BuiltIn;
    if (name == QLatin1String("virtual"))
        return SoundTransport::Virtual;
    return SoundTransport::Unknown;
}

SimSoundOutput::SimSoundOutput(const QJsonObject& output, QObject* parent)
    : SoundOutput(parent)
{
    const QString name = output.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return;
    SoundOutputState s;
    s.name = name;
    s.transport = transport(output.value(QStringLiteral("transport")).toString());
    // A missing or non-numeric volume becomes 0.5, and one outside the range is limited: 1.4
    // starts as 1.
    s.volume = std::clamp(output.value(QStringLiteral("volume")).toDouble(0.5), 0.0, 1.0);
    s.muted = output.value(QStringLiteral("muted")).toBool();
    m_state = s;
}

void SimSoundOutput::setVolume(double volume)
{
    if (!m_state)
        return;
    m_state->volume = std::max(0.0, volume);
    emit changed();
}

void SimSoundOutput::setMuted(bool muted)
{
    if (!m_state)
        return;
    m_state->muted = muted;
    emit changed();
}

void SimSoundOutput::setCurrent(std::optional<SoundOutputState> state)
{
    // Replaces the whole state, so unlike the two setters above this can bring an output into
    // being or take it away.
    m_state = std::move(state);
    emit changed();
}

SimPanelBrightness::SimPanelBrightness(const QJsonObject& panel, QObject* parent)
    : PanelBrightness(parent)
{
    const qint64 max = panel.value(QStringLiteral("max")).toInteger();
    // Checked before the clamp below, which needs an upper bound that is not under 0.
    if (max < 1)
        return;
    m_level = Level{std::clamp<qint64>(panel.value(QStringLiteral("brightness")).toInteger(), 0, max), max};
}

bool SimPanelBrightness::set(qint64 value)
{
    if (!m_level)
        return false;
    // With a max of 100, 120 is stored as 100 and still counts as success.
    m_level->value = std::clamp<qint64>(value, 0, m_level->max);
    return true;
}

} // namespace kov
