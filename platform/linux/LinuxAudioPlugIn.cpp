/*
 * Installs an audio server module for the current user by copying it into the user's data folder
 * and writing a PipeWire configuration drop-in that names the copy. Every location and the restart
 * command come from one Paths value, so the same steps run against whatever folders the caller
 * supplies. Installing puts the module in place before the drop-in; removing takes the drop-in
 * away first. Both end by restarting the user's audio services, since PipeWire reads its
 * configuration at start, and report separately when the files changed but the restart failed.
 */
#include "platform/linux/LinuxAudioPlugIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoro/QCoroProcess>

#ifndef KOVANTRI_PIPEWIRE_MODULE_DIR
// The build can define another folder. It has to be the server's own module folder, because the
// drop-in's relative path is computed from it.
#define KOVANTRI_PIPEWIRE_MODULE_DIR "/usr/lib/x86_64-linux-gnu/pipewire-0.3"
#endif

namespace kov {

namespace {

const QString moduleFile = QStringLiteral("libpipewire-module-kovantri.so");
const QString iconFile = QStringLiteral("AppIcon.svg");

// Unset, empty and relative values all give the fallback: XDG_DATA_HOME=data is ignored, /srv/data
// is used.
QString envPath(const char* name, const QString& fallback)
{
    const QString v = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(v) ? v : fallback;
}

} // namespace

LinuxAudioPlugIn::LinuxAudioPlugIn(Paths paths) : m_paths(std::move(paths)) {}

LinuxAudioPlugIn::Paths LinuxAudioPlugIn::standardPaths()
{
    Paths p;
    const QString appDir = QCoreApplication::applicationDirPath();
    // A build keeps the module next to the program; an installation under lib/kovantri.
    for (const QString& candidate : {appDir + QLatin1Char('/') + moduleFile,
                                     QDir::cleanPath(appDir + QStringLiteral("/../lib/kovantri/") + moduleFile)}) {
        if (QFileInfo::exists(candidate)) {
            p.module = candidate;
            break;
        }
    }
    p.serverModuleDir = QStringLiteral(KOVANTRI_PIPEWIRE_MODULE_DIR);
    const QString home = QDir::homePath();
    p.dataHome = envPath("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
    p.configHome = envPath("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
    // There is no fallback here; when it is unset, available() returns false.
    p.runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // try-restart leaves units that are not running stopped.
    p.restart = {QStringLiteral("systemctl"), QStringLiteral("--user"), QStringLiteral("try-restart"),
                 QStringLiteral("pipewire.service"), QStringLiteral("pipewire-pulse.service"),
                 QStringLiteral("wireplumber.service")};
    return p;
}

QString LinuxAudioPlugIn::installedModule() const { return m_paths.dataHome + QStringLiteral("/kovantri/") + moduleFile; }

QString LinuxAudioPlugIn::dropIn() const
{
    return m_paths.configHome + QStringLiteral("/pipewire/pipewire.conf.d/kovantri-audio.conf");
}

// With the folder /usr/lib/x86_64-linux-gnu/pipewire-0.3, a module at /home/u/m.so is written as
// ../../../../home/u/m.
QString LinuxAudioPlugIn::dropInText(const QString& serverModuleDir, const QString& modulePath)
{
    // PipeWire takes a module's name below its own module folder (and adds ".so"), so the
    // path is written relative to that folder. "nofail": a module that is gone or broken
    // never keeps the user's audio server from starting.
    QString name = QDir(serverModuleDir).relativeFilePath(modulePath);
    if (name.endsWith(QLatin1String(".so")))
        name.chop(3);
    // Backslashes are doubled first; the other order would double the ones added before quotes.
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("# Written by Kovantri: loads the Kovantri Audio device. Remove it in Kovantri's settings.\n"
                          "context.modules = [\n"
                          "  { name = \"%1\"\n"
                          "    flags = [ nofail ] }\n"
                          "]\n")
        .arg(name);
}

bool LinuxAudioPlugIn::available() const
{
    if (m_paths.module.isEmpty() || !QFileInfo::exists(m_paths.module))
        return false;
    return !m_paths.runtimeDir.isEmpty() && QFileInfo::exists(m_paths.runtimeDir + QStringLiteral("/pipewire-0"));
}

// Both files must exist, as a drop-in without its module loads nothing.
bool LinuxAudioPlugIn::installed() const { return QFileInfo::exists(dropIn()) && QFileInfo::exists(installedModule()); }

QCoro::Task<AudioPlugIn::Result> LinuxAudioPlugIn::install()
{
    if (!available())
        co_return Result::Unavailable;
    const QString target = installedModule();
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QDir().mkpath(QFileInfo(dropIn()).absolutePath()))
        co_return Result::Failed;
    // Copied under a new name and renamed, so a server that has the old one loaded never
    // sees a half-written file.
    const QString part = target + QStringLiteral(".part");
    // QFile::copy does not overwrite, so a leftover from an interrupted run would make it fail.
    QFile::remove(part);
    if (!QFile::copy(m_paths.module, part)) {
        QFile::remove(part);
        co_return Result::Failed;
    }
    // QFile::rename also refuses an existing target.
    QFile::remove(target);
    if (!QFile::rename(part, target))
        co_return Result::Failed;
    // The icon is optional: a copy that finds none leaves the module without one.
    const QString icon = QFileInfo(m_paths.module).absolutePath() + QLatin1Char('/') + iconFile;
    const QString iconTarget = QFileInfo(target).absolutePath() + QLatin1Char('/') + iconFile;
    QFile::remove(iconTarget);
    QFile::copy(icon, iconTarget);
    // QSaveFile writes to a temporary file and replaces the drop-in on commit, so a failed write
    // keeps the previous one.
    QSaveFile conf(dropIn());
    if (!conf.open(QIODevice::WriteOnly))
        co_return Result::Failed;
    conf.write(dropInText(m_paths.serverModuleDir, target).toUtf8());
    if (!conf.commit())
        co_return Result::Failed;
    co_return co_await restartServer() ? Result::Done : Result::RestartFailed;
}

QCoro::Task<AudioPlugIn::Result> LinuxAudioPlugIn::remove()
{
    // Remembered before deletion: without a drop-in the server's configuration is unchanged, and
    // no restart is needed.
    const bool hadDropIn = QFileInfo::exists(dropIn());
    if (hadDropIn && !QFile::remove(dropIn()))
        co_return Result::Failed;
    const QString dir = QFileInfo(installedModule()).absolutePath();
    QFile::remove(installedModule());
    QFile::remove(dir + QLatin1Char('/') + iconFile);
    if (!hadDropIn)
        co_return Result::Done;
    co_return co_await restartServer() ? Result::Done : Result::RestartFailed;
}

QCoro::Task<bool> LinuxAudioPlugIn::restartServer()
{
    // An empty command counts as a failed restart, and first() below needs at least one element.
    if (m_paths.restart.isEmpty())
        co_return false;
    QProcess process;
    process.setProgram(m_paths.restart.first());
    process.setArguments(m_paths.restart.mid(1));
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // False when the program cannot be started, for example where systemctl is absent.
    if (!co_await qCoro(process).start())
        co_return false;
    co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
    co_return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace kov
