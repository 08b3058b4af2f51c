// Two hundred programs register their tray items at once (a panel restart, a session start),
// on a private session bus, with the Menu bar pane closed and open. What counts is how long
// the main thread is kept from its other work: the longest gap between two turns of a 1 ms
// timer while the burst is read, beside the whole time until every item is in.
//
// The tray and its items answer from a thread of their own, as other programs would.
//   build/<preset>/bench/bench_tray_burst
#include "app/tools/menubar/MenuBarHider.h"
#include "app/tools/menubar/views/MenuBarSettings.h"
#include "fixtures/DBusFakes.h"
#include "fixtures/TrayReader.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxStatusItems.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace kov;

namespace {

constexpr int kBurst = 200;

// The tray on a thread of its own.
class TrayThread {
public:
    explicit TrayThread(const QString& address)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_context, [this, address] { m_tray = new test::FakeTray(address); }, Qt::BlockingQueuedConnection);
    }
    ~TrayThread()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                delete m_tray;
                delete m_context;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Every item registers at once, each with a 22-pixel icon and a tool tip's title.
    void registerBurst()
    {
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                test::TrayPixmap icon{22, 22, QByteArray(22 * 22 * 4, char(0x80))};
                for (int i = 0; i < kBurst; ++i) {
                    m_tray->registerItem(QString("/item/%1").arg(i),
                                         {{"Id", QString("program-%1").arg(i)},
                                          {"Title", QString("Program %1").arg(i)},
                                          {"IconPixmap", QVariant::fromValue(QList<test::TrayPixmap>{icon})}});
                }
            },
            Qt::BlockingQueuedConnection);
    }
    QString uniqueName() const { return m_tray->uniqueName(); }
    int listReadings()
    {
        int n = 0;
        QMetaObject::invokeMethod(m_context, [&] { n = m_tray->listReadings(); }, Qt::BlockingQueuedConnection);
        return n;
    }
    int questions()
    {
        int n = 0;
        QMetaObject::invokeMethod(
            m_context,
            [&] {
                for (int i = 0; i < kBurst; ++i)
                    n += m_tray->questionsTo(QString("/item/%1").arg(i));
            },
            Qt::BlockingQueuedConnection);
        return n;
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
    test::FakeTray* m_tray = nullptr;
};

// Counts the registrations the reader's connection hears.
class Heard : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void registered(const QString&) { ++count; }
};

// Turns the event loop until done() holds, and gives the longest time the main thread went
// without turning its 1 ms timer meanwhile.
double longestStallMs(const std::function<bool()>& done)
{
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, since.nsecsElapsed());
        since.restart();
    });
    beat.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, since.nsecsElapsed());
    return double(longest) / 1e6;
}

// One bus for the whole run: whatever in the process connected to the session bus keeps it.
test::PrivateSessionBus* g_session = nullptr;

void BM_BurstOfRegistrations(benchmark::State& state)
{
    const bool paneOpen = state.range(0) != 0;
    test::PrivateSessionBus& session = *g_session;
    if (!session.ok()) {
        state.SkipWithError("no dbus-daemon");
        return;
    }
    double worst = 0;
    int run = 0;
    for (auto _ : state) {
        TrayThread tray(session.address());
        QDBusConnection reader =
            QDBusConnection::connectToBus(session.address(), QString("burst-bench-reader-%1").arg(run++));
        test::ReaderOfThisProcess bar(reader);
        Heard heard;
        reader.connect("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", &heard, SLOT(registered(QString)));
        VirtualClock time;
        MemoryDefaults defaults;
        MenuBarHider hider(bar, defaults, time);
        std::unique_ptr<QScrollArea> window;
        HiderSettings* section = nullptr;
        if (paneOpen) {
            // As the settings window shows the pane: a scrolling column.
            window = std::make_unique<QScrollArea>();
            window->setWidgetResizable(true);
            section = new HiderSettings(hider, time);
            window->setWidget(section);
            window->resize(560, 600);
            window->show();
            time.advance(HiderSettings::listDelayOnShowMs);
            test::turnUntil([&] { return tray.listReadings() >= 1; });
        }
        QElapsedTimer all;
        all.start();
        tray.registerBurst();
        const double stall = longestStallMs([&] {
            if (paneOpen)
                return section->icons().size() == kBurst;
            return heard.count == kBurst;
        });
        if (!paneOpen)
            test::settle(reader, tray.uniqueName());
        state.SetIterationTime(double(all.nsecsElapsed()) / 1e9);
        worst = std::max(worst, stall);
        state.counters["listReadings"] = tray.listReadings();
        state.counters["itemQuestions"] = tray.questions();
    }
    state.counters["longestStallMs"] = worst;
}
BENCHMARK(BM_BurstOfRegistrations)
    ->ArgName("paneOpen")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::registerTrayPixmap();
    test::PrivateSessionBus session;
    g_session = &session;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "tray_burst_bench.moc"
