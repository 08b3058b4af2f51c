// The audio plug-in's I/O path as its PipeWire host drives it: the CPU one second of 48 kHz
// stereo costs (zero timestamp, write and read of every cycle), and how far behind the write
// the loopback hands the audio back. Plain `bench_driver`, no server needed.
#include "driver/Tarnwell.h"
#include "driver/pipewire/IoCycle.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

UInt64 g_now = 1000000;

struct Loaded {
    AudioServerPlugInDriverRef driver = nullptr;
    AudioServerPlugInHostInterface host{};

    Loaded()
    {
        Tarnwell_ResetToLoadState();
        TarnwellEnvironment env{};
        env.hostTime = [](void*) { return g_now; };
        env.timebaseNumerator = env.timebaseDenominator = 1;
        Tarnwell_SetEnvironment(&env);
        void* factory = Tarnwell_Create(nullptr, kAudioServerPlugInTypeUUID);
        void* d = nullptr;
        (*static_cast<AudioServerPlugInDriverRef>(factory))->QueryInterface(factory, kAudioServerPlugInDriverInterfaceUUID, &d);
        driver = static_cast<AudioServerPlugInDriverRef>(d);
        (*driver)->Initialize(driver, &host);
        (*driver)->StartIO(driver, 3, 0);
    }
    ~Loaded()
    {
        (*driver)->StopIO(driver, 3, 0);
        Tarnwell_ResetToLoadState();
        Tarnwell_SetEnvironment(nullptr);
    }
};

// One second of audio per iteration in blocks of `frames` (the graph's quantum).
void BM_IOCyclePerAudioSecond(benchmark::State& state)
{
    Loaded plugIn;
    const auto& ops = **plugIn.driver;
    const UInt32 frames = UInt32(state.range(0));
    const double ticks = 1e9 / 48000;
    kovantri::host::IoCursors cursors;
    std::vector<Float32> out(size_t(frames) * 2, 0.25f), in(size_t(frames) * 2);
    double lag = 0;
    for (auto _ : state) {
        for (UInt32 done = 0; done < 48000; done += frames) {
            g_now += UInt64(frames * ticks);
            Float64 zs;
            UInt64 zh, seed;
            ops.GetZeroTimeStamp(plugIn.driver, 3, 0, &zs, &zh, &seed);
            const double now = kovantri::host::IoCursors::currentTime(zs, zh, g_now, ticks);
            auto w = cursors.write(now, frames);
            ops.DoIOOperation(plugIn.driver, 3, 7, 0, kAudioServerPlugInIOOperationWriteMix, frames, &w, out.data(), nullptr);
            auto r = cursors.read(now, frames);
            ops.DoIOOperation(plugIn.driver, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, frames, &r, in.data(), nullptr);
            lag = w.mOutputTime.mSampleTime - r.mInputTime.mSampleTime;
            benchmark::DoNotOptimize(in.data());
        }
    }
    // The share of one core that real-time audio costs, and how long after it was written a
    // frame comes back (sink and source in the same cycle).
    state.counters["cpu_share"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["loopback_ms"] = lag / 48.0;
}
BENCHMARK(BM_IOCyclePerAudioSecond)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
