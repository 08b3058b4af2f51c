// DDC/CI through the channel's own code against the simulated monitor, with the real
// pauses of the protocol. A read that is answered at once pauses 70 ms (two 10 ms pauses
// before the two transmissions, 50 ms for the answer); a write pauses 20 ms. The
// "overhead_ms" counter is the wall time per operation beyond those pauses; the CPU column
// is the processor time per operation (of the whole process for the worker variants).
//
// Two monitors with the faults real ones show: one that drops messages sooner than 50 ms
// after the one before (each write after the first waits for that quiet time: 60 ms a
// write, and every write lands), and one that needs 120 ms to prepare a reply (its first
// read costs four short attempts and a long one, 660 ms; later reads use the long wait
// from the start, 220 ms).

#include "app/monitors/ddc/DDCChannel.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace kov;

constexpr double kReadPauseMs = 70;
constexpr double kWritePauseMs = 20;
constexpr double kSpacedWritePauseMs = 60;
constexpr double kSlowFirstReadPauseMs = 660;
constexpr double kSlowReadPauseMs = 220;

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
    measure(state, kReadPauseMs, [&] { return QCoro::waitFor(rig.channel.read(VCP::Brightness)).has_value(); });
}

void BM_DDCWriteThroughWorker(benchmark::State& state)
{
    Rig rig;
    qint64 value = 0;
    measure(state, kWritePauseMs, [&] { return QCoro::waitFor(rig.channel.write(VCP::Brightness, ++value % 100)); });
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

} // namespace

BENCHMARK(BM_DDCReadOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCWriteOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCReadThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCWriteThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCWriteOnSpacedMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCFirstReadOfSlowMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DDCReadOfSlowMonitor)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

int main(int argc, char** argv)
{
    // The worker hands its results back through the event loop of this thread.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
