// DDC/CI through the channel's own code against the simulated monitor, with the real
// pauses of the protocol. A read that is answered at once pauses 70 ms (two 10 ms pauses
// before the two transmissions, 50 ms for the answer); a write pauses 20 ms. The
// "overhead_ms" counter is the wall time per operation beyond those pauses; the CPU column
// is the processor time per operation (of the whole process for the worker variants).

#include "app/monitors/ddc/DDCChannel.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace kov;

constexpr double kReadPauseMs = 70;
constexpr double kWritePauseMs = 20;

struct Rig {
    std::shared_ptr<SystemSleeper> time = std::make_shared<SystemSleeper>();
    std::shared_ptr<SimMccsMonitor> monitor = std::make_shared<SimMccsMonitor>(QStringLiteral("bench"), time);
    DDCChannel channel{monitor, time};
};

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

} // namespace

BENCHMARK(BM_DDCReadOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCWriteOnCallingThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DDCReadThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DDCWriteThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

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
