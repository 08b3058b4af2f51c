/*
 * Turns starting at login on and off by writing or removing one desktop entry in the user's
 * autostart folder. The state is not cached: enabled() reads the files again on each call, so a
 * change made by another program shows at the next one. Both directions depend on the system
 * folders too. Reading falls back to them when the user has no entry, and switching off uses them
 * to choose between removing the user's file and writing one that hides the system's.
 */
#include "platform/linux/LinuxLoginItem.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kov {

namespace {

const QString kEntryName = QStringLiteral("kovantri.desktop");

// The keys of the main group that decide whether the desktop starts an entry: Hidden=true
// (the entry counts as deleted) and GNOME's X-GNOME-Autostart-enabled=false.
bool entryStarts(const QString& path)
{
    // An entry that cannot be opened counts as one that does not start.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inMain = false;
    // An entry with neither key starts. Once a key has cleared this, no later line sets it again.
    bool starts = true;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Keys of other groups, such as a desktop action's, must not count, so each group
            // header switches this on or off.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Spaces around the equals sign are dropped, so "Hidden = true" reads the same as
        // "Hidden=true". The values are compared with case.
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            starts = false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            starts = false;
    }
    return starts;
}

} // namespace

LinuxLoginItem::LinuxLoginItem(QObject* parent)
    : LinuxLoginItem(standardUserDir(), standardSystemDirs(), QCoreApplication::applicationFilePath(), parent)
{
}

LinuxLoginItem::LinuxLoginItem(QString userDir, QStringList systemDirs, QString executable, QObject* parent)
    : LoginItem(parent), m_userDir(std::move(userDir)), m_systemDirs(std::move(systemDirs)),
      m_executable(std::move(executable))
{
}

QString LinuxLoginItem::standardUserDir()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base directory rules ignore a relative path.
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QStringList LinuxLoginItem::standardSystemDirs()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList out;
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative folders are skipped here too: "/etc/xdg:conf" gives just "/etc/xdg/autostart".
        // The order is kept, since the first folder is the most important.
        if (!QDir::isRelativePath(d))
            out << d + QStringLiteral("/autostart");
    }
    return out;
}

QString LinuxLoginItem::userEntryPath() const { return m_userDir + QLatin1Char('/') + kEntryName; }

QString LinuxLoginItem::systemEntryPath() const
{
    // The first folder that has the entry decides, even if that entry is hidden; later folders are
    // not looked at.
    for (const QString& d : m_systemDirs) {
        const QString path = d + QLatin1Char('/') + kEntryName;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

// Works in three passes whose order matters: quoting, then the percent signs, then the escapes of
// the string value. For /opt/a$b the quoting gives "/opt/a\$b" with its quotes, and the last pass
// doubles the backslash, so the file holds "/opt/a\\$b".
QString LinuxLoginItem::execValue(const QString& program)
{
    // The argument is always quoted, which the rules allow for any argument; inside the
    // quotes ", `, $ and \ take a backslash.
    QString arg;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            arg += QLatin1Char('\\');
        arg += c;
    }
    // The outer quotes are added after the loop, which would otherwise escape them as well.
    arg = QLatin1Char('"') + arg + QLatin1Char('"');
    // A literal % would start a field code.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // Exec is a string value, whose own escapes apply on top of the quoting.
    QString value;
    for (const QChar c : arg) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

bool LinuxLoginItem::enabled() const
{
    // The user's entry overrides a system one of the same name.
    if (QFileInfo::exists(userEntryPath()))
        return entryStarts(userEntryPath());
    const QString system = systemEntryPath();
    return !system.isEmpty() && entryStarts(system);
}

bool LinuxLoginItem::setEnabled(bool on, QString* error)
{
    auto fail = [&](const QString& why) {
        qCDebug(lcPlatformSettings) << "autostart entry:" << why;
        if (error)
            *error = why;
        return false;
    };

    const QString path = userEntryPath();
    const bool systemEntry = !systemEntryPath().isEmpty();
    // With no system entry to hide, off means that the user's file is gone. A file that was never
    // there is already a success.
    if (!on && !systemEntry) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            return fail(QStringLiteral("cannot remove %1").arg(path));
        return true;
    }
    // Checked before anything is written, so an entry that is already there stays as it was.
    if (on && m_executable.isEmpty())
        return fail(QStringLiteral("the program's path is unknown"));

    if (!QDir().mkpath(m_userDir))
        return fail(QStringLiteral("cannot make the folder %1").arg(m_userDir));
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Kovantri\n"
                      "Comment=Brightness, volume and input of external monitors from the tray\n"
                      "Icon=kovantri\n"
                      "Terminal=false\n";
    // The text is built afresh, so switching on also drops a Hidden=true left by an earlier
    // switching off.
    if (on) {
        text += "Exec=" + execValue(m_executable).toUtf8() + "\n";
        text += "X-GNOME-Autostart-enabled=true\n";
    } else {
        // Hides the system's entry of the same name for this user.
        text += "Exec=kovantri\n"
                "Hidden=true\n";
    }
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure at any
    // of the three steps leaves the previous entry whole.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    return true;
}

} // namespace kov
