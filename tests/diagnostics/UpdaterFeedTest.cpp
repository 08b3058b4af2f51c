// The release feed: what a record must hold, how versions compare, what a check publishes
// for each answer of the server, and when the hourly due-check checks.
#include "app/core/NetworkParts.h"
#include "app/diagnostics/update/Updater.h"
#include "fixtures/ReleaseFixtures.h"
#include "platform/Defaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;
using kov::test::HttpsFileServer;
using kov::test::TestCertificate;

namespace {

// Drives the updater's feed check from record parsing to scheduled runs. Table tests feed JSON
// text and version pairs straight to the updater's static functions, while the others run a real
// HTTPS request against a local server. There, time-outs and due times follow a virtual clock that
// stands still until a test advances it, whereas QTest waits run the event loop in real time so
// that network replies can arrive. A test therefore advances the clock first, then waits, then
// looks at the state or at the server's request count.
const QString feedSite = QStringLiteral("https://kovantri.example");

// Text that is not JSON, or not an object, gives an empty object here, so parse sees a record
// without fields rather than a syntax error. feedSite is the page a record gets when it names no
// usable one of its own.
std::optional<Updater::Release> parseText(const char* json)
{
    return Updater::parse(QJsonDocument::fromJson(QByteArray(json)).object(), feedSite);
}

// Sets *done once check() has ended, whether it succeeded or failed; the outcome is read from the
// updater's state. Both pointers are used after the first suspension, so what they point to must
// outlive the check.
QCoro::Task<> runFeedCheck(Updater* updater, bool* done)
{
    co_await updater->check();
    *done = true;
}

// A server with the test certificate and an updater of version 1.4 reading its feed.
struct FeedRig {
    // The order of these members matters: the server is built from the certificate, and the
    // updater, which is given the clock and the address of defaults, comes last so that it is
    // destroyed before them.
    TestCertificate certificate = TestCertificate::make(QStringLiteral("127.0.0.1"));
    HttpsFileServer server{certificate};
    VirtualClock clock;
    MemoryDefaults defaults;
    std::unique_ptr<Updater> updater;

    FeedRig()
    {
        Updater::Config c;
        c.feed = server.url(QStringLiteral("/api/latest.json"));
        c.website = feedSite;
        c.currentVersion = QStringLiteral("1.4");
        c.defaults = &defaults;
        // Adds the test certificate to the authorities this updater accepts. Without it the
        // connection fails, as AnUntrustedServerFailsTheCheck shows.
        c.extraCertificates = {certificate.certificate.toPem()};
        updater = std::make_unique<Updater>(clock, c);
    }
    // Replaces the feed's answer for later requests; the last field, false, means the body is sent
    // whole. A test can call it between two checks to change what the second one sees.
    void answer(int status, const QByteArray& body)
    {
        server.set(QStringLiteral("/api/latest.json"), HttpsFileServer::Response{status, body, -1, false});
    }
    // Tells a check that never asked the server from one that asked and got the same result, which
    // the state alone cannot show.
    int hits() const { return server.hits(QStringLiteral("/api/latest.json")); }
    // Runs one check to its end.
    Updater::State checkOnce()
    {
        bool done = false;
        auto task = runFeedCheck(updater.get(), &done);
        // The 10 seconds are real time, not the virtual clock's. ADD_FAILURE is used because
        // ASSERT macros return without a value and so cannot stand in a function that returns a
        // State.
        if (!QTest::qWaitFor([&] { return done; }, 10000))
            ADD_FAILURE() << "the check did not end";
        return updater->state();
    }
};

} // namespace

TEST(UpdaterFeed, RecordsAreReadWithTheFeedsStrictness)
{
    struct Case {
        // The fields a case leaves out take these values.
        Case(const char* name, const char* json, bool accepted, const char* version = "", const char* download = "",
             const char* page = "", const char* notes = "", const char* sha = nullptr, std::optional<qint64> size = {})
            : name(name), json(json), accepted(accepted), version(version), download(download), page(page), notes(notes),
              sha(sha), size(size)
        {
        }
        const char* name;
        const char* json;
        bool accepted;
        const char* version;
        const char* download;
        // An empty page means the row does not compare it, so rows about other fields need not
        // repeat the fallback address.
        const char* page;
        const char* notes;
        // Null expects no checksum at all, which differs from an empty one. A given value is
        // expected in lower case: "AB" in the record becomes "ab".
        const char* sha;
        std::optional<qint64> size;
    };
    // Each row isolates one rule. In the row for the first archive, a.zip is no archive of the
    // wanted kind, b.TAR.GZ fails on its capitals and the third asset has no address, so c.tar.gz
    // is taken. In the http row a good asset stands ready, yet the record is refused: a bad url is
    // not replaced by an asset.
    const Case cases[] = {
        {"complete", R"({"version":"1.5","url":"https://h/k.tar.gz","page":"https://h/1.5","notes":"n","sha256":"AB"})",
         true, "1.5", "https://h/k.tar.gz", "https://h/1.5", "n", "ab"},
        {"tag_name with v", R"({"tag_name":"v1.4.0","dmg":"https://h/a"})", true, "1.4.0", "https://h/a", "https://kovantri.example"},
        {"only one lower-case v dropped", R"({"version":"vv2","url":"https://h/a"})", true, "v2", "https://h/a"},
        {"upper-case V kept", R"({"version":"V2","url":"https://h/a"})", true, "V2", "https://h/a"},
        {"numeric version falls back to tag_name", R"({"version":2,"tag_name":"v2.0","url":"https://h/a"})", true, "2.0",
         "https://h/a"},
        {"no version", R"({"url":"https://h/a"})", false},
        {"version of another type", R"({"version":1.5,"url":"https://h/a"})", false},
        {"no download", R"({"version":"1.5"})", false},
        {"http download refused", R"({"version":"1.5","url":"http://h/a","assets":[{"browser_download_url":"https://h/a.tar.gz"}]})",
         false},
        {"download without scheme", R"({"version":"1.5","url":"h/a"})", false},
        {"HTTPS in capitals is not https", R"({"version":"1.5","url":"HTTPS://h/a"})", false},
        {"assets: first archive in order", R"({"version":"1","assets":[{"browser_download_url":"https://h/a.zip"},
            {"browser_download_url":"https://h/b.TAR.GZ"},{"name":"x"},{"browser_download_url":"https://h/c.tar.gz"}]})",
         true, "1", "https://h/c.tar.gz"},
        {"assets with a non-object", R"({"version":"1","assets":[{"browser_download_url":"https://h/c.tar.gz"},3]})", false},
        {"assets without an archive", R"({"version":"1","assets":[{"browser_download_url":"https://h/c.zip"}]})", false},
        {"html_url and body", R"({"version":"1","url":"https://h/a","html_url":"https://h/r","body":"b"})", true, "1",
         "https://h/a", "https://h/r", "b"},
        {"page of another type", R"({"version":"1","url":"https://h/a","page":7,"html_url":"https://h/r"})", true, "1",
         "https://h/a", "https://h/r"},
        {"page that is no web address", R"({"version":"1","url":"https://h/a","page":"file:///etc/passwd"})", true, "1",
         "https://h/a", "https://kovantri.example"},
        {"sha256 not trimmed", R"({"version":"1","url":"https://h/a","sha256":" Ab "})", true, "1", "https://h/a",
         "https://kovantri.example", "", " ab "},
        {"size in bytes", R"({"version":"1","url":"https://h/a","size":1234})", true, "1", "https://h/a", "", "", nullptr, 1234},
        {"size that is no byte count", R"({"version":"1","url":"https://h/a","size":"12"})", true, "1", "https://h/a"},
        {"fractional size", R"({"version":"1","url":"https://h/a","size":12.5})", true, "1", "https://h/a"},
        {"negative size", R"({"version":"1","url":"https://h/a","size":-3})", true, "1", "https://h/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parseText(c.json);
        // ASSERT rather than EXPECT: if a record that should be accepted were refused, the row
        // must not pass quietly through the continue below.
        ASSERT_EQ(r.has_value(), c.accepted);
        if (!r)
            continue;
        EXPECT_EQ(r->version, QString::fromUtf8(c.version));
        // dmg holds the download address whether the record gave it as url, as dmg or through its
        // assets.
        EXPECT_EQ(r->dmg.toString(), QString::fromUtf8(c.download));
        if (*c.page) {
            EXPECT_EQ(r->page.toString(), QString::fromUtf8(c.page));
        }
        EXPECT_EQ(r->notes, QString::fromUtf8(c.notes));
        EXPECT_EQ(r->sha256, c.sha ? std::optional<QString>(QString::fromUtf8(c.sha)) : std::nullopt);
        // A size that is a string, a fraction or negative leaves this empty without refusing the
        // record.
        EXPECT_EQ(r->size, c.size);
    }
}

TEST(UpdaterFeed, VersionsCompareByWholeNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        // Whether a is strictly newer than b; equal versions give false.
        bool newer;
    };
    // Parts are compared as numbers, so 1.10 beats 1.9, and missing parts count 0, so 1.4.0 equals
    // 1.4. A part that is not wholly a number also counts 0: 1.2-beta reads as 1.0, below 1.1.
    // Empty parts are skipped, not counted: 1..2 reads as 1.2 and beats 1.1, where 1.0.2 would
    // not.
    const Case cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false},   {"1.4.0", "1.4", false}, {"1.4", "1.4.0", false},
        {"1.4.1", "1.4", true},    {"2", "1.99.99", true},   {"1.2-beta", "1.1", false}, // 2-beta counts 0
        {"1.2-beta", "1.0", false}, {"1.1rc1", "1.0", false}, {"1..2", "1.1", true},    {".1.", "1", false},
        {"+2", "1", true},         {"-1", "0", false},       {"", "0", false},        {"1.0.0.1", "1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Updater::isNewer(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.newer);
    }
}

TEST(UpdaterFeed, EachAnswerOfTheServerEndsInItsState)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        Updater::Phase phase;
        const char* message;
        // The head and half the body, then nothing: only the status can end the check, as
        // the clock never moves here.
        bool stall = false;
    };
    // The rig runs version 1.4, so v1.4.0 is equal and 1.2-beta, read as 1.0, is older; neither is
    // offered. A 404 has a text of its own, while the other error statuses share theirs with a
    // body that cannot be used as a record.
    const Case cases[] = {
        {"newer", 200, R"({"version":"1.5","url":"https://h/a"})", Updater::Phase::Available, ""},
        {"same with v", 200, R"({"tag_name":"v1.4.0","url":"https://h/a"})", Updater::Phase::UpToDate, ""},
        {"older pre-release", 200, R"({"version":"1.2-beta","url":"https://h/a"})", Updater::Phase::UpToDate, ""},
        {"404", 404, "{}", Updater::Phase::Failed, "The update server is not reachable right now."},
        {"500", 500, "{}", Updater::Phase::Failed, "Could not read the release information."},
        {"403", 403, "{}", Updater::Phase::Failed, "Could not read the release information."},
        {"not an object", 200, "[1,2]", Updater::Phase::Failed, "Could not read the release information."},
        {"rejected record", 200, R"({"version":"1.5"})", Updater::Phase::Failed, "Could not read the release information."},
        {"500 whose body trickles", 500, QByteArray(400'000, 'x'), Updater::Phase::Failed,
         "Could not read the release information.", true},
        {"404 whose body never ends", 404, QByteArray(400'000, 'x'), Updater::Phase::Failed,
         "The update server is not reachable right now.", true},
        {"404 with a body larger than any record", 404, QByteArray(3'000'000, 'x'), Updater::Phase::Failed,
         "The update server is not reachable right now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so no state, last check time or release carries over from the
        // row before.
        FeedRig rig;
        rig.server.set(QStringLiteral("/api/latest.json"), HttpsFileServer::Response{c.status, c.body, -1, c.stall});
        const Updater::State s = rig.checkOnce();
        EXPECT_EQ(s.phase, c.phase) << s.message.toStdString();
        EXPECT_EQ(s.message, QString::fromUtf8(c.message));
        // A failed check also counts as a check made, so its time is recorded.
        EXPECT_TRUE(rig.updater->lastCheck().has_value());
    }
}

TEST(UpdaterFeed, AFailedCheckKeepsTheLastReleaseAndBadJsonSaysWhy)
{
    FeedRig rig;
    rig.answer(200, R"({"version":"1.5","url":"https://h/a","notes":"first"})");
    rig.checkOnce();
    // Makes sure a release is held before the bad answer comes; otherwise the test could not show
    // that it is kept.
    ASSERT_TRUE(rig.updater->latest());
    // Cut off in the middle, so the JSON parser itself fails. That differs from "[1,2]" above,
    // which parses but is no object and gets the fixed text.
    rig.answer(200, "{\"version\": ");
    const Updater::State s = rig.checkOnce();
    EXPECT_EQ(s.phase, Updater::Phase::Failed);
    // The parser's own words, whatever they are; not one of the fixed texts.
    EXPECT_FALSE(s.message.isEmpty());
    EXPECT_NE(s.message, QStringLiteral("Could not read the release information."));
    ASSERT_TRUE(rig.updater->latest());
    EXPECT_EQ(rig.updater->latest()->notes, QStringLiteral("first"));
}

TEST(UpdaterFeed, AnUntrustedServerFailsTheCheck)
{
    FeedRig rig;
    rig.answer(200, R"({"version":"1.5","url":"https://h/a"})");
    // Same server and an answer that would offer 1.5, but no extraCertificates: the failure comes
    // from the connection, not from the record.
    Updater::Config c;
    c.feed = rig.server.url(QStringLiteral("/api/latest.json"));
    c.currentVersion = QStringLiteral("1.4");
    Updater stranger(rig.clock, c); // the test certificate is not among its authorities
    bool done = false;
    auto task = runFeedCheck(&stranger, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(stranger.state().phase, Updater::Phase::Failed);
    EXPECT_FALSE(stranger.latest().has_value());
}

TEST(UpdaterFeed, AFeedThatGoesQuietOrTricklesEndsTheCheck)
{
    struct Case {
        const char* name;
        qint64 idleMs;
        qint64 limitMs;
        // The virtual time after which the check must end: still running one millisecond earlier,
        // over at this point.
        qint64 quietFor;
    };
    // The second idle time-out is longer than the limit, as it is for a feed that sends a byte
    // now and then: only the limit ends that check.
    const Case cases[] = {
        {"quiet", Updater::requestTimeoutMs, 60'000, Updater::requestTimeoutMs},
        {"sending now and then", 3'600'000, 60'000, 60'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        Updater::Config config;
        config.feed = rig.server.url(QStringLiteral("/api/latest.json"));
        config.currentVersion = QStringLiteral("1.4");
        config.extraCertificates = {rig.certificate.certificate.toPem()};
        config.idleTimeoutMs = c.idleMs;
        config.checkLimitMs = c.limitMs;
        Updater updater(rig.clock, config);
        // The head and then nothing: no byte arrives that would count as progress.
        HttpsFileServer::Response stalled{200, "{", -1, true};
        rig.server.set(QStringLiteral("/api/latest.json"), stalled);
        bool done = false;
        auto task = runFeedCheck(&updater, &done);
        // The request must have reached the server before time moves, so that the time-out is
        // tested on an answer that has begun rather than on a connection still being made.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.hits() == 1; }, 10000));
        rig.clock.advance(c.quietFor - 1);
        // Gives the event loop real time to deliver an end that came too early; without it, done
        // could still be false merely because nothing had run.
        QTest::qWait(20);
        EXPECT_FALSE(done);
        rig.clock.advance(1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_EQ(updater.state().phase, Updater::Phase::Failed);
        EXPECT_EQ(updater.state().message, QStringLiteral("The update server did not answer in time."));
        // The next check is not held up by the one given up.
        rig.answer(200, R"({"version":"1.5","url":"https://h/a"})");
        // The flag is shared by both checks and must be cleared, or the wait below would return at
        // once on the first check's result.
        done = false;
        auto again = runFeedCheck(&updater, &done);
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_EQ(updater.state().phase, Updater::Phase::Available);
    }
}

TEST(UpdaterFeed, TheDueCheckRunsAfterTenSecondsAndThenAtTheSeventhHour)
{
    FeedRig rig;
    rig.answer(200, R"({"version":"1.4","url":"https://h/a"})");
    rig.clock.setWallStart(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    rig.updater->start();
    rig.updater->start(); // a second call arms nothing more
    rig.clock.advance(9'999);
    EXPECT_EQ(rig.hits(), 0);
    rig.clock.advance(1);
    // Waits for the finished state, not just the request, so that the first check is complete
    // before the clock moves on by hours.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().phase == Updater::Phase::UpToDate; }, 10000));
    EXPECT_EQ(rig.hits(), 1);
    // The hourly due-check at the sixth hour comes just short of six hours after the first
    // check: too early for another.
    rig.clock.advance(6 * Updater::dueCheckMs - 10'000);
    QTest::qWait(50);
    EXPECT_EQ(rig.hits(), 1);
    rig.clock.advance(Updater::dueCheckMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.hits() == 2; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.updater->state().phase == Updater::Phase::UpToDate; }, 10000));
}

TEST(UpdaterFeed, AutomaticChecksFollowTheSwitchAndAClockSetBackWaitsSixHours)
{
    FeedRig rig;
    rig.answer(200, R"({"version":"1.4","url":"https://h/a"})");
    // Absent or not a Boolean: on.
    rig.defaults.setString(QStringLiteral("updates.auto"), QStringLiteral("no"));
    Updater::Config c;
    c.defaults = &rig.defaults;
    // A throwaway updater on the same defaults, never started: it just shows how the stored text
    // "no" is read.
    EXPECT_TRUE(Updater(rig.clock, c).autoCheck());

    rig.clock.setWallStart(QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    rig.updater->setAutoCheck(false);
    // The switch is stored at once as a Boolean, replacing the text set above.
    EXPECT_EQ(rig.defaults.boolean(QStringLiteral("updates.auto")), std::optional<bool>(false));
    rig.updater->start();
    // Reaches the moment at which the first due-check would ask the server, as the previous test
    // shows.
    rig.clock.advance(10'000);
    QTest::qWait(50);
    EXPECT_EQ(rig.hits(), 0);
    // A manual check still checks.
    rig.checkOnce();
    // This check also sets the last check time, on 1 March just after 9:00, from which the age
    // below is counted.
    EXPECT_EQ(rig.hits(), 1);

    rig.updater->setAutoCheck(true);
    // The wall clock goes back a day: the age is negative, no check until six hours pass again.
    rig.clock.setWallStart(QDateTime(QDate(2026, 2, 28), QTime(9, 0), Qt::UTC));
    // One due-check later the wall clock shows about 10:00 on 28 February, so the last check lies
    // some 23 hours in the future. The count must stay at the one manual check.
    rig.clock.advance(Updater::dueCheckMs);
    QTest::qWait(50);
    EXPECT_EQ(rig.hits(), 1);
}

// Without the network parts (their module missing or broken) the check says so, and names
// the module's file.
TEST(UpdaterFeed, WithoutTheNetworkPartsTheCheckSaysWhichFileIsMissing)
{
    FeedRig rig;
    Updater::Config c;
    c.feed = rig.server.url(QStringLiteral("/api/latest.json"));
    c.currentVersion = QStringLiteral("1.4");
    // Takes the place of the module's loader and returns null, as when the module cannot be
    // loaded, so the test needs no missing file on disk.
    c.networkParts = [] { return static_cast<const NetworkParts*>(nullptr); };
    Updater updater(rig.clock, c);
    bool done = false;
    auto task = runFeedCheck(&updater, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(updater.state().phase, Updater::Phase::Failed);
    // Asks for the path instead of writing it out, since the folder depends on where the program
    // runs; just the file name is fixed, and checked on the next line.
    const QString file = QString::fromLocal8Bit(networkModulePath());
    EXPECT_TRUE(file.endsWith(QStringLiteral("/libkovantri-network.so"))) << file.toStdString();
    EXPECT_EQ(updater.state().message,
              QStringLiteral("The network part of Kovantri is missing or cannot be loaded (%1): updates cannot be checked.").arg(file));
    // The check fails before any request goes out, so the server is never asked.
    EXPECT_EQ(rig.hits(), 0);
}
