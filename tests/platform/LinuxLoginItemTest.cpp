/*
 * Switches the login item on and off in temporary folders and reads the desktop entries it leaves
 * behind. Switching on writes an entry in the user's folder; switching off removes it, or hides a
 * system entry of the same name behind a user entry with Hidden=true. The Exec line goes from
 * entryValue, which returns it raw, to parseExec, which undoes the escaping, so the tests compare
 * the program a desktop would start and not the spelling of the file.
 */
#include "platform/linux/LinuxLoginItem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kov;

namespace {

// Reads an Exec value back the way a desktop does: the string escapes first, then the
// argument quoting, then %% as a literal %. Returns the arguments.
QStringList parseExec(const QString& value)
{
    // The two layers must be undone in this order. One backslash inside a quoted argument is four
    // in the file: this pass makes them two, and the next makes them one. An unknown escape yields
    // the character itself.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            unescaped += n == QLatin1Char('n') ? QChar('\n') : n == QLatin1Char('t') ? QChar('\t')
                       : n == QLatin1Char('r') ? QChar('\r') : n == QLatin1Char('s') ? QChar(' ') : n;
        } else {
            unescaped += value[i];
        }
    }
    QStringList args;
    // any records that an argument has begun, even an empty one: "" followed by a space and a
    // gives two arguments, while a run of spaces adds none.
    QString cur;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the argument. Outside quotes it is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < unescaped.size())
                cur += unescaped[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                cur += c;
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c == QLatin1Char(' ')) {
            if (any)
                args << cur;
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any)
        args << cur;
    // Done after splitting, on each argument: 100%%f becomes 100%f.
    for (QString& a : args)
        a.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return args;
}

// Returns the first match in whatever group it stands. A missing file, a missing key and an empty
// value all give an empty string. The key must be ASCII, because its length in characters is used
// to cut a line of bytes.
QString entryValue(const QString& path, const QString& key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + "="))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

// The ASSERT needs a void function and leaves only this helper; the calling test goes on after a
// failure.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

struct ExecCase {
    const char* name;
    QString program;
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class LoginItemExec : public testing::TestWithParam<ExecCase> {};

// Program paths that need each kind of escape; each must come back as the one argument.
TEST_P(LoginItemExec, EntryStartsTheRunningProgramByItsPath)
{
    QTemporaryDir home;
    // The autostart folder does not exist yet, so switching on has to create it. With no system
    // folders given, switching off has nothing to hide.
    LinuxLoginItem item(home.path() + "/autostart", {}, GetParam().program);
    EXPECT_FALSE(item.enabled());

    QString error;
    ASSERT_TRUE(item.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(item.enabled());
    const QString exec = entryValue(item.userEntryPath(), "Exec");
    EXPECT_EQ(parseExec(exec), QStringList{GetParam().program}) << exec.toStdString();

    // The validator is an extra check for machines that have it; without it the round trip above
    // stands alone.
    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
        QProcess p;
        p.start(validate, {item.userEntryPath()});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString() << exec.toStdString();
    }

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(QFile::exists(item.userEntryPath()));
}

// The names become part of the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoginItemExec,
    testing::Values(ExecCase{"Plain", "/usr/bin/kovantri"},
                    ExecCase{"Space", "/home/a b/Apps/kovantri"},
                    ExecCase{"ShellCharacters", "/opt/it's $HOME/`x`;&|<>*?#()~/kovantri"},
                    ExecCase{"QuoteAndBackslash", "/opt/say \"hi\"\\there/kovantri"},
                    ExecCase{"Percent", "/opt/100%f/kovantri"},
                    ExecCase{"TabAndNewline", "/opt/a\tb\nc/kovantri"},
                    ExecCase{"NonAscii", QString::fromUtf8("/home/jürgen/Programme/kovantri")}),
    [](const testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

TEST(LinuxLoginItem, SwitchingOffHidesAPackagedSystemEntry)
{
    QTemporaryDir root;
    const QString system = root.path() + "/etc/xdg/autostart";
    writeText(system + "/kovantri.desktop", "[Desktop Entry]\nType=Application\nName=Kovantri\nExec=kovantri\n");
    // The first system folder does not exist; the search must go on to the second.
    LinuxLoginItem item(root.path() + "/home/autostart", {root.path() + "/none", system}, "/usr/bin/kovantri");
    EXPECT_TRUE(item.enabled());

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.enabled());
    // Deleting the user's entry would not be enough, since the desktop would then start the system
    // one.
    EXPECT_EQ(entryValue(item.userEntryPath(), "Hidden"), "true");
    EXPECT_TRUE(QFile::exists(system + "/kovantri.desktop"));

    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_EQ(entryValue(item.userEntryPath(), "Hidden"), "");
}

TEST(LinuxLoginItem, EntriesTheDesktopWouldNotStartCountAsOff)
{
    QTemporaryDir home;
    LinuxLoginItem item(home.path(), {}, "/usr/bin/kovantri");
    // The file is rewritten behind the same item, so enabled() has to read it anew at each call.
    writeText(item.userEntryPath(), "[Desktop Entry]\nType=Application\nExec=kovantri\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(item.enabled());
    // A key of another group does not count.
    writeText(item.userEntryPath(), "[Desktop Entry]\nType=Application\nExec=kovantri\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(item.enabled());
}

TEST(LinuxLoginItem, AFolderThatCannotBeMadeFailsWithTheReason)
{
    QTemporaryDir home;
    // A plain file in the folder's place makes creation fail for root too, which removed
    // permissions would not.
    writeText(home.path() + "/autostart", "a file where the folder should be");
    LinuxLoginItem item(home.path() + "/autostart", {}, "/usr/bin/kovantri");
    QString error;
    EXPECT_FALSE(item.setEnabled(true, &error));
    EXPECT_TRUE(error.contains("autostart")) << error.toStdString();
    EXPECT_FALSE(item.enabled());
}

} // namespace
