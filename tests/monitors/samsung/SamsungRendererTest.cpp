// Our RenderingControl requests against a real UPnP renderer (gmediarender). The renderer
// will not serve on loopback, so it runs in a private network namespace joined by a veth
// pair to a second one, in which this test binary runs again as the client. Nothing leaves
// the two namespaces. Needs root and gmediarender; skipped otherwise.
#include "SamsungTestSupport.h"

#include "app/monitors/samsung/SamsungBackend.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <unistd.h>

using namespace kov;
using namespace kov::test;

namespace {

// Set in the client run: "<address> <port> <control path>" of the renderer.
constexpr char kRendererVariable[] = "KOVANTRI_TEST_RENDERER";
// Passed to the second run as its --gtest_filter, so it has to stay equal to the suite and test
// name in TEST() below. With a mismatch the filter selects nothing and the check for one passed
// test at the end fails.
const QString kTestName = QStringLiteral("SamsungRenderer.RealRendererTakesOurRequests");
// Both addresses lie in the same /24, which setUp assigns to the two ends of the pair, so client
// and renderer reach each other without any route being added.
const QString kClientAddress = QStringLiteral("10.231.0.1");
const QString kRendererAddress = QStringLiteral("10.231.0.2");

// The exit code means something only when ran is true, so callers test both.
struct Result {
    bool ran = false;
    int code = -1;
    QString output;
    QString errors;
};

// Blocks for up to 20 seconds. A tool that exits with an error still counts as ran; one that could
// not be started, crashed or overran the time does not.
Result runTool(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.start(program, arguments);
    Result r;
    r.ran = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit;
    r.code = p.exitCode();
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.errors = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The control address of the RenderingControl service in a device description.
QString renderingControlPath(const QByteArray& description)
{
    // Reads the description as a stream and decides at each closing service tag, so serviceType
    // and controlURL may come in either order. Malformed XML ends the loop as the end of the
    // document does, and the result is then empty unless the service was already found.
    QXmlStreamReader xml(description);
    QString type;
    QString control;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("service")) {
            // Forgetting the previous service here keeps its control address from being paired
            // with the type of the next one.
            type.clear();
            control.clear();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("serviceType")) {
            type = xml.readElementText();
        } else if (xml.isStartElement() && xml.name() == QLatin1String("controlURL")) {
            control = xml.readElementText();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("service")
                   && type == SamsungClient::renderingServiceType()) {
            return control;
        }
    }
    return {};
}

// Two namespaces and the veth pair between them; all removed again on destruction.
struct Namespaces {
    QString ip;
    QString client;
    QString renderer;
    QString clientLink;
    QString rendererLink;
    // Names of the namespaces that were really added; the destructor deletes these and no others.
    QStringList made;

    explicit Namespaces(QString ipTool)
        : ip(std::move(ipTool))
    {
        // The process id keeps runs at the same time apart. The link prefixes are short because
        // Linux allows 15 characters for an interface name: process 12345 gets the namespace
        // kovsam-12345-c and the link ksc12345.
        const QString id = QString::number(getpid());
        client = QStringLiteral("kovsam-") + id + QStringLiteral("-c");
        renderer = QStringLiteral("kovsam-") + id + QStringLiteral("-r");
        clientLink = QStringLiteral("ksc") + id;
        rendererLink = QStringLiteral("ksr") + id;
    }
    ~Namespaces()
    {
        // Removing a namespace removes its end of the pair, and with it the other end.
        for (const QString& ns : made)
            runTool(ip, {QStringLiteral("netns"), QStringLiteral("delete"), ns});
    }
    // Empty when everything was set up, else what failed.
    QString setUp()
    {
        for (const QString& ns : {client, renderer}) {
            const Result r = runTool(ip, {QStringLiteral("netns"), QStringLiteral("add"), ns});
            if (!r.ran || r.code != 0)
                return QStringLiteral("ip netns add: ") + r.errors;
            // Noted straight after each success, so when the second namespace cannot be added the
            // first is still removed.
            made << ns;
        }
        // The order matters: the pair is created in the current namespace, each end is moved into
        // its own, and only then can the commands with -n find it there to give it an address and
        // bring it up.
        const QList<QStringList> steps{
            {"link", "add", clientLink, "type", "veth", "peer", "name", rendererLink},
            {"link", "set", clientLink, "netns", client},
            {"link", "set", rendererLink, "netns", renderer},
            {"-n", client, "addr", "add", kClientAddress + "/24", "dev", clientLink},
            {"-n", renderer, "addr", "add", kRendererAddress + "/24", "dev", rendererLink},
            {"-n", client, "link", "set", "lo", "up"},
            {"-n", renderer, "link", "set", "lo", "up"},
            {"-n", client, "link", "set", clientLink, "up"},
            {"-n", renderer, "link", "set", rendererLink, "up"},
        };
        // Stops at the first failing step, since the later ones build on it, and names that step
        // in the message.
        for (const QStringList& step : steps) {
            const Result r = runTool(ip, step);
            if (!r.ran || r.code != 0)
                return QStringLiteral("ip ") + step.join(QLatin1Char(' ')) + QStringLiteral(": ") + r.errors;
        }
        return {};
    }
};

template <typename T>
std::shared_ptr<Outcome<T>> finished(QCoro::Task<T>&& task)
{
    // A task that does not finish is recorded as a failure but does not stop the caller, so
    // callers still check succeeded() before they use the value.
    auto out = start(std::move(task));
    EXPECT_TRUE(finish(out));
    return out;
}

// The client side, inside its namespace.
void talkToRenderer(const QString& rendererAddress)
{
    // Inverse of the string built for the child's environment: address, port and control path with
    // single spaces between. A path with a space in it would give four parts and fail the next
    // check.
    const QStringList parts = rendererAddress.split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 3) << rendererAddress.toStdString();
    // The client holds pointers to these three, so they are declared first and outlive it. Nothing
    // here advances the clock, so the client's virtual time-out does not come due while the real
    // renderer answers.
    VirtualClock clock;
    MemoryDefaults defaults;
    MemoryCredentials credentials;
    SamsungClient::Endpoints endpoints;
    endpoints.renderingPort = quint16(parts[1].toUInt());
    endpoints.renderingPath = parts[2];
    auto client = std::make_unique<SamsungClient>(parts[0], SamsungClient::Services{&clock, &defaults, &credentials},
                                                  endpoints);

    auto initial = finished(client->volume());
    ASSERT_TRUE(initial->succeeded()) << initial->description().toStdString();
    // Two layers of optional: the outer one says that the task returned, the inner one that a
    // number was found in the reply.
    ASSERT_TRUE(initial->value && *initial->value) << "the renderer's answer held no CurrentVolume";
    EXPECT_GE(**initial->value, 0);
    EXPECT_LE(**initial->value, 100);

    struct Step {
        qint64 asked;
        qint64 expected;
    };
    // Requests outside 0 to 100 are expected to arrive clamped: 150 reads back as 100 and -3 as 0.
    // The last step leaves the renderer at 61, which the backend check below relies on.
    for (const Step& s : {Step{37, 37}, Step{150, 100}, Step{-3, 0}, Step{61, 61}}) {
        SCOPED_TRACE(s.asked);
        auto set = finished(client->setVolume(s.asked));
        ASSERT_TRUE(set->succeeded()) << set->description().toStdString();
        auto read = finished(client->volume());
        ASSERT_TRUE(read->succeeded()) << read->description().toStdString();
        EXPECT_EQ(*read->value, std::optional<qint64>(s.expected));
    }
    // The backend takes the client over, so client is null from here on.
    SamsungBackend backend(std::move(client));
    auto values = finished(backend.read());
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*values->value, (ControlValues{{Control::Volume, ControlValue{61, 100}}}));
}

} // namespace

TEST(SamsungRenderer, RealRendererTakesOurRequests)
{
    // Looked at before anything else, so the second run goes straight to the client part and does
    // not set up namespaces and start a further run of itself.
    const QString rendererAddress = qEnvironmentVariable(kRendererVariable);
    if (!rendererAddress.isEmpty()) {
        talkToRenderer(rendererAddress);
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make private network namespaces";
    const QString renderer = QStandardPaths::findExecutable(QStringLiteral("gmediarender"));
    if (renderer.isEmpty())
        GTEST_SKIP() << "gmediarender is not installed (Debian package gmediarender)";
    // The PATH of the test run may lack the sbin directories, where ip is often installed.
    const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                           QStringLiteral("/bin")};
    QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        ip = QStandardPaths::findExecutable(QStringLiteral("ip"), sbin);
    if (ip.isEmpty())
        GTEST_SKIP() << "the ip tool (iproute2) is not installed";

    // Where the renderer takes RenderingControl actions, from its own device description.
    const Result description = runTool(renderer, {QStringLiteral("--dump-devicedesc")});
    // From here on the tools are known to be installed, so trouble with the renderer fails the
    // test instead of skipping it.
    ASSERT_TRUE(description.ran && description.code == 0) << description.errors.toStdString();
    const QString controlPath = renderingControlPath(description.output.toUtf8());
    // Also catches the empty result for a description without the service.
    ASSERT_TRUE(controlPath.startsWith(QLatin1Char('/'))) << description.output.toStdString();

    // Declared before the server process, so it is destroyed after it: the renderer has been
    // stopped by the time its namespace is deleted.
    Namespaces namespaces(ip);
    const QString problem = namespaces.setUp();
    if (!problem.isEmpty())
        GTEST_SKIP() << "no private network namespaces here: " << problem.toStdString();

    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    QString serverOutput;
    QObject::connect(&server, &QProcess::readyRead, [&] { serverOutput += QString::fromLocal8Bit(server.readAll()); });
    server.start(ip, {QStringLiteral("netns"), QStringLiteral("exec"), namespaces.renderer, renderer,
                      QStringLiteral("--interface-name"), namespaces.rendererLink, QStringLiteral("--port"),
                      QStringLiteral("49494"), QStringLiteral("--friendly-name"), QStringLiteral("Kovantri test renderer"),
                      QStringLiteral("--uuid"), QStringLiteral("6b6f7661-6e74-7269-2d74-657374000001"),
                      QStringLiteral("--gstout-audiosink"), QStringLiteral("fakesink"), QStringLiteral("--logfile"),
                      QStringLiteral("stdout")});
    // Stops the renderer on every way out, including the early returns of the ASSERT macros. Being
    // declared after serverOutput, it runs while the string that the readyRead handler appends to
    // still exists.
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{server};
    // An early exit of the renderer ends the wait too; the check after it tells the two cases
    // apart and prints the log.
    const bool ready = waitUntil([&] {
        return serverOutput.contains(QLatin1String("Ready for rendering")) || server.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(ready && server.state() == QProcess::Running) << serverOutput.toStdString();
    static const QRegularExpression registered(QStringLiteral("Registered IP=(\\S+) port=(\\d+)"));
    const auto match = registered.match(serverOutput);
    ASSERT_TRUE(match.hasMatch()) << serverOutput.toStdString();
    // Shows that the renderer took the address of its end of the pair.
    ASSERT_EQ(match.captured(1), kRendererAddress);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The variable goes into a copy meant for the child, so this process keeps its own role.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRendererVariable),
               kRendererAddress + QLatin1Char(' ') + match.captured(2) + QLatin1Char(' ') + controlPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start(ip, {QStringLiteral("netns"), QStringLiteral("exec"), namespaces.client,
                     QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + kTestName});
    // Waiting in the event loop also keeps the renderer's output being read while the client talks
    // to it.
    const bool done = QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60000);
    if (!done)
        child.kill();
    child.waitForFinished(5000);
    const QString childOutput = QString::fromLocal8Bit(child.readAll());
    EXPECT_TRUE(done);
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << childOutput.toStdString();
    // An exit code of 0 is not enough, because GoogleTest also returns 0 when the filter matches
    // nothing or the test is skipped.
    EXPECT_TRUE(childOutput.contains(QLatin1String("[  PASSED  ] 1 test"))) << childOutput.toStdString();
    EXPECT_FALSE(childOutput.contains(QLatin1String("SKIPPED"))) << childOutput.toStdString();
}
