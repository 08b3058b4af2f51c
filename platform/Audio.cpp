/*
 * Searches the device list anew on each call, so an id or name no longer listed gives none; where
 * two devices share a name, the first listed wins.
 */
#include "platform/Audio.h"

namespace kov {

std::optional<AudioDevice> Audio::device(quint32 id) const
{
    for (const auto& d : devices()) {
        if (d.id == id)
            return d;
    }
    return std::nullopt;
}

std::optional<AudioDevice> Audio::deviceNamed(const QString& name) const
{
    for (const auto& d : devices()) {
        if (d.name == name)
            return d;
    }
    return std::nullopt;
}

std::optional<AudioDevice> Audio::defaultOutputDevice() const
{
    const auto id = defaultOutput();
    return id ? device(*id) : std::nullopt;
}

} // namespace kov
