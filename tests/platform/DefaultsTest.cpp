#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using kov::FileDefaults;
using kov::MemoryDefaults;
using kov::VirtualClock;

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
    VirtualClock clock;
    {
        FileDefaults d(path, clock);
        d.setBool("mediaKeys.enabled", false);
        d.setData("monitors.v1", QByteArray("{\"A\":{}}"));
        EXPECT_TRUE(d.saveError().isEmpty());
    }
    FileDefaults again(path, clock);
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
        VirtualClock clock;
        FileDefaults d(path, clock);
        EXPECT_TRUE(d.keys().isEmpty());
        ASSERT_FALSE(d.movedAsidePath().isEmpty()) << content.constData();
        d.setBool("expertMode", true);
        EXPECT_TRUE(d.flush());
        QFile backup(d.movedAsidePath());
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), content);
        EXPECT_EQ(FileDefaults(path, clock).boolean("expertMode"), true);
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

namespace {

QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(content), content.size());
}

// What another program's FileDefaults would have saved: a fresh reader of the file.
QJsonValue onDisk(const QString& path, const QString& key)
{
    return QJsonDocument::fromJson(contentOf(path)).object().value(key);
}

QStringList temporariesIn(const QString& dir)
{
    return QDir(dir).entryList({"defaults.json.tmp-*"}, QDir::Files | QDir::System);
}

} // namespace

// A slider drag sets a value 60 times a second; the file follows at most every half second,
// readers see each value at once, and quitting writes the last one.
TEST(FileDefaults, ChangesReachTheFileAtMostEveryHalfSecond)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults d(path, clock);
    qint64 elapsed = 0;
    for (int step = 0; step < 120; ++step) {
        d.setNumber("level", step);
        EXPECT_EQ(d.number("level"), step);
        const qint64 next = (step + 1) * 1000 / 60;
        clock.advance(next - elapsed);
        elapsed = next;
        if (step == 10) {
            EXPECT_TRUE(onDisk(path, "level").isUndefined()) << "the first change waits for its half second";
        }
        // Without a flush, what was set a second ago is on disk (a crash loses at most that).
        if (elapsed >= 1000 && step % 10 == 0) {
            EXPECT_GE(onDisk(path, "level").toInt(), step - 60) << "at " << elapsed << " ms";
        }
    }
    EXPECT_LE(d.fileWrites(), 4);
    EXPECT_TRUE(d.flush());
    EXPECT_LE(d.fileWrites(), 5);
    EXPECT_EQ(onDisk(path, "level").toInt(), 119);
    // Nothing pending: no timer keeps writing the same content.
    const int writes = d.fileWrites();
    clock.advance(5000);
    EXPECT_EQ(d.fileWrites(), writes);
}

TEST(FileDefaults, QuitRightAfterAChangeHasItOnDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults d(path, clock);
    d.setBool("expertMode", true);
    EXPECT_FALSE(QFile::exists(path));
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    EXPECT_EQ(onDisk(path, "expertMode"), QJsonValue(true));
}

// The file is replaced by a rename: a reader that opened the old one reads it whole, never
// a mix; a write in place would change what it reads.
TEST(FileDefaults, SaveReplacesTheFileAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults d(path, clock);
    d.setString("name", "old");
    ASSERT_TRUE(d.flush());
    const QByteArray before = contentOf(path);
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    d.setString("name", QString(2000, 'n'));
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(reader.readAll(), before);
    EXPECT_EQ(onDisk(path, "name").toString().size(), 2000);
    EXPECT_TRUE(temporariesIn(dir.path()).isEmpty());
}

// Another program (the command line's "--assign") saves the same file while this one runs:
// each keeps what the other wrote.
TEST(FileDefaults, AnotherWritersKeysAreMergedNotDropped)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults app(path, clock);
    app.setBool("expertMode", true);
    app.setString("gone", "x");
    ASSERT_TRUE(app.flush());

    {
        FileDefaults other(path, clock);
        other.setString("webos.signedManifest", "m");
        other.remove("gone");
        ASSERT_TRUE(other.flush());
    }
    QSignalSpy changed(&app, &kov::Defaults::changed);
    app.setNumber("level", 40);
    ASSERT_TRUE(app.flush());

    EXPECT_EQ(onDisk(path, "webos.signedManifest").toString(), "m");
    EXPECT_EQ(onDisk(path, "expertMode"), QJsonValue(true));
    EXPECT_EQ(onDisk(path, "level").toInt(), 40);
    EXPECT_TRUE(onDisk(path, "gone").isUndefined());
    // The running program sees the other's values, and is told.
    EXPECT_EQ(app.string("webos.signedManifest"), QString("m"));
    EXPECT_FALSE(app.contains("gone"));
    QStringList keys;
    for (const auto& args : changed)
        keys << args.at(0).toString();
    EXPECT_TRUE(keys.contains("webos.signedManifest"));
    EXPECT_TRUE(keys.contains("gone"));
}

// The same key changed on both sides before either saw the other: the later change wins.
TEST(FileDefaults, SameKeyChangedByBothTheNewerChangeWins)
{
    for (bool oursLater : {true, false}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.json");
        VirtualClock clock;
        FileDefaults app(path, clock);
        app.setString("k", "base");
        ASSERT_TRUE(app.flush());
        app.setString("k", "ours"); // not written yet
        {
            FileDefaults other(path, clock);
            other.setString("k", "theirs");
            ASSERT_TRUE(other.flush());
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(clock.now().addSecs(oursLater ? -5 : 5), QFileDevice::FileModificationTime));
        file.close();
        ASSERT_TRUE(app.flush());
        const QString winner = oursLater ? "ours" : "theirs";
        EXPECT_EQ(app.string("k"), winner) << oursLater;
        EXPECT_EQ(onDisk(path, "k").toString(), winner) << oursLater;
    }
}

TEST(FileDefaults, PlainMergeCombinesObjectMembersAndKeepsTheNewerOfAConflict)
{
    const QJsonObject base{{"a", 1}, {"b", 1}, {"c", 1}};
    const QJsonObject ours{{"a", 2}, {"b", 1}, {"c", 7}};
    const QJsonObject theirs{{"a", 1}, {"b", 3}, {"d", 4}, {"c", 8}};
    EXPECT_EQ(kov::Defaults::mergeJson(base, ours, theirs, true),
              QJsonValue(QJsonObject{{"a", 2}, {"b", 3}, {"c", 7}, {"d", 4}}));
    EXPECT_EQ(kov::Defaults::mergeJson(base, ours, theirs, false),
              QJsonValue(QJsonObject{{"a", 2}, {"b", 3}, {"c", 8}, {"d", 4}}));
    // A member removed on one side and untouched on the other stays removed.
    EXPECT_EQ(kov::Defaults::mergeJson(base, QJsonObject{{"a", 1}, {"b", 1}}, base, true),
              QJsonValue(QJsonObject{{"a", 1}, {"b", 1}}));
}

struct NotAFileCase {
    const char* name;
    // Makes what sits at the settings path; returns false when the system cannot.
    std::function<bool(const QString& path)> make;
    friend void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }
};

class FileDefaultsNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

// Only a regular file is read. Anything else at the path (a FIFO would hang the start, a link
// to /dev/zero would read until memory runs out) is left as it is: changes stay in memory,
// and the store says it cannot save.
TEST_P(FileDefaultsNotAFile, IsNeitherReadNorReplaced)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    ASSERT_TRUE(GetParam().make(path));
    QFileInfo before(path);
    before.setCaching(false);
    const bool wasLink = before.isSymLink();
    const bool wasDir = before.isDir();

    VirtualClock clock;
    FileDefaults d(path, clock);
    EXPECT_TRUE(d.keys().isEmpty());
    EXPECT_FALSE(d.saveError().isEmpty());
    EXPECT_TRUE(d.movedAsidePath().isEmpty());
    d.setBool("expertMode", true);
    EXPECT_EQ(d.boolean("expertMode"), true); // the session still works
    EXPECT_FALSE(d.flush());

    QFileInfo after(path);
    after.setCaching(false);
    EXPECT_TRUE(after.exists() || after.isSymLink());
    EXPECT_EQ(after.isSymLink(), wasLink);
    EXPECT_EQ(after.isDir(), wasDir);
    EXPECT_FALSE(after.isFile() && !wasLink) << "replaced by a regular file";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList{"defaults.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDefaultsNotAFile,
    ::testing::Values(
        NotAFileCase{"fifo", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        NotAFileCase{"linkToDevZero", [](const QString& p) { return QFile::link("/dev/zero", p); }},
        NotAFileCase{"directory", [](const QString& p) { return QDir().mkpath(p); }},
        NotAFileCase{"danglingLink", [](const QString& p) { return QFile::link(p + ".nowhere", p); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A regular file far larger than any settings is not read into memory: it is moved aside.
TEST(FileDefaults, OversizedFileIsMovedAsideUnread)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    writeFile(path, "{\"a\":1}" + QByteArray(FileDefaults::maxFileSize, ' '));
    VirtualClock clock;
    FileDefaults d(path, clock);
    EXPECT_TRUE(d.keys().isEmpty());
    ASSERT_FALSE(d.movedAsidePath().isEmpty());
    EXPECT_EQ(QFileInfo(d.movedAsidePath()).size(), FileDefaults::maxFileSize + 7);
    d.setBool("expertMode", true);
    EXPECT_TRUE(d.flush());
    EXPECT_EQ(onDisk(path, "expertMode"), QJsonValue(true));
}

// Two unreadable files in the same second each keep a backup of their own.
TEST(FileDefaults, BackupNameTakenInTheSameSecondIsNotReused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    const QString taken = path + ".unreadable-" + clock.now().toUTC().toString("yyyyMMdd-HHmmss");
    writeFile(taken, "first");
    writeFile(path, "second");
    FileDefaults d(path, clock);
    EXPECT_EQ(d.movedAsidePath(), taken + "-2");
    EXPECT_EQ(contentOf(taken), "first");
    EXPECT_EQ(contentOf(taken + "-2"), "second");
}

// A save that dies midway leaves its temporary; the next start removes it, but never the
// temporary of a save another live process is making.
TEST(FileDefaults, StaleTemporariesAreRemovedAtStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    const QString dead = path + ".tmp-4194305"; // above any pid the kernel gives
    const QString live = path + ".tmp-1";
    const QString liveButOld = path + ".tmp-" + QString::number(::getppid());
    const QString unrelated = path + ".tmp-notes";
    for (const QString& f : {dead, live, liveButOld, unrelated})
        writeFile(f, "{\"half\":");
    QFile old(liveButOld);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();

    VirtualClock clock;
    FileDefaults d(path, clock);
    EXPECT_FALSE(QFile::exists(dead));
    EXPECT_FALSE(QFile::exists(liveButOld));
    EXPECT_TRUE(QFile::exists(live));
    EXPECT_TRUE(QFile::exists(unrelated));
}

// The folder cannot be made (a file stands where it should be): the failure is reported,
// and clears once a save works again.
TEST(FileDefaults, FailedSaveIsReportedAndClearsWhenSavingWorksAgain)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("kovantri"), "in the way");
    const QString path = dir.filePath("kovantri/defaults.json");
    VirtualClock clock;
    FileDefaults d(path, clock);
    QSignalSpy status(&d, &kov::Defaults::statusChanged);
    d.setBool("expertMode", true);
    EXPECT_FALSE(d.flush());
    EXPECT_FALSE(d.saveError().isEmpty());
    EXPECT_EQ(d.location(), path);
    EXPECT_EQ(status.count(), 1);
    d.setBool("expertMode", false);
    clock.advance(FileDefaults::writeIntervalMs);
    EXPECT_EQ(status.count(), 1) << "the same failure is told once";

    ASSERT_TRUE(QFile::remove(dir.filePath("kovantri")));
    EXPECT_TRUE(d.flush());
    EXPECT_TRUE(d.saveError().isEmpty());
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(onDisk(path, "expertMode"), QJsonValue(false));
}

// A save killed or refused midway at a file-size limit, in a process of its own: the old
// file stays whole. When the limit's signal is ignored the write comes up short, and the
// save is cancelled and reported rather than committed; when the signal kills the process,
// its temporary is removed by the next start.
class FileDefaultsDeathTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FileDefaultsDeathTest, SaveCutShortLeavesTheOldFileWhole)
{
    const bool signalIgnored = GetParam();
    // The child runs this test again from the top: it must find the parent's folder.
    const char* shared = "KOVANTRI_TEST_SAVE_DIR";
    std::optional<QTemporaryDir> own;
    if (qEnvironmentVariableIsEmpty(shared)) {
        own.emplace();
        qputenv(shared, QFile::encodeName(own->path()));
    }
    const QDir dir(qEnvironmentVariable(shared));
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    {
        FileDefaults d(path, clock);
        d.setString("pad", QString(3000, 'a'));
        ASSERT_TRUE(d.flush());
    }
    const QByteArray before = contentOf(path);

    auto save = [&] {
        struct rlimit limit {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, signalIgnored ? SIG_IGN : SIG_DFL);
        FileDefaults d(path, clock);
        d.setString("pad", QString(6000, 'b'));
        const bool saved = d.flush();
        std::fprintf(stderr, "saved=%d error=%s\n", int(saved), qPrintable(d.saveError()));
        std::_Exit(saved ? 0 : 3);
    };
    if (signalIgnored)
        EXPECT_EXIT(save(), ::testing::ExitedWithCode(3), "saved=0 error=.+");
    else
        EXPECT_EXIT(save(), ::testing::KilledBySignal(SIGXFSZ), "");
    qunsetenv(shared);

    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(temporariesIn(dir.path()).isEmpty(), signalIgnored);
    FileDefaults next(path, clock);
    EXPECT_EQ(next.string("pad"), QString(3000, 'a'));
    EXPECT_TRUE(temporariesIn(dir.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDefaultsDeathTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "signalIgnored" : "signalFatal"); });

// The running program hears of another program's save without writing anything itself.
TEST(FileDefaults, AnotherWritersSaveIsSeenWhenTheFileChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults app(path, clock);
    app.setBool("expertMode", true);
    ASSERT_TRUE(app.flush());
    QSignalSpy changed(&app, &kov::Defaults::changed);
    {
        FileDefaults other(path, clock);
        other.setString("webos.signedManifest", "m");
        ASSERT_TRUE(other.flush());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.contains("webos.signedManifest"); }, 5000));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "webos.signedManifest");
}

// The save replaces the file with a new one: it keeps the permissions the user gave the old.
TEST(FileDefaults, SaveKeepsTheFilesPermissions)
{
    for (const mode_t mode : {mode_t(0644), mode_t(0640), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.json");
        writeFile(path, "{\"a\":1}");
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        VirtualClock clock;
        FileDefaults d(path, clock);
        d.setNumber("a", 2);
        ASSERT_TRUE(d.flush());
        ASSERT_EQ(onDisk(path, "a").toInt(), 2);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
}

// A settings file kept elsewhere through a symbolic link (a dotfiles folder) stays linked:
// the save replaces the file the link points at.
TEST(FileDefaults, SymbolicLinkToTheFileIsKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("dotfiles")));
    const QString real = dir.filePath("dotfiles/defaults.json");
    writeFile(real, "{\"a\":1}");
    const QString path = dir.filePath("defaults.json");
    ASSERT_TRUE(QFile::link(real, path));
    VirtualClock clock;
    FileDefaults d(path, clock);
    EXPECT_EQ(d.number("a"), 1);
    d.setNumber("a", 2);
    ASSERT_TRUE(d.flush());
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(onDisk(real, "a").toInt(), 2);
}
