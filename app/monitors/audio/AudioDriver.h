#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <memory>
#include <optional>

namespace kov {

class Audio;
class AudioPlugIn;
class Defaults;

// How the router gets the virtual output device "Kovantri Audio". Where the audio server can
// load our plug-in, installing puts the plug-in in place and the server publishes the device
// after its restart. Elsewhere a stand-in stands for it: a null output of that name that this
// process makes while routing runs and removes when it ends; installing marks the stand-in
// as wanted (and makes it at once). A device of the name that the server publishes by
// itself counts as installed and is never removed by us.
class AudioDriver {
public:
    // Which form of the device is in use.
    enum class Kind { None, PlugIn, StandIn, Server };
    enum class InstallResult {
        Done,
        NotLoadedYet,
        // The plug-in's files could not be written.
        Failed,
        // No audio server answers, so there is nothing to make the device on.
        NoServer,
        // The server did not make the stand-in device.
        Refused,
    };

    static const QString deviceName;
    // The user-defaults switch that says the stand-in was installed.
    static const QString installedKey;

    AudioDriver(Audio& audio, Defaults& defaults, AudioPlugIn* plugIn = nullptr);
    ~AudioDriver();

    // Installed: the plug-in or the stand-in was installed, or the server publishes the
    // device itself.
    bool installed() const;
    Kind kind() const;
    // The server that loads the plug-in ("PipeWire"); empty without one.
    QString plugInServer() const;
    // The stand-in may be made when the device is missing.
    bool canMake() const;
    // The device stands because this process made it.
    bool holding() const { return m_module.has_value(); }

    // Installs the plug-in where the server can load it (the device then comes with the
    // server's restart); else marks the stand-in installed and makes it.
    QCoro::Task<InstallResult> install(double sampleRate = 48000);
    // Removes the plug-in, the stand-in this process made and the mark.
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
    AudioPlugIn* m_plugIn;
    std::optional<quint32> m_module;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kov
