// The system statistics: the cost of one sample (the kernel's files read and every item's
// look made) on this machine, and the idle CPU time of the whole app with every statistic
// shown side by side with none shown; the difference is what the feature costs.
#include "app/tools/stats/SystemStats.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxHostCounters.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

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

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    // The name in parentheses may hold spaces; the fields follow the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // State is field 3 of the file, so utime (14) and stime (15) are at 11 and 12 here.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

// The app on the simulated desktop, offscreen, idle for a while after start-up: the CPU
// time it used per second of that while. Argument: 1 = every statistic shown, 0 = none.
static void BM_AppIdleCpu(benchmark::State& state)
{
    const bool all = state.range(0) == 1;
    const int seconds = 30;
    QTemporaryDir home;
    QJsonObject defaults;
    QJsonArray shown;
    if (all) {
        for (StatKind kind : StatKinds::all)
            shown.append(StatKinds::rawValue(kind));
    }
    defaults.insert("stats.shown", shown);
    defaults.insert("onboarding.v1.done", true);
    QJsonObject scenario;
    scenario.insert("defaults", defaults);
    const QString scenarioPath = home.filePath("scenario.json");
    {
        QFile f(scenarioPath);
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(scenario).toJson());
    }
    double share = 0;
    for (auto _ : state) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KOVANTRI_PLATFORM", "sim");
        env.insert("KOVANTRI_SIM", scenarioPath);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.path());
        p.setProcessEnvironment(env);
        p.start(KOVANTRI_BINARY, {});
        if (!p.waitForStarted(10000)) {
            state.SkipWithError("the app did not start");
            return;
        }
        // Start-up is over well within this.
        QThread::sleep(4);
        const double before = cpuSeconds(p.processId());
        QThread::sleep(seconds);
        const double after = cpuSeconds(p.processId());
        p.terminate();
        p.waitForFinished(10000);
        if (before < 0 || after < 0) {
            state.SkipWithError("the app ended early");
            return;
        }
        share = (after - before) / seconds;
        state.SetIterationTime(after - before);
    }
    state.counters["cpu_percent"] = share * 100;
    state.counters["statistics_shown"] = all ? 5 : 0;
}
BENCHMARK(BM_AppIdleCpu)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
