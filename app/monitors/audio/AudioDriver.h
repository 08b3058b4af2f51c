#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <optional>

namespace kov {

class Audio;
class Defaults;

// How the router gets the virtual output device "Kovantri Audio". Until the audio server
// publishes a device of our own, a stand-in stands for it: a null output of that name that
// this process makes while routing runs and removes when it ends. Installing marks the
// stand-in as wanted (and makes it at once); a device of the name that the server publishes
// by itself counts as installed and is never removed by us.
class AudioDriver {
public:
    static const QString deviceName;
    // The user-defaults switch that says the stand-in was installed.
    static const QString installedKey;

    AudioDriver(Audio& audio, Defaults& defaults);
    ~AudioDriver();

    // Installed: the stand-in was installed, or the server publishes the device itself.
    bool installed() const;
    // The stand-in may be made when the device is missing.
    bool canMake() const;
    // The device stands because this process made it.
    bool holding() const { return m_module.has_value(); }

    // Marks the stand-in installed and makes it; false when the server refused it.
    QCoro::Task<bool> install(double sampleRate = 48000);
    // Removes the stand-in this process made and the mark.
    QCoro::Task<bool> remove();
    // Makes the stand-in when the device is missing and it may be made; true when the device
    // stands afterwards.
    QCoro::Task<bool> acquire(double sampleRate);
    // Removes what this process made (without waiting for the server).
    void release();
    // The server went away, and with it everything made on it.
    void forget() { m_module.reset(); }

private:
    Audio& m_audio;
    Defaults& m_defaults;
    std::optional<quint32> m_module;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kov
