// Whole searches over real sockets: a unicast responder on loopback, and, as root, the
// multicast path inside a private network namespace. No traffic leaves 127.0.0.0/8.

#include "app/monitors/discovery/NetworkDiscovery.h"
#include "fixtures/Fixtures.h"
#include "fixtures/SsdpResponder.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>

#include <unistd.h>

namespace kov {
namespace {

using test::DescriptionServer;
using test::SsdpResponder;

// These search targets serve both as the request argument and as the key under which a fake device
// answers. In the results `lg` comes back as `ControlKind::Webos` and `samsung` as
// `ControlKind::Samsung`.
const QString lg = QStringLiteral("urn:lge-com:service:webos-second-screen:1");
const QString samsung = QStringLiteral("urn:samsung.com:device:RemoteControlReceiver:1");

// Different last numbers act as different hosts on one machine, so a test can tell a device's own
// address from somebody else's: `loopback(2)` is 127.0.0.2.
QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// Builds the smallest description the tests need. The name and model go in unescaped, so callers
// must pass text without XML special characters.
QByteArray description(const QString& name, const QString& model = {})
{
    QByteArray text = "<?xml version=\"1.0\"?><root><device><friendlyName>" + name.toUtf8() + "</friendlyName>";
    // An empty model leaves the tag out altogether, which is how a test gets a device whose
    // reported model is an empty string.
    if (!model.isEmpty())
        text += "<modelNumber>" + model.toUtf8() + "</modelNumber>";
    return text + "</device></root>";
}

// Runs the event loop until `done` holds. The real-time limit only keeps a broken build
// from hanging the run; no result depends on it.
bool pumpUntil(const std::function<bool()>& done)
{
    QDeadlineTimer guard(15'000);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running the event loop.
    while (!done()) {
        if (guard.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Lets socket and timer events already due run.
void settle()
{
    // The number of passes is bounded because there is no condition to wait for. Tests call this
    // before checking that something has not happened, so that a search ending too early gets the
    // chance to show it.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs a search against a fake responder with time under the test's control. A test registers
// devices, calls `start` to get the answers in, advances `clock` past the listening time and
// collects the list with `finish`. The sockets are real, so network progress needs the event loop,
// while time-outs move only with `clock`.
class NetworkDiscoverySearch : public ::testing::Test {
protected:
    // Sends the search to the responder's unicast address and its run-time port in place of the
    // multicast defaults. The other options keep their default values.
    NetworkDiscovery::Options toResponder() const
    {
        NetworkDiscovery::Options o;
        o.destination = responder.address();
        o.port = responder.port();
        return o;
    }

    // Starts a search in virtual time and waits until the responder has sent `answers`.
    QCoro::Task<QList<NetworkDevice>> start(NetworkDiscovery& discovery, double timeout, int answers)
    {
        // The task begins to run at the call, so its requests can go out while the loop below
        // pumps events.
        auto task = discovery.discover(timeout);
        // Requests are sent twice, so `answers` is twice the number of devices that match: 4 for
        // two devices, 2 for one. The comparison is exact, and a surplus answer can make the wait
        // fail.
        EXPECT_TRUE(pumpUntil([&] { return responder.answersSent() == answers; }));
        // An answer counted as sent may still be waiting in the search's socket. This lets it be
        // read before the caller moves the clock.
        settle();
        return task;
    }

    QList<NetworkDevice> finish(QCoro::Task<QList<NetworkDevice>>& task)
    {
        EXPECT_TRUE(pumpUntil([&] { return task.isReady(); }));
        // A task that never finished yields an empty list, since `waitFor` on it would block the
        // whole run after the failure was already recorded.
        return task.isReady() ? QCoro::waitFor(task) : QList<NetworkDevice>{};
    }

    // Both members outlive the `NetworkDiscovery` and the task, which are locals of the test body.
    VirtualClock clock;
    SsdpResponder responder;
};

TEST_F(NetworkDiscoverySearch, SendsEachRequestTwiceListensWholeTimeoutAndReadsDescriptions)
{
    DescriptionServer lgServer(loopback(1));
    DescriptionServer samsungServer(loopback(2));
    lgServer.serve(QStringLiteral("/lg.xml"), description(QStringLiteral("Study"), QStringLiteral("27GP950")));
    samsungServer.serve(QStringLiteral("/ss.xml"), description(QStringLiteral("[TV] Lounge")));
    responder.addDevice(lg, SsdpResponder::answer(lg, lgServer.url(QStringLiteral("/lg.xml"))), loopback(1));
    responder.addDevice(samsung, SsdpResponder::answer(samsung, samsungServer.url(QStringLiteral("/ss.xml"))),
                        loopback(2));
    ASSERT_TRUE(responder.ready() && lgServer.listening() && samsungServer.listening());

    NetworkDiscovery discovery(clock, toResponder());
    auto task = start(discovery, 3.0, 4);

    const QByteArray lgRequest = NetworkDiscovery::searchRequest(lg);
    const QByteArray samsungRequest = NetworkDiscovery::searchRequest(samsung);
    // The order matters as well as the count: both copies of one request arrive before the first
    // copy of the next.
    EXPECT_EQ(responder.requests(), (QList<QByteArray>{lgRequest, lgRequest, samsungRequest, samsungRequest}));

    // Every answer is in, yet the search listens on until the time-out.
    clock.advance(2999);
    settle();
    EXPECT_FALSE(task.isReady());
    // Descriptions are fetched only after listening ends, so no request may have reached the
    // server yet.
    EXPECT_TRUE(lgServer.requests().isEmpty());

    // 2999 + 1 makes exactly the 3000 ms of the 3.0 s time-out, which pins the end of listening to
    // the millisecond.
    clock.advance(1);
    const QList<NetworkDevice> devices = finish(task);
    EXPECT_EQ(devices, (QList<NetworkDevice>{{QStringLiteral("127.0.0.1"), ControlKind::Webos, QStringLiteral("Study"),
                                              QStringLiteral("27GP950")},
                                             {QStringLiteral("127.0.0.2"), ControlKind::Samsung,
                                              QStringLiteral("[TV] Lounge"), QString()}}));
    // Two answers each, one document each.
    EXPECT_EQ(lgServer.requests(), QStringList{QStringLiteral("/lg.xml")});
    EXPECT_EQ(samsungServer.requests(), QStringList{QStringLiteral("/ss.xml")});
}

TEST_F(NetworkDiscoverySearch, NoAnswerGivesEmptyListAfterTimeout)
{
    NetworkDiscovery discovery(clock, toResponder());
    auto task = discovery.discover(3.0);
    // `start` is no use here: with no devices its wait for 0 answers would hold at once, before
    // the requests had arrived. Waiting for the 4 requests proves that the search really was sent.
    ASSERT_TRUE(pumpUntil([&] { return responder.requests().size() == 4; }));
    clock.advance(2999);
    settle();
    EXPECT_FALSE(task.isReady());
    clock.advance(1);
    EXPECT_TRUE(finish(task).isEmpty());
}

TEST_F(NetworkDiscoverySearch, LocationOnAnotherHostIsNeverContacted)
{
    DescriptionServer elsewhere(loopback(2));
    DescriptionServer own(loopback(3));
    elsewhere.serve(QStringLiteral("/d.xml"), description(QStringLiteral("Hijacked")));
    own.serve(QStringLiteral("/d.xml"), description(QStringLiteral("Own")));
    // 127.0.0.1 points at 127.0.0.2; 127.0.0.3 at itself.
    responder.addDevice(lg, SsdpResponder::answer(lg, elsewhere.url(QStringLiteral("/d.xml"))));
    // The second device is the control case. It shows that descriptions are still read when the
    // address matches, so the default name of the first comes from the host check.
    responder.addDevice(lg, SsdpResponder::answer(lg, own.url(QStringLiteral("/d.xml"))), loopback(3));
    ASSERT_TRUE(responder.ready() && elsewhere.listening() && own.listening());

    NetworkDiscovery discovery(clock, toResponder());
    auto task = start(discovery, 3.0, 4);
    clock.advance(3000);
    const QList<NetworkDevice> devices = finish(task);

    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].host, QStringLiteral("127.0.0.1"));
    // The device stays in the list under its default name; only its description is ignored.
    EXPECT_EQ(devices[0].name, QStringLiteral("LG webOS"));
    EXPECT_EQ(devices[1].name, QStringLiteral("Own"));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(NetworkDiscoverySearch, RedirectIsNotFollowed)
{
    // A device that sends us on to another address keeps its default name.
    DescriptionServer elsewhere(loopback(2));
    elsewhere.serve(QStringLiteral("/d.xml"), description(QStringLiteral("Hijacked")));
    QTcpServer redirector;
    ASSERT_TRUE(redirector.listen(loopback(1), 0));
    // The sockets returned by `nextPendingConnection` belong to `redirector` and are deleted with
    // it. `elsewhere` is declared earlier, so it is still alive whenever a handler uses it.
    QObject::connect(&redirector, &QTcpServer::newConnection, &redirector, [&] {
        QTcpSocket* s = redirector.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, &elsewhere] {
            s->readAll();
            s->write("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url(QStringLiteral("/d.xml")).toUtf8()
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closing this way still sends the data already written, so the client receives the
            // full 302 reply.
            s->disconnectFromHost();
        });
    });
    // The location names the device's own address, so it passes the host check and the fetch takes
    // place. Only the redirect leads to 127.0.0.2.
    responder.addDevice(
        samsung, SsdpResponder::answer(samsung, QStringLiteral("http://127.0.0.1:%1/d.xml").arg(redirector.serverPort())));

    NetworkDiscovery discovery(clock, toResponder());
    auto task = start(discovery, 3.0, 2);
    clock.advance(3000);
    const QList<NetworkDevice> devices = finish(task);
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, QStringLiteral("Samsung"));
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

struct SizeCase {
    const char* name;
    qint64 bodyBytes;
    const char* expectedName;
    // Found by GoogleTest through argument lookup, so that failure messages show the case name
    // instead of the struct's raw bytes.
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

// Adds the size parameter to the fixture, keeping its clock, responder and helpers.
class NetworkDiscoveryDescriptionSize : public NetworkDiscoverySearch,
                                        public ::testing::WithParamInterface<SizeCase> {};

TEST_P(NetworkDiscoveryDescriptionSize, BodyCap)
{
    const SizeCase& c = GetParam();
    // The name stands in the first 38 bytes, far below the cap. An oversized body must therefore
    // be rejected as a whole, because reading a cut-off beginning would still find "Big".
    QByteArray body = "<root><friendlyName>Big</friendlyName>";
    // Pads with spaces to the exact size: `AtCap` gets 65536 - 38 = 65498 of them.
    body += QByteArray(c.bodyBytes - body.size(), ' ');
    ASSERT_EQ(body.size(), c.bodyBytes);

    DescriptionServer server(loopback(1));
    server.serve(QStringLiteral("/big.xml"), body);
    responder.addDevice(lg, SsdpResponder::answer(lg, server.url(QStringLiteral("/big.xml"))));

    NetworkDiscovery discovery(clock, toResponder());
    auto task = start(discovery, 3.0, 2);
    clock.advance(3000);
    // No more virtual time: the search ends by itself, not by the description time-out.
    const QList<NetworkDevice> devices = finish(task);
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, QString::fromUtf8(c.expectedName));
    // The device answered twice, yet its document is requested once, and an oversized body is not
    // tried again.
    EXPECT_EQ(server.requests().size(), 1);
}

// The cap is inclusive: 65536 bytes are accepted and 65537 are not. The 4 MiB case covers a body
// that goes far beyond the limit.
INSTANTIATE_TEST_SUITE_P(Sizes, NetworkDiscoveryDescriptionSize,
                         ::testing::Values(SizeCase{"AtCap", 64 * 1024, "Big"},
                                           SizeCase{"OverCap", 64 * 1024 + 1, "LG webOS"},
                                           SizeCase{"FarOverCap", 4 * 1024 * 1024, "LG webOS"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkDiscoverySearch, SlowDescriptionKeepsDefaultNameAndSearchEndsOnTime)
{
    DescriptionServer server(loopback(1));
    server.hang(QStringLiteral("/slow.xml"));
    responder.addDevice(samsung, SsdpResponder::answer(samsung, server.url(QStringLiteral("/slow.xml"))));

    NetworkDiscovery discovery(clock, toResponder());
    auto task = start(discovery, 3.0, 2);
    clock.advance(3000);
    // The fetch must have reached the server before the clock moves again, so that the next steps
    // measure the description time-out from its start.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 1; }));

    // The description time-out is 2000 ms, checked from both sides: still running at 1999,
    // finished at 2000. The whole search thus takes 5000 ms of virtual time.
    clock.advance(1999);
    settle();
    EXPECT_FALSE(task.isReady());

    clock.advance(1);
    const QList<NetworkDevice> devices = finish(task);
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].name, QStringLiteral("Samsung"));
    EXPECT_EQ(devices[0].model, QString());
}

TEST(NetworkDiscoveryRealTime, ReturnsNoEarlierThanTheTimeout)
{
    SsdpResponder responder;
    // An empty location leaves nothing to fetch, so the measured time is that of listening alone.
    responder.addDevice(lg, SsdpResponder::answer(lg, {}));
    ASSERT_TRUE(responder.ready());
    NetworkDiscovery::Options options;
    options.destination = responder.address();
    options.port = responder.port();
    SystemClock clock;
    NetworkDiscovery discovery(clock, options);

    QElapsedTimer elapsed;
    elapsed.start();
    // `waitFor` runs an event loop, which lets the responder on this same thread answer while the
    // search is pending.
    const QList<NetworkDevice> devices = QCoro::waitFor(discovery.discover(0.5));
    // Only the lower bound is checked, since a loaded machine may take any amount longer.
    EXPECT_GE(elapsed.elapsed(), 500);
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].id(), QStringLiteral("webos@127.0.0.1"));
}

// ---- Multicast inside a private network namespace ----

const char* namespaceFlag = "KOVANTRI_SSDP_NETNS";

// Run by the test below in its namespace; never on its own.
TEST(NetworkDiscoveryMulticast, DISABLED_InsideNamespace)
{
    // The outer test sets this variable for its child process. Without it, a run that merely
    // enables disabled tests skips here before any socket is opened.
    if (qgetenv(namespaceFlag) != "1")
        GTEST_SKIP() << "runs only inside the private network namespace";
    // Multicast must not reach a real network: insist that loopback is all that is up.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        // An interface passes if it is loopback or is down. The first other one ends the test
        // before the search sends anything.
        ASSERT_TRUE(i.flags().testFlag(QNetworkInterface::IsLoopBack) || !i.flags().testFlag(QNetworkInterface::IsUp))
            << i.name().toStdString();
    }

    DescriptionServer server;
    server.serve(QStringLiteral("/tv.xml"), description(QStringLiteral("Bedroom"), QStringLiteral("QE55")));
    auto responder = SsdpResponder::multicast();
    ASSERT_TRUE(responder->ready() && server.listening());
    responder->addDevice(samsung, SsdpResponder::answer(samsung, server.url(QStringLiteral("/tv.xml"))));

    SystemClock clock;
    NetworkDiscovery discovery(clock); // the real group and port
    const QList<NetworkDevice> devices = QCoro::waitFor(discovery.discover(1.0));

    // Two kinds of device, each request sent twice, now through the multicast group.
    EXPECT_EQ(responder->requests().size(), 4);
    EXPECT_EQ(devices, (QList<NetworkDevice>{{QStringLiteral("127.0.0.1"), ControlKind::Samsung,
                                              QStringLiteral("Bedroom"), QStringLiteral("QE55")}}));
}

TEST(NetworkDiscoveryMulticast, RealMulticastInPrivateNamespace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a private network namespace (unshare -n); covered in CI";
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")});
    // A tool that cannot be started, a crash and a refusal all lead to a skip. The exit status is
    // checked before the exit code, which means something only after a normal exit.
    if (!probe.waitForFinished(30'000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "network namespaces are not available here: " << probe.readAllStandardError().toStdString();

    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(namespaceFlag), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    inner.setProcessEnvironment(env);
    // Merges the error stream into the output, so the failure messages below show everything the
    // child printed.
    inner.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test binary again inside a new network namespace. The filter picks only the
    // inner test; without it the child would run this test too and start further children.
    inner.start(QStringLiteral("unshare"),
                {QStringLiteral("-n"), QStringLiteral("sh"), test::sourceDir() + QStringLiteral("/scripts/netns-multicast.sh"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=NetworkDiscoveryMulticast.DISABLED_InsideNamespace")});
    ASSERT_TRUE(inner.waitForFinished(60'000));
    const QString output = QString::fromLocal8Bit(inner.readAll());
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, because GoogleTest also returns it when the filter matches
    // nothing or the test is skipped. One passed test and no skip prove that the inner test really
    // ran.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
}

} // namespace
} // namespace kov
