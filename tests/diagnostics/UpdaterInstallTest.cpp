// Installing a release: downloaded over HTTPS from a local server with a test certificate,
// checked against its SHA-256 and the test signing key, unpacked beside a temporary
// installed tree and swapped in. Every refusal leaves the installed tree as it was.
#include "app/diagnostics/update/ReleaseArchive.h"
#include "app/diagnostics/update/Updater.h"
#include "fixtures/LogCapture.h"
#include "fixtures/ReleaseFixtures.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxInstallation.h"
#include "platform/sim/SimPlatform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace kov;
using kov::test::ArchiveEntry;
using kov::test::HttpsFileServer;
using kov::test::SigningKey;
using kov::test::TestCertificate;

namespace {

using Kind = ArchiveEntry::Kind;

// What the stand-in for exec saw when the updater started the new program.
struct ExecSeen {
    bool called = false;
    QString program;
    QStringList argv;
    QStringList environment;
    QMap<QString, QByteArray> treeThen;
    // Extra things to look at when the new program starts.
    std::function<void()> atStart;
    // How many times the program had been asked to quit when it started the new one.
    int quitsBefore = -1;
    int calls = 0;
};

// An installed tree of version 0.1.0 in a temporary folder, a release server, and an
// updater that installs from it with the test key.
struct InstallRig {
    QTemporaryDir base;
    QString root = base.path() + QStringLiteral("/Kovantri");
    TestCertificate certificate = TestCertificate::make(QStringLiteral("127.0.0.1"));
    HttpsFileServer server{certificate};
    SigningKey key = SigningKey::make();
    VirtualClock clock;
    MemoryDefaults defaults;
    ExecSeen seen;
    bool execSucceeds = true;
    int quits = 0;
    std::unique_ptr<LinuxInstallation> installation;
    std::unique_ptr<Updater> updater;
    QList<Updater::State> states;

    // standInQuit false: the application's own quit, which ends a running event loop.
    explicit InstallRig(bool standInQuit = true)
    {
        test::writeTree(root, test::releaseTree(QStringLiteral("0.1.0")));
        installation = std::make_unique<LinuxInstallation>(
            root, [this](const QString& program, const QStringList& argv, const QStringList& env) {
                seen.called = true;
                seen.calls += 1;
                seen.quitsBefore = quits;
                seen.program = program;
                seen.argv = argv;
                seen.environment = env;
                seen.treeThen = test::snapshot(root);
                if (seen.atStart)
                    seen.atStart();
                if (!execSucceeds)
                    errno = ENOENT;
                return execSucceeds;
            });
        Updater::Config c;
        c.feed = server.url(QStringLiteral("/api/latest.json"));
        c.website = QStringLiteral("https://kovantri.example");
        c.publicKey = key.publicKey();
        c.currentVersion = QStringLiteral("0.1.0");
        c.defaults = &defaults;
        c.installation = installation.get();
        c.arguments = QStringList{QStringLiteral("--window")};
        c.extraCertificates = {certificate.certificate.toPem()};
        c.workFolder = base.path() + QStringLiteral("/work");
        // The program's quit path ends in the event loop's end; then the new program starts.
        if (standInQuit)
            c.quit = [this] {
                ++quits;
                QTimer::singleShot(0, updater.get(), [this] { updater->continueRestart(); });
            };
        updater = std::make_unique<Updater>(clock, c);
        QObject::connect(updater.get(), &Updater::changed, [this] {
            if (states.isEmpty() || !(states.last() == updater->state()))
                states << updater->state();
        });
    }

    // Serves archive as release 0.2.0 with the given record fields changed.
    void publish(const QByteArray& archive, const QJsonObject& changes = {}, HttpsFileServer::Response download = {})
    {
        QJsonObject record;
        record.insert(QStringLiteral("version"), QStringLiteral("0.2.0"));
        record.insert(QStringLiteral("url"), server.url(QStringLiteral("/kovantri-0.2.0.tar.gz")));
        record.insert(QStringLiteral("notes"), QStringLiteral("Fixes."));
        record.insert(QStringLiteral("sha256"),
                      QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toUpper()));
        record.insert(QStringLiteral("signature"), QString::fromLatin1(key.sign(archive).toBase64()));
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                record.remove(it.key());
            else
                record.insert(it.key(), it.value());
        }
        server.set(QStringLiteral("/api/latest.json"),
                   HttpsFileServer::Response{200, QJsonDocument(record).toJson(), -1, false});
        if (download.body.isEmpty())
            download.body = archive;
        server.set(QStringLiteral("/kovantri-0.2.0.tar.gz"), download);
    }

    // Checks, then installs, and waits for the install to end (failed, or the new program
    // started). With a stalled download, the held half is sent once the first has shown as
    // progress.
    void check()
    {
        bool done = false;
        auto task = runInstallCheck(updater.get(), &done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
    // The download of this archive sends its first half, then nothing until told.
    void publishStalled(const QByteArray& archive)
    {
        HttpsFileServer::Response stalled;
        stalled.body = archive;
        stalled.stall = true;
        publish(archive, {}, stalled);
    }
    void checkAndInstall(bool sendHeldHalfAfterProgress = false)
    {
        check();
        ASSERT_EQ(updater->state().phase, Updater::Phase::Available) << updater->state().message.toStdString();
        updater->install();
        if (sendHeldHalfAfterProgress) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return updater->state().progress > 0; }, 20000));
            server.sendHeldHalves();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return updater->state().phase == Updater::Phase::Failed || seen.called; }, 20000));
    }

    // What is left in the updater's work folder.
    QStringList work() const
    {
        return QDir(base.path() + QStringLiteral("/work"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Folders the updater made beside the installed tree.
    QStringList siblings() const
    {
        return QDir(base.path()).entryList(QStringList{QStringLiteral(".kovantri-*")},
                                           QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static QCoro::Task<> runInstallCheck(Updater* u, bool* done)
    {
        co_await u->check();
        *done = true;
    }
};

// This thread without root's power over file modes while it lives, as a normal user's
// program runs (nothing changes for a normal user). Capabilities belong to each thread:
// the updater unpacks and removes on this one.
class AsANormalUser {
public:
    AsANormalUser()
    {
        m_ok = ::syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_ok)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~AsANormalUser()
    {
        if (m_ok)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    AsANormalUser(const AsANormalUser&) = delete;
    AsANormalUser& operator=(const AsANormalUser&) = delete;
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

QByteArray goodArchive(int payload = 0) { return test::makeTarGz(test::releaseTree(QStringLiteral("0.2.0"), payload)); }

QByteArray archiveWith(const ArchiveEntry& extra)
{
    QList<ArchiveEntry> entries = test::releaseTree(QStringLiteral("0.2.0"));
    entries << extra;
    return test::makeTarGz(entries);
}

// The release tree of 0.2.0 without the file at path, and then the extra entries.
QByteArray archiveReplacing(const QString& path, const QList<ArchiveEntry>& extra)
{
    QList<ArchiveEntry> entries = test::releaseTree(QStringLiteral("0.2.0"));
    entries.removeIf([&](const ArchiveEntry& e) { return e.path == path; });
    entries << extra;
    return test::makeTarGz(entries);
}

} // namespace

TEST(UpdaterInstall, AGoodReleaseIsSwappedInAndTheNewProgramStarted)
{
    InstallRig rig;
    // Large enough for a few blocks of progress, and sent in two parts so there are at least
    // two steps however the machine schedules the transfer. Modes no release may keep come
    // out plain.
    QList<ArchiveEntry> entries = test::releaseTree(QStringLiteral("0.2.0"), 400'000);
    entries << ArchiveEntry{Kind::File, QStringLiteral("bin/helper-setuid"), "x", {}, 04755}
            << ArchiveEntry{Kind::File, QStringLiteral("bin/helper-all-bits"), "x", {}, 07755}
            << ArchiveEntry{Kind::File, QStringLiteral("share/kovantri/anyone-writes"), "x", {}, 0666}
            << ArchiveEntry{Kind::Dir, QStringLiteral("share/kovantri/shared"), {}, {}, 01777};
    const QByteArray archive = test::makeTarGz(entries);
    rig.publish(archive, {}, HttpsFileServer::Response{200, archive, -1, true});
    const auto before = test::snapshot(rig.root);
    rig.checkAndInstall(true);
    ASSERT_TRUE(rig.seen.called) << rig.updater->state().message.toStdString();

    // The new tree was in place when the program started, under the same name.
    EXPECT_EQ(rig.seen.program, rig.root + QStringLiteral("/bin/kovantri"));
    EXPECT_EQ(rig.seen.argv, (QStringList{rig.root + QStringLiteral("/bin/kovantri"), QStringLiteral("--window")}));
    EXPECT_EQ(rig.seen.treeThen, test::snapshot(rig.root));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/version.txt")), QByteArray("100644 0.2.0\n"));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/current")), QByteArray("120777 -> version.txt"));
    EXPECT_TRUE(rig.seen.treeThen.value(QStringLiteral("bin/kovantri")).startsWith("100755 "));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("bin/helper-setuid")), QByteArray("100755 x"));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("bin/helper-all-bits")), QByteArray("100755 x"));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/anyone-writes")), QByteArray("100664 x"));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/shared")), QByteArray("40775 "));
    // The program went through its quit steps first, once.
    EXPECT_EQ(rig.seen.quitsBefore, 1);
    EXPECT_EQ(rig.seen.calls, 1);

    // The old tree is kept beside it until the new program has started, which removes it.
    const QStringList left = rig.siblings();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left.first().startsWith(QStringLiteral(".kovantri-old-")));
    const QString old = rig.base.path() + QLatin1Char('/') + left.first();
    EXPECT_EQ(test::snapshot(old), before);
    EXPECT_EQ(rig.seen.environment, QStringList{QStringLiteral("KOVANTRI_REPLACED_TREE=") + old});
    EXPECT_FALSE(QDir(rig.base.path() + QStringLiteral("/work")).exists() && !QDir(rig.base.path() + QStringLiteral("/work")).isEmpty());

    // Progress went up in steps and the install followed the download.
    QList<Updater::Phase> phases;
    double last = 0;
    int steps = 0;
    for (const Updater::State& s : rig.states) {
        if (phases.isEmpty() || phases.last() != s.phase)
            phases << s.phase;
        if (s.phase == Updater::Phase::Downloading && s.progress > 0) {
            EXPECT_GT(s.progress, last);
            last = s.progress;
            ++steps;
        }
    }
    EXPECT_EQ(phases, (QList<Updater::Phase>{Updater::Phase::Checking, Updater::Phase::Available,
                                             Updater::Phase::Downloading, Updater::Phase::Installing}));
    EXPECT_GE(steps, 2);

    // The new program's start removes the tree that was set aside, and only that one.
    qputenv(LinuxInstallation::replacedVariable, old.toLocal8Bit());
    LinuxInstallation started(rig.root);
    VirtualClock clock;
    Updater::Config c;
    c.installation = &started;
    c.workFolder = rig.base.path() + QStringLiteral("/work");
    Updater next(clock, c);
    bool removed = false;
    QObject::connect(&next, &Updater::leftoversRemoved, [&removed] { removed = true; });
    next.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed; }, 10000));
    qunsetenv(LinuxInstallation::replacedVariable);
    EXPECT_TRUE(rig.siblings().isEmpty());
    EXPECT_EQ(test::snapshot(rig.root), rig.seen.treeThen);
}

// Release hosts send the download's address on to where the file is: a redirect on the same
// https server is followed, and the release installs.
TEST(UpdaterInstall, ADownloadRedirectedOnTheSameServerInstalls)
{
    InstallRig rig;
    const QByteArray archive = goodArchive();
    QJsonObject redirected;
    redirected.insert(QStringLiteral("url"), rig.server.url(QStringLiteral("/releases/latest/download")));
    rig.publish(archive, redirected);
    rig.server.redirect(QStringLiteral("/releases/latest/download"), rig.server.url(QStringLiteral("/kovantri-0.2.0.tar.gz")));
    rig.checkAndInstall();
    ASSERT_TRUE(rig.seen.called) << rig.updater->state().message.toStdString();
    EXPECT_EQ(rig.server.hits(QStringLiteral("/releases/latest/download")), 1);
    EXPECT_EQ(rig.server.hits(QStringLiteral("/kovantri-0.2.0.tar.gz")), 1);
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/version.txt")), QByteArray("100644 0.2.0\n"));
}

TEST(UpdaterInstall, EveryRefusalLeavesTheInstalledTreeAsItWas)
{
    struct Case {
        const char* name;
        QByteArray archive;
        QJsonObject changes;
        HttpsFileServer::Response download;
        QString message;
    };
    const QByteArray good = goodArchive();
    QByteArray otherSignature = good;
    otherSignature[otherSignature.size() / 2] = char(otherSignature[otherSignature.size() / 2] ^ 1);
    const SigningKey stranger = SigningKey::make();
    auto unsafe = [](const char* entry) {
        return QStringLiteral("The download contains an unsafe entry (%1). Not installed.").arg(QString::fromUtf8(entry));
    };
    const QString unsigned_ = QStringLiteral("The downloaded app is not signed by Kovantri's developer. Not installed.");

    QJsonObject wrongSha;
    wrongSha.insert(QStringLiteral("sha256"), QString(64, QLatin1Char('0')));
    QJsonObject noSha;
    noSha.insert(QStringLiteral("sha256"), QJsonValue::Null);
    QJsonObject noSignature;
    noSignature.insert(QStringLiteral("signature"), QJsonValue::Null);
    QJsonObject strangerSignature;
    strangerSignature.insert(QStringLiteral("signature"), QString::fromLatin1(stranger.sign(good).toBase64()));
    QJsonObject garbageSignature;
    garbageSignature.insert(QStringLiteral("signature"), QStringLiteral("not base64 at all!"));

    QJsonObject newerRecord;
    newerRecord.insert(QStringLiteral("version"), QStringLiteral("9.9.9"));
    QJsonObject smallSize;
    smallSize.insert(QStringLiteral("size"), 100);

    HttpsFileServer::Response truncated;
    truncated.body = good.left(good.size() - 100);
    truncated.announced = good.size();
    HttpsFileServer::Response notFound;
    notFound.status = 404;
    notFound.body = "gone";
    // Half its body comes, then nothing: it is not waited for.
    HttpsFileServer::Response notFoundAndLong;
    notFoundAndLong.status = 404;
    notFoundAndLong.body = QByteArray(400'000, 'x');
    notFoundAndLong.stall = true;
    // Only the head comes, announcing a huge page: the status is enough.
    HttpsFileServer::Response notFoundAndSilent;
    notFoundAndSilent.status = 404;
    notFoundAndSilent.body = "x";
    notFoundAndSilent.announced = qint64(2) << 30;
    notFoundAndSilent.stall = true;
    HttpsFileServer::Response noLength;
    noLength.announced = -2;

    const Case cases[] = {
        {"wrong SHA-256", good, wrongSha, {}, QStringLiteral("The download is damaged (checksum mismatch). Not installed.")},
        {"no SHA-256", good, noSha, {}, QStringLiteral("The release information has no checksum. Not installed.")},
        {"no signature", good, noSignature, {}, unsigned_},
        {"signature by another key", good, strangerSignature, {}, unsigned_},
        {"signature that is no signature", good, garbageSignature, {}, unsigned_},
        {"truncated download", good, {}, truncated, QStringLiteral("Download failed.")},
        {"download not found", good, {}, notFound, QStringLiteral("Download failed.")},
        {"download not found, with a long body", good, {}, notFoundAndLong, QStringLiteral("Download failed.")},
        {"download not found, whose body never comes", good, {}, notFoundAndSilent, QStringLiteral("Download failed.")},
        {"dot-dot path", archiveWith({Kind::File, QStringLiteral("share/../../escaped"), "x", {}, 0644}), {}, {},
         unsafe("share/../../escaped")},
        {"absolute path", archiveWith({Kind::File, QStringLiteral("/tmp/kovantri-escaped"), "x", {}, 0644}), {}, {},
         unsafe("/tmp/kovantri-escaped")},
        {"link out of the tree", archiveWith({Kind::Symlink, QStringLiteral("share/out"), {}, QStringLiteral("../../.."), 0777}),
         {}, {}, unsafe("share/out")},
        {"absolute link", archiveWith({Kind::Symlink, QStringLiteral("share/etc"), {}, QStringLiteral("/etc"), 0777}), {}, {},
         unsafe("share/etc")},
        {"a file written through an absolute link",
         archiveReplacing({}, {{Kind::Symlink, QStringLiteral("share/tmp"), {}, QStringLiteral("/tmp"), 0777},
                               {Kind::File, QStringLiteral("share/tmp/kovantri-escaped"), "x", {}, 0644}}),
         {}, {}, unsafe("share/tmp")},
        {"hard link out of the tree",
         archiveWith({Kind::Hardlink, QStringLiteral("share/passwd"), {}, QStringLiteral("../etc/passwd"), 0644}), {}, {},
         unsafe("share/passwd")},
        {"device file", archiveWith({Kind::CharDevice, QStringLiteral("share/null"), {}, {}, 0666}), {}, {},
         unsafe("share/null")},
        {"pipe", archiveWith({Kind::Fifo, QStringLiteral("share/fifo"), {}, {}, 0644}), {}, {}, unsafe("share/fifo")},
        {"no program in the archive",
         test::makeTarGz({ArchiveEntry{Kind::File, QStringLiteral("share/readme"), "x", {}, 0644}}), {}, {},
         QStringLiteral("The download does not contain the app.")},
        {"link chain out of the tree",
         archiveReplacing({}, {{Kind::Symlink, QStringLiteral("d1/d2/l"), {}, QStringLiteral(".."), 0777},
                               {Kind::Symlink, QStringLiteral("esc"), {}, QStringLiteral("d1/d2/l/../../escaped"), 0777}}),
         {}, {}, unsafe("esc")},
        {"a later link that turns an earlier one outward",
         archiveReplacing({}, {{Kind::Symlink, QStringLiteral("share/p"), {}, QStringLiteral("q/../../bin"), 0777},
                               {Kind::Symlink, QStringLiteral("share/q"), {}, QStringLiteral("../bin"), 0777}}),
         {}, {}, unsafe("share/p")},
        {"program as a link out of the tree",
         archiveReplacing(QStringLiteral("bin/kovantri"),
                          {{Kind::Symlink, QStringLiteral("d1/d2/l"), {}, QStringLiteral(".."), 0777},
                           {Kind::Symlink, QStringLiteral("bin/kovantri"), {},
                            QStringLiteral("../d1/d2/l/../../../outside-program"), 0777}}),
         {}, {}, unsafe("bin/kovantri")},
        {"program as a link inside the tree",
         archiveReplacing(QStringLiteral("bin/kovantri"),
                          {{Kind::File, QStringLiteral("share/kovantri/real"), "#!/bin/false\n", {}, 0755},
                           {Kind::Symlink, QStringLiteral("bin/kovantri"), {}, QStringLiteral("../share/kovantri/real"), 0777}}),
         {}, {}, QStringLiteral("The download does not contain the app.")},
        {"an older signed release under a newer record", test::makeTarGz(test::releaseTree(QStringLiteral("0.0.5"))),
         newerRecord, {}, QStringLiteral("The download is version 0.0.5, not the one announced. Not installed.")},
        {"no version in the tree", archiveReplacing(QStringLiteral("share/kovantri/version.txt"), {}), {}, {},
         QStringLiteral("The download does not contain the app.")},
        {"larger than the record says", good, smallSize, {}, QStringLiteral("The download is larger than expected. Not installed.")},
        {"larger than the record says, without a length", good, smallSize, noLength,
         QStringLiteral("The download is larger than expected. Not installed.")},
        // The library's own English words (with a path) go to the log, not to the user.
        {"signed but not an archive", QByteArray(4096, 'k'), {}, {},
         QStringLiteral("The download could not be unpacked. Not installed.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRig rig;
        // The signature of a hostile archive is good: only the unpacking may refuse it.
        rig.publish(c.archive, c.changes, c.download);
        const auto before = test::snapshot(rig.root);
        rig.checkAndInstall();
        EXPECT_FALSE(rig.seen.called);
        EXPECT_EQ(rig.updater->state().phase, Updater::Phase::Failed);
        EXPECT_EQ(rig.updater->state().message, c.message);
        EXPECT_EQ(test::snapshot(rig.root), before);
        EXPECT_TRUE(rig.siblings().isEmpty()) << rig.siblings().join(u' ').toStdString();
        EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(rig.base.path() + QStringLiteral("/escaped")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kovantri-escaped")));
        // The release is still offered.
        EXPECT_TRUE(rig.updater->latest().has_value());
    }
}

TEST(UpdaterInstall, ANewProgramThatCannotStartPutsTheOldTreeBack)
{
    InstallRig rig;
    rig.execSucceeds = false;
    rig.publish(goodArchive());
    const auto before = test::snapshot(rig.root);
    rig.checkAndInstall();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().phase == Updater::Phase::Failed; }, 5000));
    EXPECT_TRUE(rig.seen.called);
    EXPECT_EQ(test::snapshot(rig.root), before);
    EXPECT_TRUE(rig.siblings().isEmpty());
    // The program that was running is started again from its own tree.
    EXPECT_EQ(rig.seen.calls, 2);
    EXPECT_EQ(rig.seen.treeThen, before);

    // That start tells, in the Updates section, which version was kept and why; once.
    const QString told = QStringLiteral("Version 0.2.0 was installed but could not start (%1), so Kovantri 0.1.0 was kept.")
                             .arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(rig.updater->state().message, told);
    Updater::Config c;
    c.defaults = &rig.defaults;
    c.currentVersion = QStringLiteral("0.1.0");
    const Updater restarted(rig.clock, c);
    EXPECT_EQ(restarted.state().phase, Updater::Phase::Failed);
    EXPECT_EQ(restarted.state().message, told);
    const Updater later(rig.clock, c);
    EXPECT_EQ(later.state().phase, Updater::Phase::Idle);
}

// Without the signature library nothing can be said about the signature: the install stops
// and says that, not that the release is signed by someone else.
TEST(UpdaterInstall, WithoutTheSignatureLibraryTheSignatureIsNotCheckedAndSaysSo)
{
    InstallRig rig;
    rig.publish(goodArchive());
    const auto before = test::snapshot(rig.root);
    ReleaseArchive::setSignatureLibraryForTests("libkovantri-no-such-crypto.so.3");
    rig.checkAndInstall();
    ReleaseArchive::setSignatureLibraryForTests({});
    EXPECT_FALSE(rig.seen.called);
    EXPECT_EQ(rig.updater->state().message,
              QStringLiteral("The signature of the download could not be checked: libkovantri-no-such-crypto.so.3 cannot be "
                             "loaded. Not installed."));
    EXPECT_EQ(test::snapshot(rig.root), before);
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
    EXPECT_EQ(ReleaseArchive::signatureLibrary(), QStringLiteral("libcrypto.so.3"));
}

TEST(UpdaterInstall, TreesThatAreNotTheProgramsOwnAreNeverReplaced)
{
    struct Case {
        const char* name;
        QByteArray key;
        bool marker;
        QString message;
    };
    const QByteArray key32(32, 'k');
    const Case cases[] = {
        {"no signing key in the build", {}, true,
         QStringLiteral("This build of Kovantri cannot install updates: it has no update-signing key.")},
        {"a tree without the marker", key32, false,
         QStringLiteral("Kovantri is installed where it cannot update itself. Update it with your package manager.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const QString root = base.path() + QStringLiteral("/usr");
        test::writeTree(root, test::releaseTree(QStringLiteral("0.1.0")));
        if (!c.marker)
            QFile::remove(root + QLatin1Char('/') + ownTreeMarker());
        LinuxInstallation installation(root, [](const QString&, const QStringList&, const QStringList&) { return true; });
        VirtualClock clock;
        Updater::Config config;
        config.publicKey = c.key;
        config.installation = &installation;
        Updater updater(clock, config);
        EXPECT_EQ(updater.installBlocker(), c.message);
    }
    // A simulated run or one without an installation says the same.
    VirtualClock clock;
    Updater::Config config;
    config.publicKey = key32;
    EXPECT_FALSE(Updater(clock, config).installBlocker().isEmpty());
    // A tree of its own that the user cannot write is no package manager's.
    SimInstallation readOnly;
    readOnly.setUpdatable(Installation::Updatable::NotWritable);
    config.installation = &readOnly;
    EXPECT_EQ(Updater(clock, config).installBlocker(),
              QStringLiteral("Kovantri cannot update itself: its folder is not writable for you."));
}

TEST(UpdaterInstall, PathsInsideTheTreeAreTold)
{
    using ReleaseArchive::insideTree;
    using ReleaseArchive::linkInsideTree;
    EXPECT_EQ(insideTree(QStringLiteral("./bin//kovantri")), QStringLiteral("bin/kovantri"));
    EXPECT_EQ(insideTree(QStringLiteral("bin/../bin/kovantri")), QString());
    EXPECT_EQ(insideTree(QStringLiteral("/bin/kovantri")), QString());
    EXPECT_EQ(linkInsideTree(QStringLiteral("share/kovantri/current"), QStringLiteral("version.txt")),
              QStringLiteral("share/kovantri/version.txt"));
    EXPECT_EQ(linkInsideTree(QStringLiteral("share/kovantri/bin"), QStringLiteral("../../bin")), QStringLiteral("bin"));
    EXPECT_EQ(linkInsideTree(QStringLiteral("share/kovantri/up"), QStringLiteral("../../..")), QString());
    EXPECT_EQ(linkInsideTree(QStringLiteral("top"), QStringLiteral(".")), QString());
}

TEST(UpdaterInstall, ACheckDuringADownloadChangesNothing)
{
    InstallRig rig;
    const QByteArray archive = goodArchive(400'000);
    rig.publishStalled(archive);
    ASSERT_NO_FATAL_FAILURE(rig.check());
    const auto checked = rig.updater->lastCheck();
    rig.clock.advance(60'000);
    rig.updater->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().progress > 0; }, 10000));
    const Updater::State during = rig.updater->state();
    EXPECT_EQ(during.phase, Updater::Phase::Downloading);

    bool again = false;
    auto second = InstallRig::runInstallCheck(rig.updater.get(), &again);
    EXPECT_TRUE(again) << "returns at once";
    EXPECT_EQ(rig.updater->state(), during);
    EXPECT_EQ(rig.updater->lastCheck(), checked);
    EXPECT_EQ(rig.server.hits(QStringLiteral("/api/latest.json")), 1);
    // A second install while one runs is ignored.
    rig.updater->install();
    QTest::qWait(50);
    EXPECT_EQ(rig.server.hits(QStringLiteral("/kovantri-0.2.0.tar.gz")), 1);
}

TEST(UpdaterInstall, AStalledDownloadEndsInAFailureThatCanBeRetried)
{
    InstallRig rig;
    const QByteArray archive = goodArchive(400'000);
    rig.publishStalled(archive);
    ASSERT_NO_FATAL_FAILURE(rig.check());
    rig.updater->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().progress > 0; }, 10000));

    // Nothing more arrives: the download is given up once it has been quiet that long (the
    // rest of the first half may still be arriving now, so time moves on in steps).
    rig.clock.advance(Updater::requestTimeoutMs / 2);
    QTest::qWait(20);
    EXPECT_EQ(rig.updater->state().phase, Updater::Phase::Downloading);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            rig.clock.advance(1'000);
            return rig.updater->state().phase == Updater::Phase::Failed;
        },
        10000));
    EXPECT_EQ(rig.updater->state().message,
              QStringLiteral("The download did not finish in time. Use “Check now” to try again."));
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
    EXPECT_TRUE(rig.siblings().isEmpty());

    // Checked again, the same release installs.
    rig.publish(archive);
    rig.checkAndInstall();
    EXPECT_TRUE(rig.seen.called) << rig.updater->state().message.toStdString();
}

// A download that trickles (a byte now and then, never quiet for long) ends once less than the
// floor has come over a whole minute, with a text that says it was too slow; it would
// otherwise last the hour. Here only the floor can end it: the idle time-out is an hour too.
TEST(UpdaterInstall, ADownloadBelowTheFloorRateEndsAsTooSlow)
{
    InstallRig rig;
    Updater::Config c;
    c.feed = rig.server.url(QStringLiteral("/api/latest.json"));
    c.publicKey = rig.key.publicKey();
    c.currentVersion = QStringLiteral("0.1.0");
    c.installation = rig.installation.get();
    c.extraCertificates = {rig.certificate.certificate.toPem()};
    c.workFolder = rig.base.path() + QStringLiteral("/work");
    c.idleTimeoutMs = 3'600'000;
    Updater updater(rig.clock, c);
    const QByteArray archive = goodArchive(400'000);
    rig.publishStalled(archive);
    bool checked = false;
    auto task = InstallRig::runInstallCheck(&updater, &checked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, 10000));
    updater.install();
    const double half = double(archive.size() / 2 - Updater::writeBlock) / double(archive.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state().progress >= half; }, 10000));

    // The first half came within the first minute: that minute is above the floor.
    rig.clock.advance(c.slowWindowMs - 1'000);
    QTest::qWait(20);
    EXPECT_EQ(updater.state().phase, Updater::Phase::Downloading);
    const qint64 start = rig.clock.monotonicMs();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            rig.clock.advance(1'000);
            return updater.state().phase == Updater::Phase::Failed;
        },
        10000));
    EXPECT_LE(rig.clock.monotonicMs() - start, c.slowWindowMs);
    EXPECT_EQ(updater.state().message,
              QStringLiteral("The download was too slow and was stopped. Use “Check now” to try again."));
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
}

// A quit during a download ends it and removes what it wrote: nothing is left in the work
// folder for the next start to find.
TEST(UpdaterInstall, AQuitDuringADownloadLeavesNothingBehind)
{
    InstallRig rig;
    rig.publishStalled(goodArchive(400'000));
    ASSERT_NO_FATAL_FAILURE(rig.check());
    rig.updater->install();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().progress > 0; }, 10000));
    ASSERT_EQ(rig.work().size(), 1);
    EXPECT_TRUE(QFileInfo(rig.base.path() + QStringLiteral("/work/") + rig.work().first() + QStringLiteral("/update.tar.gz")).size() > 0);

    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    guard.start(20000);
    ASSERT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
    EXPECT_FALSE(rig.seen.called);
}

// Only quiet ends a download: after half the archive and a long pause, the rest arriving in
// pieces (each well within the time-out, all of them together well beyond it) installs.
TEST(UpdaterInstall, ADownloadThatPausesAndGoesOnIsNotGivenUp)
{
    InstallRig rig;
    const QByteArray archive = goodArchive(400'000);
    rig.publishStalled(archive);
    ASSERT_NO_FATAL_FAILURE(rig.check());
    rig.updater->install();
    // The first half is in; less than a block of it may wait in the buffer.
    const double half = double(archive.size() / 2 - Updater::writeBlock) / double(archive.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().progress >= half; }, 10000));

    rig.clock.advance(Updater::requestTimeoutMs * 3 / 4);
    EXPECT_EQ(rig.updater->state().phase, Updater::Phase::Downloading);
    for (int piece = 0; piece < 2; ++piece) {
        const double before = rig.updater->state().progress;
        rig.server.sendHeldPiece(Updater::writeBlock + 4096);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().progress > before; }, 10000))
            << "piece " << piece << ": " << rig.updater->state().message.toStdString();
        rig.clock.advance(Updater::requestTimeoutMs / 2);
    }
    rig.server.sendHeldPiece(archive.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().phase == Updater::Phase::Failed || rig.seen.called; },
                                10000));
    EXPECT_TRUE(rig.seen.called) << rig.updater->state().message.toStdString();
}

TEST(UpdaterInstall, AFailedWriteEndsTheDownloadAndRemovesWhatWasWritten)
{
    InstallRig rig;
    const QByteArray archive = goodArchive(400'000);
    // Half is sent and the rest held: the failure must come without it, from the first
    // write that does not fit.
    rig.publishStalled(archive);
    ASSERT_NO_FATAL_FAILURE(rig.check());

    // Files of this process may grow to 100 kB: the next write fails with EFBIG, as a full
    // disk fails one, without root.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    rig.updater->install();
    const bool failed = QTest::qWaitFor([&] { return rig.updater->state().phase == Updater::Phase::Failed; }, 10000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(failed);

    EXPECT_EQ(rig.updater->state().message,
              QStringLiteral("The download could not be saved: %1. Not installed.").arg(QString::fromLocal8Bit(std::strerror(EFBIG))))
        << rig.updater->state().message.toStdString();
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();
    EXPECT_FALSE(rig.seen.called);
}

TEST(UpdaterInstall, LeftOversOfEarlierRunsAreRemovedAtStart)
{
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/Kovantri");
    const QString work = base.path() + QStringLiteral("/tmp");
    test::writeTree(root, test::releaseTree(QStringLiteral("0.2.0")));
    // A tree killed while unpacking, the tree a swap set aside, a download's work folder.
    test::writeTree(base.path() + QStringLiteral("/.kovantri-new-A"), test::releaseTree(QStringLiteral("0.3.0")));
    test::writeTree(base.path() + QStringLiteral("/.kovantri-old-B"), test::releaseTree(QStringLiteral("0.1.0")));
    test::writeTree(work + QStringLiteral("/kova-update-C"), {{Kind::File, QStringLiteral("update.tar.gz"), "part", {}, 0644}});
    // What is not the updater's stays: other names, and a link by one of its names, whose
    // folder is not followed into.
    test::writeTree(base.path() + QStringLiteral("/keep"), {{Kind::File, QStringLiteral("data"), "mine", {}, 0644}});
    test::writeTree(work + QStringLiteral("/other"), {{Kind::File, QStringLiteral("data"), "theirs", {}, 0644}});
    QFile::link(base.path() + QStringLiteral("/keep"), base.path() + QStringLiteral("/.kovantri-old-link"));
    const auto tree = test::snapshot(root);
    const auto kept = test::snapshot(base.path() + QStringLiteral("/keep"));

    LinuxInstallation installation(root);
    // Folders another process's updater is still working in (a download, an unpacking).
    test::writeTree(work + QStringLiteral("/kova-update-D"), {{Kind::File, QStringLiteral("update.tar.gz"), "part", {}, 0644}});
    test::writeTree(base.path() + QStringLiteral("/.kovantri-new-E"), test::releaseTree(QStringLiteral("0.3.0")));
    const auto downloading = installation.markInUse(work + QStringLiteral("/kova-update-D"));
    const auto unpacking = installation.markInUse(base.path() + QStringLiteral("/.kovantri-new-E"));
    ASSERT_TRUE(downloading && unpacking);
    VirtualClock clock;
    Updater::Config c;
    c.installation = &installation;
    c.workFolder = work;
    Updater updater(clock, c);
    updater.removeLeftovers();

    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral(".kovantri-new-E"), QStringLiteral(".kovantri-old-link"), QStringLiteral("Kovantri"),
                           QStringLiteral("keep"), QStringLiteral("tmp")}));
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("kova-update-D"), QStringLiteral("other")}));
    EXPECT_EQ(test::snapshot(root), tree);
    EXPECT_EQ(test::snapshot(base.path() + QStringLiteral("/keep")), kept);
}

// A release may hold folders that nobody may write, hidden ones (a name with a leading dot)
// among them: a normal user's updater leaves none of its trees behind for them, neither a
// refused release's nor the tree an update replaced.
TEST(UpdaterInstall, ReadOnlyFoldersInAReleaseLeaveNoTreeBehind)
{
    const QList<ArchiveEntry> locked = {{Kind::Dir, QStringLiteral("share/locked"), {}, {}, 0555},
                                        {Kind::Dir, QStringLiteral("share/locked/deeper"), {}, {}, 0555},
                                        {Kind::File, QStringLiteral("share/locked/deeper/data"), "x", {}, 0444},
                                        {Kind::Dir, QStringLiteral("share/.hidden"), {}, {}, 0555},
                                        {Kind::File, QStringLiteral("share/.hidden/data"), "x", {}, 0444}};
    InstallRig rig;
    test::writeTree(rig.root, locked);
    for (const char* folder : {"/share/locked/deeper", "/share/locked", "/share/.hidden"})
        ASSERT_EQ(::chmod(QFile::encodeName(rig.root + QLatin1String(folder)).constData(), 0555), 0);
    const auto before = test::snapshot(rig.root);
    AsANormalUser user;
    ASSERT_TRUE(user.ok());

    // Unpacked in full, then refused.
    QJsonObject newerRecord;
    newerRecord.insert(QStringLiteral("version"), QStringLiteral("9.9.9"));
    rig.publish(test::makeTarGz(test::releaseTree(QStringLiteral("0.0.5")) + locked), newerRecord);
    rig.checkAndInstall();
    EXPECT_EQ(rig.updater->state().message,
              QStringLiteral("The download is version 0.0.5, not the one announced. Not installed."));
    EXPECT_EQ(test::snapshot(rig.root), before);
    EXPECT_TRUE(rig.siblings().isEmpty()) << rig.siblings().join(u' ').toStdString();
    EXPECT_TRUE(rig.work().isEmpty()) << rig.work().join(u' ').toStdString();

    // Installed; the folder keeps its mode, and the next start removes the tree set aside.
    rig.publish(test::makeTarGz(test::releaseTree(QStringLiteral("0.2.0")) + locked));
    rig.checkAndInstall();
    ASSERT_TRUE(rig.seen.called) << rig.updater->state().message.toStdString();
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/locked")), QByteArray("40555 "));
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/.hidden")), QByteArray("40555 "));
    const QStringList left = rig.siblings().filter(QStringLiteral(".kovantri-old-"));
    ASSERT_EQ(left.size(), 1);
    const QString old = rig.base.path() + QLatin1Char('/') + left.first();
    qputenv(LinuxInstallation::replacedVariable, old.toLocal8Bit());
    LinuxInstallation started(rig.root);
    qunsetenv(LinuxInstallation::replacedVariable);
    VirtualClock clock;
    Updater::Config c;
    c.installation = &started;
    c.workFolder = rig.base.path() + QStringLiteral("/work");
    Updater next(clock, c);
    next.removeLeftovers();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(rig.siblings().isEmpty()) << rig.siblings().join(u' ').toStdString();
    EXPECT_EQ(test::snapshot(rig.root), rig.seen.treeThen);
}

// A left-over that cannot be removed (here a folder in it belongs to another user) stays,
// and the log says so where a user sees it without turning anything on.
TEST(UpdaterInstall, ALeftOverThatCannotBeRemovedIsAWarning)
{
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/Kovantri");
    test::writeTree(root, test::releaseTree(QStringLiteral("0.2.0")));
    const QString old = base.path() + QStringLiteral("/.kovantri-old-B");
    test::writeTree(old, test::releaseTree(QStringLiteral("0.1.0")));
    test::writeTree(old, {{Kind::File, QStringLiteral("share/theirs/data"), "x", {}, 0644}});
    const QByteArray theirs = QFile::encodeName(old + QStringLiteral("/share/theirs"));
    if (::chown(theirs.constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_EQ(::chmod(theirs.constData(), 0555), 0);

    LinuxInstallation installation(root);
    VirtualClock clock;
    Updater::Config c;
    c.installation = &installation;
    c.workFolder = base.path() + QStringLiteral("/tmp");
    Updater updater(clock, c);
    test::LogCapture log;
    {
        AsANormalUser user;
        ASSERT_TRUE(user.ok());
        updater.removeLeftovers();
    }
    EXPECT_TRUE(QFileInfo::exists(old + QStringLiteral("/share/theirs/data")));
    EXPECT_EQ(log.matching({QStringLiteral("kovantri.update|warning|"), old}).size(), 1) << log.all().join(u'\n').toStdString();
}

// The program's own quit path: the event loop ends, every quit step runs (here, settings
// written on quit), and only then does the new program start.
TEST(UpdaterInstall, TheNewProgramStartsOnlyAfterTheQuitSteps)
{
    InstallRig rig(false);
    QTemporaryDir settingsDir;
    const QString settingsPath = settingsDir.filePath(QStringLiteral("defaults.json"));
    FileDefaults settings(settingsPath, rig.clock);
    settings.setBool(QStringLiteral("expertMode"), true);
    ASSERT_FALSE(QFile::exists(settingsPath)) << "the change waits for its timed write";
    bool settingsOnDiskAtStart = false;
    rig.seen.atStart = [&] { settingsOnDiskAtStart = QFile::exists(settingsPath); };

    rig.publish(goodArchive());
    bool done = false;
    auto task = InstallRig::runInstallCheck(rig.updater.get(), &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    int quitSteps = 0;
    const auto step = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        ++quitSteps;
        EXPECT_FALSE(rig.seen.called);
    });
    rig.updater->install();
    // A loop that is never ended by the updater ends here, and fails the test; the timer
    // goes with the test, so no later test's loop is ended by it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    guard.start(20000);
    const int status = QCoreApplication::exec();
    QObject::disconnect(step);
    ASSERT_EQ(status, 0) << rig.updater->state().message.toStdString();
    EXPECT_EQ(quitSteps, 1);
    EXPECT_FALSE(rig.seen.called);
    EXPECT_TRUE(rig.updater->restartPending());

    rig.updater->continueRestart();
    ASSERT_TRUE(rig.seen.called);
    EXPECT_TRUE(settingsOnDiskAtStart);
    EXPECT_EQ(rig.seen.treeThen.value(QStringLiteral("share/kovantri/version.txt")), QByteArray("100644 0.2.0\n"));
    EXPECT_FALSE(rig.updater->restartPending());
}

namespace {

// The left-overs of a temporary folder, told from whatever thread asks.
class LeftOversAt final : public Installation {
public:
    explicit LeftOversAt(QStringList trees) : m_trees(std::move(trees)) {}
    QString root() const override { return {}; }
    Updatable updatable() const override { return Updatable::NotOwnTree; }
    QString exchange(const QString&, const QString&) override { return QStringLiteral("no"); }
    QString restart(const QStringList&, const QString&) override { return QStringLiteral("no"); }
    QString replacedTree() const override { return {}; }
    QStringList leftOvers(const QString&) const override
    {
        askedOnMainThread = QThread::currentThread() == qApp->thread();
        return m_trees;
    }
    mutable std::atomic<bool> askedOnMainThread{true};

private:
    QStringList m_trees;
};

// A left-over tree of many files, with a link out of it that must not be followed.
void writeLargeLeftOver(const QString& tree, const QString& outside, int files)
{
    QList<ArchiveEntry> entries;
    for (int i = 0; i < files; ++i)
        entries << ArchiveEntry{Kind::File, QStringLiteral("d%1/f%2").arg(i % 20).arg(i), "x", {}, 0644};
    entries << ArchiveEntry{Kind::Symlink, QStringLiteral("out"), {}, outside, 0777};
    test::writeTree(tree, entries);
}

} // namespace

// At start the left-overs go on a thread of their own, the same way as ever (links are
// removed, never followed); a quit ends that removal and waits for it, and the next start
// removes the rest.
TEST(UpdaterInstall, LeftOversAreRemovedOffTheMainThreadAndAQuitEndsTheRemoval)
{
    QTemporaryDir base;
    const QString keep = base.path() + QStringLiteral("/keep");
    test::writeTree(keep, {{Kind::File, QStringLiteral("data"), "mine", {}, 0644}});
    const auto kept = test::snapshot(keep);
    const QString tree = base.path() + QStringLiteral("/.kovantri-old-A");
    writeLargeLeftOver(tree, keep, 2'000);
    VirtualClock clock;
    {
        LeftOversAt installation({tree});
        Updater::Config c;
        c.installation = &installation;
        Updater updater(clock, c);
        bool removed = false;
        QObject::connect(&updater, &Updater::leftoversRemoved, [&removed] { removed = true; });
        updater.removeLeftoversInBackground();
        ASSERT_TRUE(QTest::qWaitFor([&] { return removed; }, 20000));
        EXPECT_FALSE(installation.askedOnMainThread);
        EXPECT_FALSE(QFileInfo::exists(tree));
        EXPECT_EQ(test::snapshot(keep), kept);
    }

    writeLargeLeftOver(tree, keep, 2'000);
    {
        LeftOversAt installation({tree});
        Updater::Config c;
        c.installation = &installation;
        Updater updater(clock, c);
        updater.removeLeftoversInBackground();
        updater.stop();
        // Nothing more goes once the quit has returned.
        const auto now = [&tree] { return QFileInfo::exists(tree) ? test::snapshot(tree) : QMap<QString, QByteArray>(); };
        const auto after = now();
        QTest::qWait(50);
        EXPECT_EQ(now(), after);
    }
    LeftOversAt installation({tree});
    Updater::Config c;
    c.installation = &installation;
    Updater next(clock, c);
    next.removeLeftovers();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(test::snapshot(keep), kept);
}
