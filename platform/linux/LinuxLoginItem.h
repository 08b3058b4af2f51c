#pragma once

#include "platform/linux/Internal.h"

#include "platform/LoginItem.h"

#include <QStringList>

namespace kov {

// The XDG autostart entry "kovantri.desktop" in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart, by default ~/.config/autostart). Its Exec line names the
// running program by its absolute path, quoted as the Desktop Entry rules ask.
//
// An entry of the same name in a system folder ($XDG_CONFIG_DIRS/autostart, as a package
// may install one) is overridden by the user's: switching off then writes a user entry
// with Hidden=true instead of removing the file, which would let the system's run again.
class LinuxLoginItem final : public LoginItem {
    Q_OBJECT
public:
    explicit LinuxLoginItem(QObject* parent = nullptr);
    // userDir: the user's autostart folder; systemDirs: the system's, most important first;
    // executable: the program the entry starts.
    LinuxLoginItem(QString userDir, QStringList systemDirs, QString executable, QObject* parent = nullptr);

    bool enabled() const override;
    bool setEnabled(bool on, QString* error = nullptr) override;

    // The entry's file in the user's folder.
    QString userEntryPath() const;
    // The Exec value that starts program (no arguments), quoted and escaped for a
    // desktop entry.
    static QString execValue(const QString& program);

    static QString standardUserDir();
    static QStringList standardSystemDirs();

private:
    QString systemEntryPath() const;

    QString m_userDir;
    QStringList m_systemDirs;
    QString m_executable;
};

} // namespace kov
