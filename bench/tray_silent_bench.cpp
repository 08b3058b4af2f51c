// The real program started beside a StatusNotifier watcher that answers at once, one that is
// slow (every answer 2 s late), one that holds its name and never answers, and one that
// answers until the program is up and then goes silent across a restart of the tray. A
// probe asks the program over the bus every 20 ms (an introspection of its session object,
// answered by its main thread) from its start for 12 s. Counters: the first answer (the
// start-up, during which it answers nobody), the longest answer after that (the longest time
// the main thread was held) and when it was asked, and when the program's first item reached
// the watcher.
//
// Run under scripts/with-x11.sh (a display, a private session bus):
//   build/<preset>/bench/bench_tray_silent
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

// A StatusNotifier watcher with a host, answering every call after delayMs (never, when
// negative), from a thread of its own.
class Watcher : public QDBusVirtualObject {
public:
    Watcher(const QString& address, int delayMs)
        : m_connection(QStringLiteral("bench-watcher-%1").arg(QUuid::createUuid().toString(QUuid::Id128)))
        , m_delayMs(delayMs)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this, address] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, m_connection);
                m_ok = bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))
                    && bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), this, QDBusConnection::SubPath);
            },
            Qt::BlockingQueuedConnection);
    }
    ~Watcher() override
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                QDBusConnection bus(m_connection);
                bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
                QDBusConnection::disconnectFromBus(m_connection);
                m_held.clear();
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ok() const { return m_ok; }
    void goSilent() { m_delayMs = -1; }
    int registrations() const { return m_registrations; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        QDBusMessage held = message;
        held.setDelayedReply(true);
        const int delay = m_delayMs;
        if (delay < 0) {
            m_held << held;
            return true;
        }
        QTimer::singleShot(delay, this, [this, held] { answer(held); });
        return true;
    }

private:
    void answer(const QDBusMessage& m)
    {
        QDBusConnection bus(m_connection);
        if (m.member() == QLatin1String("Get")) {
            const QString property = m.arguments().value(1).toString();
            QVariant value = 0;
            if (property == QLatin1String("IsStatusNotifierHostRegistered"))
                value = true;
            else if (property == QLatin1String("RegisteredStatusNotifierItems"))
                value = QStringList();
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
            return;
        }
        if (m.member() == QLatin1String("RegisterStatusNotifierItem"))
            ++m_registrations;
        bus.send(m.createReply());
    }

    QThread m_thread;
    QString m_connection;
    std::atomic<int> m_delayMs;
    std::atomic<int> m_registrations{0};
    bool m_ok = false;
    QList<QDBusMessage> m_held;
};

struct Probe {
    // From the process's start to its first answer (start-up, during which it answers nobody).
    double firstAnswerMs = -1;
    // The longest answer to a question sent after the first answer, and when it was sent.
    double longestMs = 0;
    double longestSentAtMs = 0;
    double firstRegistrationMs = -1;
};

enum class Tray { Prompt, Slow, Silent, SilentAfterRestart };

Probe runOnce(Tray kind)
{
    Probe out;
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir config;
    QDir().mkpath(config.filePath("kovantri"));
    QFile settings(config.filePath("kovantri/defaults.json"));
    settings.open(QIODevice::WriteOnly);
    settings.write(QJsonDocument(QJsonObject{{"clock.enabled", true},
                                             {"stats.shown", QJsonArray{"cpu", "memory", "disk", "network"}},
                                             {"spacers.count", 2},
                                             {"onboarding.v1.done", true}})
                       .toJson());
    settings.close();
    auto watcher = std::make_unique<Watcher>(address, kind == Tray::Slow ? 2000 : kind == Tray::Silent ? -1 : 0);

    QProcess app;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVANTRI_PLATFORM", "linux");
    env.insert("XDG_CONFIG_HOME", config.path());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer since;
    since.start();
    app.start(QStringLiteral(KOVANTRI_BINARY), {});
    app.waitForStarted(10000);

    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench-probe"));
    qint64 longest = 0;
    qint64 longestSentAt = 0;
    qint64 firstAnswer = -1;
    int outstanding = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("app.kovantri.Kovantri"),
                                                          QStringLiteral("/app/kovantri/Kovantri"),
                                                          QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                          QStringLiteral("Introspect"));
        const qint64 sent = since.nsecsElapsed();
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(ask, 60000));
        ++outstanding;
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, [&, pending, sent] {
            --outstanding;
            // Until the program holds its name there is nobody to ask; until it first answers
            // it is starting.
            if (!pending->isError()) {
                const qint64 now = since.nsecsElapsed();
                if (firstAnswer < 0)
                    firstAnswer = now;
                else if (sent >= firstAnswer && now - sent > longest) {
                    longest = now - sent;
                    longestSentAt = sent;
                }
            }
            pending->deleteLater();
        });
    });
    probe.start();
    bool restarted = false;
    while (since.elapsed() < 12000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (out.firstRegistrationMs < 0 && watcher->registrations() > 0)
            out.firstRegistrationMs = double(since.nsecsElapsed()) / 1e6;
        if (kind == Tray::SilentAfterRestart && !restarted && since.elapsed() > 4000) {
            // The tray restarts and its new watcher never answers: every item registers again.
            watcher.reset();
            watcher = std::make_unique<Watcher>(address, -1);
            restarted = true;
        }
    }
    probe.stop();
    QElapsedTimer drain;
    drain.start();
    while (outstanding > 0 && drain.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    out.firstAnswerMs = firstAnswer < 0 ? -1 : double(firstAnswer) / 1e6;
    out.longestMs = double(longest) / 1e6;
    out.longestSentAtMs = double(longestSentAt) / 1e6;
    app.terminate();
    app.waitForFinished(30000);
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-probe"));
    return out;
}

void BM_MainThreadBesideATray(benchmark::State& state)
{
    const auto kind = Tray(state.range(0));
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("run under scripts/with-x11.sh");
        return;
    }
    double worst = 0, worstAt = 0, firstItem = 0, started = 0;
    for (auto _ : state) {
        const Probe p = runOnce(kind);
        state.SetIterationTime(p.longestMs / 1e3);
        if (p.longestMs >= worst) {
            worst = p.longestMs;
            worstAt = p.longestSentAtMs;
        }
        firstItem = std::max(firstItem, p.firstRegistrationMs);
        started = std::max(started, p.firstAnswerMs);
    }
    state.counters["firstAnswerMs"] = started;
    state.counters["longestHeldMs"] = worst;
    state.counters["heldAtMs"] = worstAt;
    state.counters["itemRegisteredAtMs"] = firstItem;
}
BENCHMARK(BM_MainThreadBesideATray)
    ->ArgName("tray") // by argument: a prompt tray, a slow one (2 s), a silent one, one silent after a restart
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
