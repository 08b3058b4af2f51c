// The forwarding of the system-volume routing against the audio server's own loopback module,
// on one server. Run it under scripts/with-audio.sh (a private PulseAudio):
//
//   scripts/with-audio.sh build/release/bench/bench_audio
//
// Latency: a noise burst is played to the virtual device and found again, by cross-correlation,
// in what the monitor's device plays; the same burst played straight to the monitor's device
// is the baseline, so the figure is what the forwarding adds. Median of several rounds.
// Load: the CPU time this process (the forwarding's two stream threads and the control thread)
// and the server spend per second of forwarded audio, with the underruns and the ring's short
// reads and skips over the run. KOVANTRI_BENCH_AUDIO_SECONDS sets the length (default 10; the
// goal of no underrun is stated for 60).

#include "app/monitors/audio/Passthrough.h"
#include "fixtures/AudioSignal.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxAudio.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {

using namespace kov;

constexpr double rate = 48000;

struct Server {
    SystemClock clock;
    LinuxAudio audio{clock, QStringLiteral("bench")};
    quint32 virt = 0;
    quint32 monitor = 0;
    std::vector<quint32> modules;

    bool open()
    {
        if (!QTest::qWaitFor([&] { return audio.connected(); }, 5000))
            return false;
        const auto v = QCoro::waitFor(audio.loadNullOutput(QStringLiteral("Kovantri Audio"), rate));
        const auto m = QCoro::waitFor(audio.loadModule(
            QStringLiteral("module-null-sink"),
            QStringLiteral("sink_name=bench_monitor rate=48000 format=float32le "
                           "sink_properties='device.description=\"Bench Monitor\" device.profile.name=hdmi-stereo'")));
        if (!v || !m)
            return false;
        modules = {*v, *m};
        virt = audio.deviceNamed(QStringLiteral("Kovantri Audio"))->id;
        monitor = audio.deviceNamed(QStringLiteral("Bench Monitor"))->id;
        return true;
    }
    ~Server()
    {
        for (quint32 m : modules)
            QCoro::waitFor(audio.unloadModule(m));
    }
    QString sinkKey(quint32 id) const { return audio.device(id)->key; }
};

// Plays a burst to `into` and returns where it starts in what `from` plays, in frames after
// the burst was handed to the server; none when it was not found.
std::optional<double> arrival(Server& s, quint32 into, quint32 from)
{
    test::Recorder recorder(std::size_t(rate * 1.2));
    AudioStreamSetup in;
    in.device = from;
    in.sampleRate = rate;
    in.context = &recorder;
    in.input = &test::Recorder::input;
    auto capture = s.audio.openCapture(in);
    if (!capture.stream)
        return std::nullopt;
    recorder.stream = capture.stream.get();
    capture.stream->start();
    // The burst starts once the capture runs, after a fixed stretch of silence.
    test::Player player;
    const std::vector<float> burst = test::noiseBurst(std::size_t(rate / 10));
    (void)QTest::qWaitFor([&] { return recorder.length.load() > 0; }, 2000);
    const std::size_t startedAt = recorder.length.load();
    player.signal.assign(std::size_t(rate / 10), 0.0f);
    player.signal.insert(player.signal.end(), burst.begin(), burst.end());
    AudioStreamSetup out;
    out.device = into;
    out.sampleRate = rate;
    out.context = &player;
    out.render = &test::Player::render;
    auto playback = s.audio.openPlayback(out);
    if (!playback.stream)
        return std::nullopt;
    playback.stream->start();
    (void)QTest::qWaitFor([&] { return recorder.full(); }, 5000);
    playback.stream.reset();
    capture.stream.reset();
    const auto match = test::bestMatch(recorder.samples, burst);
    if (match.correlation < 0.9)
        return std::nullopt;
    return double(match.lag) - double(startedAt) - rate / 10;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The added latency in ms of whatever forwards `virt` to `monitor` now, over `rounds` rounds.
double addedLatencyMs(Server& s, int rounds, int* misses)
{
    std::vector<double> direct, forwarded;
    for (int i = 0; i < rounds; ++i) {
        if (const auto d = arrival(s, s.monitor, s.monitor))
            direct.push_back(*d);
        else
            ++*misses;
        if (const auto f = arrival(s, s.virt, s.monitor))
            forwarded.push_back(*f);
        else
            ++*misses;
    }
    return (median(forwarded) - median(direct)) / rate * 1000.0;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The server's CPU seconds, from its pid file; 0 when it cannot be read.
double serverCpuSeconds()
{
    QFile pidFile(qEnvironmentVariable("PULSE_RUNTIME_PATH") + QStringLiteral("/pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray pid = pidFile.readAll().trimmed();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

int seconds() { return qEnvironmentVariableIntValue("KOVANTRI_BENCH_AUDIO_SECONDS") > 0 ? qEnvironmentVariableIntValue("KOVANTRI_BENCH_AUDIO_SECONDS") : 10; }

// Keeps the forwarding running with sound played into it for `secs` seconds; fills the load
// counters.
void runLoad(benchmark::State& state, Server& s, Passthrough* passthrough, const std::vector<AudioStream*>& watched)
{
    test::Player player;
    player.signal = test::noiseBurst(std::size_t(rate) * std::size_t(seconds() + 2), 99, 0.2f);
    AudioStreamSetup out;
    out.device = s.virt;
    out.sampleRate = rate;
    out.context = &player;
    out.render = &test::Player::render;
    auto source = s.audio.openPlayback(out);
    source.stream->start();
    QTest::qWait(500); // settle
    const quint64 shortBefore = passthrough ? passthrough->ring().shortReads() : 0;
    const quint64 skipsBefore = passthrough ? passthrough->ring().skips() : 0;
    quint64 underrunsBefore = 0;
    for (auto* w : watched)
        underrunsBefore += w->underruns();
    const double cpu0 = processCpuSeconds();
    const double server0 = serverCpuSeconds();
    QTest::qWait(seconds() * 1000);
    const double cpu = processCpuSeconds() - cpu0;
    const double server = serverCpuSeconds() - server0;
    quint64 underruns = 0;
    for (auto* w : watched)
        underruns += w->underruns();
    source.stream.reset();
    state.counters["client_cpu_ms_per_s"] = cpu * 1000.0 / seconds();
    state.counters["server_cpu_ms_per_s"] = server * 1000.0 / seconds();
    state.counters["underruns"] = double(underruns - underrunsBefore);
    if (passthrough) {
        state.counters["ring_short_reads"] = double(passthrough->ring().shortReads() - shortBefore);
        state.counters["ring_skips"] = double(passthrough->ring().skips() - skipsBefore);
    }
    state.counters["seconds"] = seconds();
}

void BM_Passthrough(benchmark::State& state)
{
    Server s;
    if (!s.open()) {
        state.SkipWithError("no audio server (run under scripts/with-audio.sh)");
        return;
    }
    for (auto _ : state) {
        Passthrough passthrough(s.audio, s.virt, s.monitor);
        passthrough.inputUnit()->start();
        passthrough.outputUnit()->start();
        QTest::qWait(300);
        int misses = 0;
        state.counters["latency_ms"] = addedLatencyMs(s, 5, &misses);
        state.counters["missed_rounds"] = misses;
        runLoad(state, s, &passthrough, {passthrough.outputUnit()});
    }
}

void loopback(benchmark::State& state, const QString& extra)
{
    Server s;
    if (!s.open()) {
        state.SkipWithError("no audio server (run under scripts/with-audio.sh)");
        return;
    }
    for (auto _ : state) {
        const auto module = QCoro::waitFor(s.audio.loadModule(
            QStringLiteral("module-loopback"),
            QStringLiteral("source=%1.monitor sink=%2 %3").arg(s.sinkKey(s.virt), s.sinkKey(s.monitor), extra)));
        if (!module) {
            state.SkipWithError("module-loopback was refused");
            return;
        }
        QTest::qWait(1500); // the loopback adjusts its latency at first
        int misses = 0;
        state.counters["latency_ms"] = addedLatencyMs(s, 5, &misses);
        state.counters["missed_rounds"] = misses;
        runLoad(state, s, nullptr, {});
        QCoro::waitFor(s.audio.unloadModule(*module));
    }
}

void BM_ModuleLoopbackDefault(benchmark::State& state) { loopback(state, QString()); }
void BM_ModuleLoopback30ms(benchmark::State& state) { loopback(state, QStringLiteral("latency_msec=30")); }

BENCHMARK(BM_Passthrough)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleLoopbackDefault)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleLoopback30ms)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
