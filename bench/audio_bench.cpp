// The forwarding of the system-volume routing beside the audio server's own loopback module, in
// one run on one server. Run it under scripts/with-audio.sh (a private PulseAudio) or
// scripts/with-pipewire.sh (a private PipeWire with its pulse server):
//
//   scripts/with-audio.sh build/release/bench/bench_audio
//
// Under with-pipewire.sh the Kovantri Audio module is installed first, so the forwarding runs on
// its real path: the module's own, in the server's audio thread. Noise is played into the
// virtual device for KOVANTRI_BENCH_AUDIO_SECONDS (default 60). The player keeps 200 ms queued
// at the server, as ordinary players do (far more than the app's own 30 ms streams): a
// realistic source, so that a stall of the graph empties no queue of the bench's own and the
// jumps count what the path under test does, not the bench's source. The latency is measured
// from the device's input, so that queue does not enter it; the median from what was played
// includes it (the player stamps a block when it hands it over, not when it plays). What
// the device gives back (the input the forwarding reads) and what the monitor's device plays
// are both recorded, each block stamped with the monotonic clock when it arrived; the player
// stamps each block it hands over too. Every 4096-frame chunk is found again in the output by
// cross-correlation, and its lag turned into time through the stamps:
// - from the device's input: the latency the forwarding adds (the two captures have the same
//   delay of their own, which cancels);
// - from what was played: what reaches the monitor at all. The device's own input may lose
//   sound before the forwarding ever sees it, so jumps, damaged chunks and the sound lost are
//   counted against what was played, not against that input.
// A chunk whose lag moved by more than a millisecond from the one before is a jump; one that
// does not match (correlation below 0.9) is damaged, and below 0.5 lost. Reported: latency
// min/median/max (from the input) and the median from what was played, jumps, damaged chunks,
// milliseconds lost, the CPU time of this process and of the server per second, and for the
// forwarding the ring's short reads and skips.
// Where a jump comes from: played_input_jumps are those already in the device's input (sound
// lost before any forwarding saw it), player_underruns the times the player's own stream ran
// dry, and, for the server's forwarding, server_forward_gaps the breaks it counted in what it
// played itself. KOVANTRI_BENCH_TRACE_JUMPS=1 prints where each jump and damaged chunk is.
// A jump is a whole chunk found at another lag than the last whole one (damaged chunks between
// them are counted as damaged, not as a jump too).

#include "app/monitors/audio/Passthrough.h"
#include "fixtures/AudioSignal.h"
#include "platform/Clock.h"
#include "platform/linux/LinuxAudio.h"
#include "platform/linux/LinuxAudioPlugIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using namespace kov;

constexpr double rate = 48000;
constexpr std::size_t chunk = 4096;

int seconds()
{
    const int s = qEnvironmentVariableIntValue("KOVANTRI_BENCH_AUDIO_SECONDS");
    return s > 0 ? s : 60;
}

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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
        // The server's own Kovantri Audio where the module is loaded, else the stand-in.
        if (!audio.deviceNamed(QStringLiteral("Kovantri Audio"))) {
            const auto v = QCoro::waitFor(audio.loadNullOutput(QStringLiteral("Kovantri Audio"), rate));
            if (!v)
                return false;
            modules.push_back(*v);
        }
        const auto m = QCoro::waitFor(audio.loadModule(
            QStringLiteral("module-null-sink"),
            QStringLiteral("sink_name=bench_monitor rate=48000 format=float32le "
                           "sink_properties='device.description=\"Bench Monitor\" device.profile.name=hdmi-stereo'")));
        if (!m)
            return false;
        modules.push_back(*m);
        if (!QTest::qWaitFor([&] { return audio.deviceNamed(QStringLiteral("Kovantri Audio")) && audio.deviceNamed(QStringLiteral("Bench Monitor")); }, 5000))
            return false;
        virt = audio.deviceNamed(QStringLiteral("Kovantri Audio"))->id;
        monitor = audio.deviceNamed(QStringLiteral("Bench Monitor"))->id;
        return true;
    }
    ~Server()
    {
        for (quint32 m : modules)
            QCoro::waitFor(audio.unloadModule(m));
    }
};

// The left channel of a signal that went by and, per block, when it went by.
struct Timeline {
    explicit Timeline(std::size_t frames) : samples(frames), stamps(frames / 16 + 1024) {}
    struct Stamp {
        double at = 0;
        std::size_t frames = 0; // frames gone by once this block was
    };
    std::vector<float> samples;
    std::vector<Stamp> stamps;
    std::atomic<std::size_t> length{0};
    std::atomic<std::size_t> stampCount{0};

    void stamp(double now, std::size_t at)
    {
        length.store(at, std::memory_order_release);
        const std::size_t s = stampCount.load(std::memory_order_relaxed);
        if (s < stamps.size()) {
            stamps[s] = Stamp{now, at};
            stampCount.store(s + 1, std::memory_order_release);
        }
    }

    // When frame `frame` went by: the earliest estimate of the blocks around it (a block that
    // was handed over late only says it went by no later than that).
    double timeOf(std::size_t frame) const
    {
        const std::size_t count = stampCount.load(std::memory_order_acquire);
        const double window = rate; // a second either way
        double best = 1e300;
        for (std::size_t i = 0; i < count; ++i) {
            const double distance = std::abs(double(stamps[i].frames) - double(frame));
            if (distance > window)
                continue;
            best = std::min(best, stamps[i].at - double(stamps[i].frames) / rate);
        }
        return best + double(frame) / rate;
    }
};

// Plays noise into a playback stream, stamping each block as it is handed over.
struct TimedPlayer : Timeline {
    explicit TimedPlayer(std::vector<float> signal) : Timeline(signal.size()) { samples = std::move(signal); }

    static int render(void* context, AudioBufferList* list, quint32 frames)
    {
        auto* self = static_cast<TimedPlayer*>(context);
        const double now = monotonicSeconds();
        const std::size_t pos = self->length.load(std::memory_order_relaxed);
        for (quint32 b = 0; b < list->count; ++b) {
            float* out = list->buffers[b].data;
            if (!out)
                continue;
            for (quint32 i = 0; i < frames; ++i)
                out[i] = pos + i < self->samples.size() ? self->samples[pos + i] : 0.0f;
        }
        self->stamp(now, std::min(pos + frames, self->samples.size()));
        return 0;
    }
};

// Keeps the left channel of a capture stream and, per block, when it arrived.
struct TimedRecorder : Timeline {
    using Timeline::Timeline;
    AudioStream* stream = nullptr;
    float scratch[2][4096];

    static int input(void* context, quint32 frames)
    {
        auto* self = static_cast<TimedRecorder*>(context);
        const double now = monotonicSeconds();
        if (const auto end = test::pullLeftChannel(*self->stream, self->scratch, frames, self->samples,
                                                   self->length.load(std::memory_order_relaxed)))
            self->stamp(now, *end);
        return 0;
    }
};

double correlationAt(const std::vector<float>& recording, std::size_t lag, const float* reference, std::size_t n)
{
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = recording[lag + i];
        const double y = reference[i];
        dot += x * y;
        a += x * x;
        b += y * y;
    }
    return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
}

// The lag in [from, to) where the reference matches best.
std::pair<std::ptrdiff_t, double> search(const std::vector<float>& recording, std::ptrdiff_t from, std::ptrdiff_t to,
                                         const float* reference, std::size_t n)
{
    from = std::max<std::ptrdiff_t>(from, 0);
    to = std::min<std::ptrdiff_t>(to, std::ptrdiff_t(recording.size()) - std::ptrdiff_t(n));
    std::pair<std::ptrdiff_t, double> best{-1, 0};
    for (std::ptrdiff_t lag = from; lag < to; ++lag) {
        const double c = correlationAt(recording, std::size_t(lag), reference, n);
        if (c > best.second)
            best = {lag, c};
    }
    return best;
}

struct Result {
    std::vector<double> latencyMs;
    int jumps = 0;
    int damaged = 0;
    // Chunks that are not there at all (a chunk read between frames, as drift is taken up,
    // matches at about 0.7 and is damaged, not lost).
    int lost = 0;
    int chunks = 0;
};

// KOVANTRI_BENCH_TRACE_JUMPS=1: each jump and damaged chunk is printed, with where it is.
bool traceJumps()
{
    static const bool on = qEnvironmentVariableIsSet("KOVANTRI_BENCH_TRACE_JUMPS");
    return on;
}

// `out` against `in`, the reference; `path` names the two in what is printed.
Result analyse(const Timeline& in, const Timeline& out, const char* path)
{
    if (traceJumps())
        qWarning("%s", path);
    Result r;
    const std::size_t inLength = in.length.load();
    const std::size_t outLength = out.length.load();
    std::vector<float> output(out.samples.begin(), out.samples.begin() + std::ptrdiff_t(outLength));
    // Where the last whole chunk was found, and where it starts in the reference.
    std::optional<std::ptrdiff_t> previous;
    std::size_t previousAt = 0;
    constexpr std::size_t probe = 1024;
    // The first second settles; the last one may not have come out yet.
    for (std::size_t at = std::size_t(rate); at + chunk + std::size_t(rate) < inLength; at += chunk) {
        ++r.chunks;
        const float* reference = in.samples.data() + at;
        std::pair<std::ptrdiff_t, double> found;
        // Where the chunk should be at the last whole one's lag: damaged chunks in between have
        // not moved it.
        const std::ptrdiff_t expected = previous ? *previous + std::ptrdiff_t(at - previousAt) : 0;
        if (previous) {
            // Give or take what a jump could move it.
            found = search(output, expected - 4096, expected + 4096, reference, probe);
        }
        if (!previous || found.second < 0.9) {
            // Lost: searched for in the output from a little before this moment to a second after.
            const double when = in.timeOf(at) - out.timeOf(0);
            const std::ptrdiff_t guess = std::ptrdiff_t((when - 0.05) * rate);
            found = search(output, guess, guess + std::ptrdiff_t(rate), reference, probe);
        }
        const double whole = found.first >= 0 && std::size_t(found.first) + chunk <= outLength
            ? correlationAt(output, std::size_t(found.first), reference, chunk)
            : 0;
        if (whole < 0.9) {
            if (traceJumps())
                qWarning("damaged at %.3f s of the reference: correlation %.3f", double(at) / rate, whole);
            ++r.damaged;
            r.lost += whole < 0.5;
            continue;
        }
        if (previous && std::abs(double(found.first - expected)) > rate / 1000) {
            ++r.jumps;
            if (traceJumps())
                qWarning("jump at %.3f s of the reference: %td frames", double(at) / rate, found.first - expected);
        }
        previous = found.first;
        previousAt = at;
        r.latencyMs.push_back((out.timeOf(std::size_t(found.first)) - in.timeOf(at)) * 1000.0);
    }
    std::sort(r.latencyMs.begin(), r.latencyMs.end());
    return r;
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The server's CPU seconds, from its pid file (PulseAudio, or the PipeWire wrapper's); 0 when
// it cannot be read.
double serverCpuSeconds()
{
    QByteArray pid;
    for (const QString& path : {qEnvironmentVariable("PULSE_RUNTIME_PATH") + QStringLiteral("/pid"),
                                qEnvironmentVariable("KOVANTRI_PW_TMP") + QStringLiteral("/pipewire.pid")}) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            pid = f.readAll().trimmed();
            break;
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    if (pid.isEmpty() || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The breaks the server's own forwarding counted in what it played (its node's
// "kovantri.forward.gaps"); -1 where there is no such node.
double serverForwardGaps()
{
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    if (!dump.waitForFinished(5000))
        return -1;
    const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    for (const QJsonValue& object : objects) {
        const QJsonObject props = object[QLatin1String("info")][QLatin1String("props")].toObject();
        if (props[QLatin1String("node.name")].toString() != QLatin1String("kovantri_audio.forward"))
            continue;
        const QJsonValue gaps = props[QLatin1String("kovantri.forward.gaps")];
        return gaps.isString() ? gaps.toString().toDouble() : gaps.toDouble(-1);
    }
    return -1;
}

// Plays noise into the virtual device while whatever forwards it runs, records both sides
// and fills the counters.
void measure(benchmark::State& state, Server& s, Passthrough* passthrough)
{
    const std::size_t frames = std::size_t(rate) * std::size_t(seconds() + 3);
    TimedRecorder in(frames), out(frames);
    std::vector<AudioStreamResult> captures;
    for (auto [recorder, device] : {std::pair{&in, s.virt}, std::pair{&out, s.monitor}}) {
        AudioStreamSetup setup;
        setup.device = device;
        setup.sampleRate = rate;
        setup.context = recorder;
        setup.input = &TimedRecorder::input;
        captures.push_back(s.audio.openCapture(setup));
        if (!captures.back().stream) {
            state.SkipWithError("a capture stream could not be opened");
            return;
        }
        recorder->stream = captures.back().stream.get();
    }
    TimedPlayer player(test::noiseBurst(frames, 99, 0.2f));
    AudioStreamSetup play;
    play.device = s.virt;
    play.sampleRate = rate;
    play.context = &player;
    play.render = &TimedPlayer::render;
    play.queuedSeconds = 0.2;
    auto source = s.audio.openPlayback(play);
    if (!source.stream) {
        state.SkipWithError("the player could not be opened");
        return;
    }
    for (auto& c : captures)
        c.stream->start();
    const quint64 shortBefore = passthrough ? passthrough->ring().shortReads() : 0;
    const quint64 skipsBefore = passthrough ? passthrough->ring().skips() : 0;
    const bool byServer = passthrough && passthrough->forwardedByServer();
    const double gapsBefore = byServer ? serverForwardGaps() : -1;
    const double cpu0 = processCpuSeconds();
    const double server0 = serverCpuSeconds();
    source.stream->start();
    QTest::qWait((seconds() + 1) * 1000);
    const double cpu = processCpuSeconds() - cpu0;
    const double server = serverCpuSeconds() - server0;
    const quint64 underruns = source.stream->underruns();
    const double gapsAfter = byServer ? serverForwardGaps() : -1;
    source.stream.reset();
    QTest::qWait(500);
    captures.clear();

    const Result r = analyse(in, out, "device input -> monitor");
    const Result whole = analyse(player, out, "played -> monitor");
    const Result before = analyse(player, in, "played -> device input");
    const auto at = [](const Result& x, double q) {
        return x.latencyMs.empty() ? 0.0 : x.latencyMs[std::size_t(q * double(x.latencyMs.size() - 1))];
    };
    state.counters["latency_min_ms"] = at(r, 0);
    state.counters["latency_median_ms"] = at(r, 0.5);
    state.counters["latency_max_ms"] = at(r, 1);
    state.counters["played_latency_median_ms"] = at(whole, 0.5);
    state.counters["jumps"] = whole.jumps;
    state.counters["damaged_chunks"] = whole.damaged;
    state.counters["lost_ms"] = double(whole.lost) * double(chunk) * 1000.0 / rate;
    state.counters["chunks"] = whole.chunks;
    state.counters["input_jumps"] = r.jumps;
    state.counters["input_damaged_chunks"] = r.damaged;
    state.counters["player_underruns"] = double(underruns);
    state.counters["played_input_jumps"] = before.jumps;
    if (gapsBefore >= 0 && gapsAfter >= 0)
        state.counters["server_forward_gaps"] = gapsAfter - gapsBefore;
    state.counters["client_cpu_ms_per_s"] = cpu * 1000.0 / (seconds() + 1);
    state.counters["server_cpu_ms_per_s"] = server * 1000.0 / (seconds() + 1);
    if (passthrough) {
        state.counters["ring_short_reads"] = double(passthrough->ring().shortReads() - shortBefore);
        state.counters["ring_skips"] = double(passthrough->ring().skips() - skipsBefore);
        state.counters["ring_target_frames"] = double(passthrough->ring().steadyTarget());
    }
}

// The bench's sound server, or a skip that says how to get one.
bool openOrSkip(Server& s, benchmark::State& state)
{
    if (s.open())
        return true;
    state.SkipWithError("no audio server (run under scripts/with-audio.sh or with-pipewire.sh)");
    return false;
}

// Starts both streams of the forwarding and lets them settle.
void startForwarding(Passthrough& passthrough)
{
    passthrough.inputUnit()->start();
    passthrough.outputUnit()->start();
    QTest::qWait(300);
}

void BM_Passthrough(benchmark::State& state)
{
    Server s;
    if (!openOrSkip(s, state))
        return;
    for (auto _ : state) {
        Passthrough passthrough(s.audio, s.virt, s.monitor);
        startForwarding(passthrough);
        measure(state, s, &passthrough);
        state.counters["by_server"] = passthrough.forwardedByServer();
    }
}

// Nothing plays into the device: the CPU time of this process and of the server per second
// while the forwarding runs (argument 0) and while it rests (1).
void BM_PassthroughIdle(benchmark::State& state)
{
    Server s;
    if (!openOrSkip(s, state))
        return;
    for (auto _ : state) {
        Passthrough passthrough(s.audio, s.virt, s.monitor);
        passthrough.inputUnit()->start();
        passthrough.outputUnit()->start();
        if (state.range(0))
            passthrough.rest();
        QTest::qWait(1000);
        const double cpu0 = processCpuSeconds();
        const double server0 = serverCpuSeconds();
        QTest::qWait(seconds() * 1000);
        state.counters["idle_client_cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / seconds();
        state.counters["idle_server_cpu_ms_per_s"] = (serverCpuSeconds() - server0) * 1000.0 / seconds();
    }
}

// Plays a second of noise, from its first frame, into `target` while the monitor's device is
// recorded: how many milliseconds of its start never came out.
double headLostMs(Server& s, quint32 target)
{
    test::Recorder recorder(std::size_t(rate * 2.5));
    AudioStreamSetup in;
    in.device = s.monitor;
    in.sampleRate = rate;
    in.context = &recorder;
    in.input = &test::Recorder::input;
    auto capture = s.audio.openCapture(in);
    if (!capture.stream)
        return -1;
    recorder.stream = capture.stream.get();
    capture.stream->start();
    QTest::qWait(300);
    test::Player player;
    player.signal = test::noiseBurst(std::size_t(rate), 4242, 0.3f);
    AudioStreamSetup out;
    out.device = target;
    out.sampleRate = rate;
    out.context = &player;
    out.render = &test::Player::render;
    auto playback = s.audio.openPlayback(out);
    if (!playback.stream)
        return -1;
    playback.stream->start();
    (void)QTest::qWaitFor([&] { return recorder.full(); }, 10000); // what arrived by then is measured
    playback.stream.reset();
    capture.stream.reset();
    // A piece a quarter of a second in tells where the burst came out (before the forwarding,
    // settled after its start, may take up drift by interpolating); the start is then checked
    // in 1 ms steps (5 ms windows).
    const std::size_t middle = std::size_t(rate / 4), step = std::size_t(rate / 1000), window = std::size_t(rate / 200);
    const std::vector<float> part(player.signal.begin() + std::ptrdiff_t(middle),
                                  player.signal.begin() + std::ptrdiff_t(middle + 4800));
    const test::Match m = test::bestMatch(recorder.samples, part);
    const std::ptrdiff_t start = m.lag - std::ptrdiff_t(middle);
    if (m.correlation < 0.9 || start < 0) {
        qWarning("bench_audio: the burst did not come out whole (correlation %.3f, start %td)", m.correlation, start);
        return -1;
    }
    std::size_t lost = 0;
    while (lost < middle
           && correlationAt(recorder.samples, std::size_t(start) + lost, player.signal.data() + lost, window) < 0.9)
        lost += step;
    return double(lost) * 1000.0 / rate;
}

// A sound that wakes the resting forwarding: the start it loses (wake_lost_ms), against the same
// sound played straight to the monitor's device (direct_lost_ms).
void BM_PassthroughWake(benchmark::State& state)
{
    Server s;
    if (!openOrSkip(s, state))
        return;
    for (auto _ : state) {
        Passthrough passthrough(s.audio, s.virt, s.monitor);
        startForwarding(passthrough);
        passthrough.rest();
        // As the routing does: whatever plays into the device wakes it.
        QObject guard;
        QObject::connect(&s.audio, &Audio::playingChanged, &guard, [&](quint32 device) {
            if (device == s.virt && s.audio.playing(s.virt).value_or(false))
                passthrough.resume();
        });
        QTest::qWait(1000);
        state.counters["wake_lost_ms"] = headLostMs(s, s.virt);
        state.counters["direct_lost_ms"] = headLostMs(s, s.monitor);
    }
}

void loopback(benchmark::State& state, const QString& extra)
{
    Server s;
    if (!openOrSkip(s, state))
        return;
    for (auto _ : state) {
        // From the same input the forwarding reads.
        const auto module = QCoro::waitFor(s.audio.loadModule(
            QStringLiteral("module-loopback"),
            QStringLiteral("source=%1 sink=%2 %3").arg(s.audio.captureSourceOf(s.virt), s.audio.device(s.monitor)->key, extra)));
        if (!module) {
            state.SkipWithError("module-loopback was refused");
            return;
        }
        QTest::qWait(1500); // the loopback adjusts its latency at first
        measure(state, s, nullptr);
        QCoro::waitFor(s.audio.unloadModule(*module));
    }
}

void BM_ModuleLoopbackDefault(benchmark::State& state) { loopback(state, QString()); }
void BM_ModuleLoopback30ms(benchmark::State& state) { loopback(state, QStringLiteral("latency_msec=30")); }

BENCHMARK(BM_Passthrough)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassthroughIdle)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassthroughWake)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleLoopbackDefault)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleLoopback30ms)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Under scripts/with-pipewire.sh the forwarding is measured on its real path: the Kovantri Audio
// module is installed as the app installs it, and the forwarding reads the module's own input.
void installModuleUnderPipeWire()
{
    const QString restart = qEnvironmentVariable("KOVANTRI_TEST_RESTART_AUDIO_SERVER");
    if (restart.isEmpty())
        return;
    LinuxAudioPlugIn::Paths paths = LinuxAudioPlugIn::standardPaths();
    paths.module = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../libpipewire-module-kovantri.so"));
    paths.restart = {restart};
    LinuxAudioPlugIn plugIn(paths);
    if (QCoro::waitFor(plugIn.install()) != AudioPlugIn::Result::Done)
        qWarning("bench_audio: the module could not be installed; the stand-in is measured");
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    installModuleUnderPipeWire();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
