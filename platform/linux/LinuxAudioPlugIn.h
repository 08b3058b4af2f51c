#pragma once

#ifndef KOV_PLATFORM_LINUX_INTERNAL
#error "platform/linux is reached only through platform/Platform.cpp"
#endif

#include "platform/AudioPlugIn.h"

#include <QStringList>

namespace kov {

// The PipeWire module that hosts the plug-in: installed by copying it into the user's data
// folder and writing a configuration drop-in that loads it, both under the user's home, and
// restarting the user's PipeWire service. Nothing runs as root and no shell is involved: the
// restart is one program with a fixed argument list.
class LinuxAudioPlugIn final : public AudioPlugIn {
public:
    struct Paths {
        // The module as the program carries it (next to it in a build, lib/kovantri installed).
        QString module;
        // Where PipeWire looks for modules; the drop-in names ours relative to it, as the
        // server accepts module names only below that folder.
        QString serverModuleDir;
        // The user's data and configuration folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME).
        QString dataHome;
        QString configHome;
        // The folder where PipeWire's socket lives ($XDG_RUNTIME_DIR): PipeWire runs when its
        // socket is there.
        QString runtimeDir;
        // The program and arguments that restart the user's audio server.
        QStringList restart;
    };

    explicit LinuxAudioPlugIn(Paths paths);
    // The paths of this user and of this program.
    static Paths standardPaths();

    bool available() const override;
    bool installed() const override;
    QString serverName() const override { return QStringLiteral("PipeWire"); }
    QCoro::Task<Result> install() override;
    QCoro::Task<Result> remove() override;

    QString installedModule() const;
    QString dropIn() const;
    // The drop-in's text for a module at `modulePath`.
    static QString dropInText(const QString& serverModuleDir, const QString& modulePath);

private:
    QCoro::Task<bool> restartServer();

    Paths m_paths;
};

} // namespace kov
