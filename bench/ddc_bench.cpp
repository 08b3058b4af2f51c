// DDC/CI through the channel's own code against the simulated monitor, with the real
// pauses of the protocol: 50 ms of quiet after every transfer (a message or the read of a
// reply) before the next message, and every pause at least that. On the simulated bus
// (which may lose a write without a word) each message goes out twice, 50 ms apart: a read
// standing alone pauses 100 ms (the copy, then 50 ms for the answer), one after another on
// the same bus 150 ms; a write standing alone 50 ms, one after another 100 ms. On the Linux
// bus (an emulated i2c-dev node; a lost write fails the call) each message goes out once: a
// read after another pauses 100 ms. The "overhead_ms" counter is the wall time per
// operation beyond those pauses; the CPU column is the processor time per operation (of the
// whole process for the worker variants).
//
// Two monitors with the faults real ones show: one that drops messages sooner than 50 ms
// after the last transfer (every write lands), and one that needs 120 ms to prepare a reply
// (its first read waits 50, 100 and 150 ms in three attempts: 550 ms with the double
// transmissions, 400 ms on the Linux bus; later reads wait 150 ms from the start).
//
// BM_DumpThroughI2cDev runs the "--dump" work (reload, read every monitor, print) on a
// desktop with two monitors on emulated i2c-dev nodes in real time, both dropping what
// comes too soon, and reports the wall time, the Get VCP requests per value asked (1 is
// each value asked once), the messages a monitor dropped and the messages that came sooner
// than 50 ms after a transfer. The process's own start is not in it. Beside it,
// "ddcutil_ms" is what ddcutil spends on the same eight values in its fixed DDC/CI waits
// alone (40 ms from a Get VCP request to the read of its reply, 50 ms after the reply
// before the next message; one display after the other), leaving out its detection: it
// needs real /dev/i2c-N buses, which an emulated node is not.
//
// With ddcutil installed and KOV_BENCH_I2C_BUS set to the number of a real monitor's bus,
// BM_DdcutilGetVcp times `ddcutil --bus N getvcp 10` beside BM_DDCReadOnRealBus, the same
// read through this code.

#include "app/diagnostics/DumpCommand.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "fixtures/EmulatedDdcDesktop.h"
#include "platform/linux/LinuxI2cBus.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

using namespace kov;

constexpr double kReadPauseMs = 100;
constexpr double kWritePauseMs = 50;
constexpr double kSpacedReadPauseMs = 150;
constexpr double kSpacedWritePauseMs = 100;
constexpr double kSlowFirstReadPauseMs = 550;
constexpr double kSlowReadPauseMs = 250;
constexpr double kLinuxReadPauseMs = 100;
constexpr double kLinuxSlowFirstReadPauseMs = 400;
constexpr double kLinuxSlowReadPauseMs = 200;
// ddcutil's fixed waits for one value: 40 ms to the reply, 50 ms after it.
constexpr double kDdcutilWaitPerValueMs = 40 + 50;

struct Rig {
    explicit Rig(SimMccsMonitor::Faults faults = {}) { monitor->setFaults(faults); }
    std::shared_ptr<SystemSleeper> time = std::make_shared<SystemSleeper>();
    std::shared_ptr<SimMccsMonitor> monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("bench"), time);
    DDCChannel channel{monitor, time};
};

constexpr SimMccsMonitor::Faults kSpacedMonitor{.minMessageGapUs = 50'000};
constexpr SimMccsMonitor::Faults kSlowMonitor{.minReplyWaitUs = 120'000};

// Runs op once per iteration and reports the wall time beyond the fixed pauses.
template <typename Op>
void measure(benchmark::State& state, double pauseMs, Op op)
{
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!op()) {
            state.SkipWithError("the simulated monitor did not answer");
            break;
        }
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["pause_ms"] = pauseMs;
    state.counters["overhead_ms"] =
        benchmark::Counter(wallMs - pauseMs * double(state.iterations()), benchmark::Counter::kAvgIterations);
}

void BM_DDCReadOnCallingThread(benchmark::State& state)
{
    Rig rig;
    measure(state, kReadPauseMs, [&] {
        const auto r = DDCChannel::readSync(*rig.monitor, *rig.time, 0x10, DDCChannel::readAttempts);
        benchmark::DoNotOptimize(r);
        return r.has_value();
    });
}

void BM_DDCWriteOnCallingThread(benchmark::State& state)
{
    Rig rig;
    qint64 value = 0;
    measure(state, kWritePauseMs, [&] { return DDCChannel::writeSync(*rig.monitor, *rig.time, 0x10, ++value % 100, 0x51); });
}

void BM_DDCReadThroughWorker(benchmark::State& state)
{
    Rig rig;
    measure(state, kSpacedReadPauseMs, [&] { return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value(); });
}

void BM_DDCWriteThroughWorker(benchmark::State& state)
{
    Rig rig;
    qint64 value = 0;
    measure(state, kSpacedWritePauseMs, [&] { return QCoro::waitFor(rig.channel.write(VCP::Brightness, ++value % 100)); });
}

// Writes one after another, as a drag's newest values follow each other: each must land.
void BM_DDCWriteOnSpacedMonitor(benchmark::State& state)
{
    Rig rig(kSpacedMonitor);
    qint64 value = 0;
    QCoro::waitFor(rig.channel.write(VCP::Brightness, 100)); // the quiet time follows a write
    measure(state, kSpacedWritePauseMs, [&] {
        const qint64 v = ++value % 100;
        return QCoro::waitFor(rig.channel.write(VCP::Brightness, v)) && rig.monitor->value(0x10)->current == v;
    });
}

void BM_DDCFirstReadOfSlowMonitor(benchmark::State& state)
{
    measure(state, kSlowFirstReadPauseMs, [&] {
        Rig rig(kSlowMonitor); // a bus not read before
        return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value();
    });
}

void BM_DDCReadOfSlowMonitor(benchmark::State& state)
{
    Rig rig(kSlowMonitor);
    if (!QCoro::waitFor(rig.channel.read(VCP::Brightness))) {
        state.SkipWithError("the slow monitor was not read");
        return;
    }
    measure(state, kSlowReadPauseMs, [&] {
        rig.monitor->clearLog();
        return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value() && rig.monitor->readCount() == 1;
    });
}

// The same reads over the Linux bus, through the i2c-dev system calls to an emulated node.
struct LinuxRig {
    explicit LinuxRig(SimMccsMonitor::Faults faults = {})
    {
        emulator.monitor(node)->setFaults(faults);
    }
    test::I2cDevEmulator emulator;
    QString node = emulator.addBus(7);
    std::shared_ptr<SystemSleeper> time = std::make_shared<SystemSleeper>();
    DDCChannel channel{std::make_shared<LinuxI2cBus>(node), time};
};

void BM_DDCReadOnLinuxBus(benchmark::State& state)
{
    LinuxRig rig;
    measure(state, kLinuxReadPauseMs, [&] { return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value(); });
}

void BM_DDCFirstReadOfSlowMonitorOnLinuxBus(benchmark::State& state)
{
    measure(state, kLinuxSlowFirstReadPauseMs, [&] {
        LinuxRig rig(kSlowMonitor);
        return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value();
    });
}

void BM_DDCReadOfSlowMonitorOnLinuxBus(benchmark::State& state)
{
    LinuxRig rig(kSlowMonitor);
    if (!QCoro::waitFor(rig.channel.read(VCP::Brightness))) {
        state.SkipWithError("the slow monitor was not read");
        return;
    }
    measure(state, kLinuxSlowReadPauseMs, [&] { return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value(); });
}

QCoro::Task<> dumpInto(DisplayManager& manager, const Permissions& permissions, QString* text)
{
    QTextStream out(text);
    co_await DumpCommand::dump(manager, permissions, out);
}

// "--dump" of two monitors on emulated i2c-dev nodes; setup gives the monitors their ways.
void dumpThroughI2cDev(benchmark::State& state, const std::function<void(test::EmulatedDdcDesktop&)>& setup)
{
    constexpr int kMonitors = 2;
    constexpr int kValuesPerMonitor = 4; // brightness, contrast, volume, input
    double wallMs = 0;
    double requests = 0;
    double dropped = 0;
    double early = 0;
    for (auto _ : state) {
        state.PauseTiming();
        test::EmulatedDdcDesktop desktop(kMonitors); // new buses: nothing learnt yet
        for (int i = 0; i < kMonitors; ++i)
            desktop.monitor(i)->setFaults({.minMessageGapUs = DDCChannel::messageSpacingUs});
        setup(desktop);
        QString printed;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QCoro::waitFor(dumpInto(*desktop.manager, desktop.permissions, &printed));
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (printed.count(QStringLiteral("vezérlés=ddc")) != kMonitors) {
            state.SkipWithError("a monitor was not read over DDC");
            break;
        }
        for (int i = 0; i < kMonitors; ++i) {
            for (int n : desktop.requests(i))
                requests += n;
            dropped += desktop.droppedMessages(i);
            early += desktop.earlyMessages(i);
        }
        state.ResumeTiming();
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["wall_ms"] = wallMs / n;
    state.counters["requests_per_value"] = requests / n / (kMonitors * kValuesPerMonitor);
    state.counters["dropped_messages"] = dropped / n;
    state.counters["early_messages"] = early / n;
    state.counters["ddcutil_ms"] = kDdcutilWaitPerValueMs * kMonitors * kValuesPerMonitor;
}

void BM_DumpThroughI2cDev_AllSupported(benchmark::State& state)
{
    dumpThroughI2cDev(state, [](test::EmulatedDdcDesktop&) {});
}

// A monitor without speakers answers "unsupported" for volume.
void BM_DumpThroughI2cDev_OneWithoutSpeakers(benchmark::State& state)
{
    dumpThroughI2cDev(state, [](test::EmulatedDdcDesktop& d) { d.monitor(1)->removeValue(SimMccsMonitor::volumeCode); });
}

// A monitor that needs 120 ms to prepare a reply, read for the first time.
void BM_DumpThroughI2cDev_OneSlow(benchmark::State& state)
{
    dumpThroughI2cDev(state, [](test::EmulatedDdcDesktop& d) {
        d.monitor(1)->setFaults({.minReplyWaitUs = 120'000, .minMessageGapUs = DDCChannel::messageSpacingUs});
    });
}

// A real monitor's bus, by number: this code's read and ddcutil's.
void BM_DDCReadOnRealBus(benchmark::State& state, int bus)
{
    DDCChannel channel(std::make_shared<LinuxI2cBus>(QStringLiteral("/dev/i2c-%1").arg(bus)),
                       std::make_shared<SystemSleeper>());
    measure(state, kLinuxReadPauseMs, [&] { return QCoro::waitFor(channel.read(VCP::Brightness)).has_value(); });
}

void BM_DdcutilGetVcp(benchmark::State& state, QString ddcutil, int bus)
{
    for (auto _ : state) {
        QProcess p;
        p.start(ddcutil, {QStringLiteral("--bus"), QString::number(bus), QStringLiteral("getvcp"), QStringLiteral("10")});
        if (!p.waitForFinished(10000) || p.exitCode() != 0) {
            state.SkipWithError("ddcutil getvcp failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_DDCReadOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCWriteOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCReadThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCWriteThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCWriteOnSpacedMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCFirstReadOfSlowMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DDCReadOfSlowMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCReadOnLinuxBus)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCFirstReadOfSlowMonitorOnLinuxBus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DDCReadOfSlowMonitorOnLinuxBus)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DumpThroughI2cDev_AllSupported)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DumpThroughI2cDev_OneWithoutSpeakers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DumpThroughI2cDev_OneSlow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    // The worker hands its results back through the event loop of this thread; the
    // display manager wants a GUI application, which needs no screen here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The comparison with ddcutil needs a real monitor and ddcutil already there.
    bool haveBus = false;
    const int bus = qEnvironmentVariableIntValue("KOV_BENCH_I2C_BUS", &haveBus);
    const QString ddcutil = QStandardPaths::findExecutable(QStringLiteral("ddcutil"));
    if (haveBus) {
        benchmark::RegisterBenchmark("BM_DDCReadOnRealBus", BM_DDCReadOnRealBus, bus)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(10);
        if (!ddcutil.isEmpty())
            benchmark::RegisterBenchmark("BM_DdcutilGetVcp", BM_DdcutilGetVcp, ddcutil, bus)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(10);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
