#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kov::FileDefaults;
using kov::MemoryDefaults;

TEST(Defaults, WrongTypeReadsAsAbsent)
{
    MemoryDefaults d;
    d.setValue("flag", QStringLiteral("yes"));
    d.setValue("count", true);
    d.setValue("name", 3);
    d.setValue("list", QJsonArray{QStringLiteral("a"), 1});
    EXPECT_FALSE(d.boolean("flag"));
    EXPECT_FALSE(d.number("count"));
    EXPECT_FALSE(d.string("name"));
    EXPECT_FALSE(d.stringList("list"));
    EXPECT_FALSE(d.boolean("missing"));
    d.setBool("flag", false);
    EXPECT_EQ(d.boolean("flag"), false);
    d.setStringList("list", {"cpu", "memory"});
    EXPECT_EQ(d.stringList("list"), QStringList({"cpu", "memory"}));
}

TEST(Defaults, ChangedSignalNamesTheKey)
{
    MemoryDefaults d;
    QSignalSpy spy(&d, &kov::Defaults::changed);
    d.setBool("expertMode", true);
    d.remove("expertMode");
    d.remove("expertMode"); // nothing to remove: no notice
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("expertMode"));
}

TEST(FileDefaults, PersistsAcrossInstancesAndKeepsData)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/kovantri/defaults.json");
    {
        FileDefaults d(path);
        d.setBool("mediaKeys.enabled", false);
        d.setData("monitors.v1", QByteArray("{\"A\":{}}"));
        EXPECT_TRUE(d.lastError().isEmpty());
    }
    FileDefaults again(path);
    EXPECT_EQ(again.boolean("mediaKeys.enabled"), false);
    EXPECT_EQ(again.data("monitors.v1"), QByteArray("{\"A\":{}}"));
    // Written atomically: no temporary file is left behind.
    EXPECT_EQ(QDir(dir.filePath("sub/kovantri")).entryList(QDir::Files), QStringList{"defaults.json"});
}

TEST(FileDefaults, UnreadableFileIsMovedAsideNotOverwritten)
{
    const QList<QByteArray> broken{"{not json", "[1,2,3]", QByteArray("\xff\xfe", 2)};
    for (const auto& content : broken) {
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.json");
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        FileDefaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        ASSERT_FALSE(d.backupPath().isEmpty()) << content.constData();
        d.setBool("expertMode", true);
        QFile backup(d.backupPath());
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), content);
        EXPECT_EQ(FileDefaults(path).boolean("expertMode"), true);
    }
}

TEST(FileDefaults, StandardPathFollowsXdgConfigHome)
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-test");
    EXPECT_EQ(FileDefaults::standardPath(), QStringLiteral("/tmp/xdg-test/kovantri/defaults.json"));
    qputenv("XDG_CONFIG_HOME", "relative/dir"); // not absolute: ignored, as XDG says
    EXPECT_EQ(FileDefaults::standardPath(), QDir::homePath() + QStringLiteral("/.config/kovantri/defaults.json"));
    if (old.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}
