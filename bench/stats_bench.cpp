// The system statistics: the cost of one sample (the kernel's files read and every item's
// look made) on this machine, and the idle CPU time of the whole app on the Linux platform:
// default settings, every statistic shown, and every tool on. The idle time is the sum of
// the app's threads' time on a processor (the scheduler's nanoseconds, /proc/PID/task/*/
// schedstat) over 60 s after start-up, so a cost of 0.001 % of a core still shows; the
// wake-ups (times a thread was put on a processor) say how often it stirred. The bare Qt
// panel runs beside the app over the same 60 s as its yardstick.
//
// The idle benchmarks need an X server and a sound server, as a desktop has. The sound
// wrapper goes first: each wrapper starts from a session of its own, and the X one's display
// would not reach the program through the sound one.
//   scripts/with-audio.sh scripts/with-x11.sh build/<preset>/bench/bench_stats
#include "app/tools/stats/SystemStats.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxHostCounters.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <tuple>
#include <utility>


using namespace kov;

namespace {

StatKindSet everyKind() { return {StatKinds::all.begin(), StatKinds::all.end()}; }

} // namespace

// One sample with the real readers: /proc/stat, /proc/meminfo, /sys/class/power_supply,
// statvfs of /, /proc/net/dev, then the five items' looks.
static void BM_OneSample(benchmark::State& state)
{
    MemoryDefaults defaults;
    VirtualClock clock;
    LinuxHostCounters host;
    SystemStats stats(defaults, clock, host);
    stats.setShown(everyKind());
    for (auto _ : state) {
        clock.advance(SystemStats::sampleIntervalMs);
    }
}
BENCHMARK(BM_OneSample)->Unit(benchmark::kMicrosecond);

// The readers alone, one query each.
static void BM_Readers(benchmark::State& state)
{
    LinuxHostCounters host;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.processors());
        benchmark::DoNotOptimize(host.memory());
        benchmark::DoNotOptimize(host.powerSources());
        benchmark::DoNotOptimize(host.startupVolume());
        benchmark::DoNotOptimize(host.networkInterfaces());
    }
}
BENCHMARK(BM_Readers)->Unit(benchmark::kMicrosecond);

namespace {

// One thread's scheduler counters.
struct ThreadTime {
    qint64 onCpuNs = 0;
    qint64 wakeups = 0;
};

// Every thread of a process by thread id: time on a processor and times it ran.
QHash<qint64, ThreadTime> threadTimes(qint64 pid)
{
    QHash<qint64, ThreadTime> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // "time on cpu (ns)  time waiting to run (ns)  timeslices run"
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        if (fields.size() < 3)
            continue;
        out.insert(tid.toLongLong(), {fields[0].toLongLong(), fields[2].toLongLong()});
    }
    return out;
}

struct IdleCase {
    const char* what;
    QJsonObject defaults;
};

QJsonArray everyStatistic()
{
    QJsonArray shown;
    for (StatKind kind : StatKinds::all)
        shown.append(StatKinds::rawValue(kind));
    return shown;
}

IdleCase idleCase(int which)
{
    QJsonObject d{{"onboarding.v1.done", true}};
    if (which == 0)
        return {"default settings", d};
    d.insert("stats.shown", everyStatistic());
    if (which == 1)
        return {"every statistic shown", d};
    d.insert("clock.enabled", true);
    d.insert("hider.enabled", true);
    d.insert("spacers.count", 2);
    d.insert("switcher.enabled", true);
    d.insert("brightness.takeover.v2", true);
    d.insert("beta.systemVolume", true);
    if (which == 2)
        return {"every tool on", d};
    d.insert("clock.seconds", true);
    return {"every tool on, the clock with seconds", d};
}

} // namespace

namespace {

// What a process's threads did between two readings: the share of one core and the
// wake-ups a second over that many seconds.
std::pair<double, double> idleBetween(const QHash<qint64, ThreadTime>& before, const QHash<qint64, ThreadTime>& after,
                                      int seconds, int* ended = nullptr)
{
    qint64 ns = 0;
    qint64 runs = 0;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const ThreadTime was = before.value(it.key()); // a thread started meanwhile counts from 0
        ns += it->onCpuNs - was.onCpuNs;
        runs += it->wakeups - was.wakeups;
    }
    // A thread that ended meanwhile took its last counts with it.
    if (ended) {
        for (auto it = before.begin(); it != before.end(); ++it)
            *ended += after.contains(it.key()) ? 0 : 1;
    }
    return {double(ns) / 1e9 / seconds, double(runs) / seconds};
}

} // namespace

// The app on the Linux platform, idle for 60 s after start-up: the share of one core its
// threads used, and their wake-ups per second; beside it over the same 60 s, the bare Qt
// panel (bench_bare_panel --stay), idle on the same X server. Argument: 0 default
// settings, 1 every statistic shown, 2 every tool on, 3 the same with the clock's seconds.
static void BM_AppIdleCpu(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X server: run under scripts/with-audio.sh scripts/with-x11.sh");
        return;
    }
    const IdleCase c = idleCase(int(state.range(0)));
    state.SetLabel(c.what);
    const int seconds = 60;
    QTemporaryDir home;
    QDir().mkpath(home.filePath("kovantri"));
    {
        QFile f(home.filePath("kovantri/defaults.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(c.defaults).toJson());
    }
    double share = 0;
    double wakeups = 0;
    double bareShare = 0;
    double bareWakeups = 0;
    int ended = 0;
    for (auto _ : state) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KOVANTRI_PLATFORM", "linux");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_CONFIG_HOME", home.path());
        env.remove("KOVANTRI_SIM");
        p.setProcessEnvironment(env);
        p.start(KOVANTRI_BINARY, {});
        QProcess bare;
        bare.setProcessEnvironment(env);
        bare.start(BARE_PANEL_BINARY, {QStringLiteral("--stay")});
        if (!p.waitForStarted(10000) || !bare.waitForStarted(10000)) {
            state.SkipWithError("the app or the bare panel did not start");
            return;
        }
        // Start-up (and the updater's first check, ten seconds on) is over by then.
        QThread::sleep(12);
        const auto before = threadTimes(p.processId());
        const auto bareBefore = threadTimes(bare.processId());
        QThread::sleep(seconds);
        const auto after = threadTimes(p.processId());
        const auto bareAfter = threadTimes(bare.processId());
        p.terminate();
        bare.terminate();
        p.waitForFinished(10000);
        bare.waitForFinished(10000);
        if (before.isEmpty() || after.isEmpty() || bareBefore.isEmpty() || bareAfter.isEmpty()) {
            state.SkipWithError("the app or the bare panel ended early");
            return;
        }
        std::tie(share, wakeups) = idleBetween(before, after, seconds, &ended);
        std::tie(bareShare, bareWakeups) = idleBetween(bareBefore, bareAfter, seconds);
        state.SetIterationTime(share * seconds);
    }
    state.counters["cpu_percent"] = share * 100;
    state.counters["wakeups_per_s"] = wakeups;
    state.counters["bare_cpu_percent"] = bareShare * 100;
    state.counters["bare_wakeups_per_s"] = bareWakeups;
    state.counters["threads_ended"] = ended;
}
BENCHMARK(BM_AppIdleCpu)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // The looks measure text, which needs a GUI application (offscreen will do).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
