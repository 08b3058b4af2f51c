// A slider drag as the menu makes it: one set() per pixel of travel, 60 per second for two
// seconds, against the simulated monitor over the real DDC channel with the real protocol
// pauses, with the settings in a real file. Reports how many writes reached the monitor, how
// long after the last set() the last write landed, whether the last value written is the
// last value set, and how many times the settings file was written for the drag (the
// writes on the way and the one when the app quits).

#include "app/monitors/ddc/DDCBackend.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/monitors/MonitorController.h"
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/sim/SimMccsMonitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

using namespace kov;

class OneMonitor final : public BackendFactory {
public:
    explicit OneMonitor(DDCChannelPtr channel) : m_channel(std::move(channel)) {}
    MonitorBackendPtr makeDDC(const Monitor&, bool lg) override { return std::make_shared<DDCBackend>(m_channel, lg); }
    MonitorBackendPtr makeNetwork(const MonitorSettings&) override { return nullptr; }
    QCoro::Task<bool> probe(const Monitor&) override { co_return true; }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return false; }

private:
    DDCChannelPtr m_channel;
};

int setWrites(const SimMccsMonitor& m)
{
    int n = 0;
    for (const auto& msg : m.messages()) {
        // Set VCP: 51 84 03 10 hi lo chk (source byte first); each write is sent twice.
        if (msg.bytes.size() >= 4 && quint8(msg.bytes[2]) == 0x03 && quint8(msg.bytes[3]) == 0x10)
            ++n;
    }
    return n / 2;
}

void BM_SliderDrag(benchmark::State& state)
{
    constexpr int steps = 120; // two seconds at 60 per second
    double writes = 0, lagMs = 0, lastOk = 1, fileWrites = 0, savedOk = 1;
    for (auto _ : state) {
        auto time = std::make_shared<SystemSleeper>();
        auto sim = std::make_shared<SimMccsMonitor>(QStringLiteral("bench"), time);
        auto channel = std::make_shared<DDCChannel>(sim, time);
        QTemporaryDir home;
        SystemClock clock;
        FileDefaults defaults(home.filePath(QStringLiteral("defaults.json")), clock);
        SettingsStore store(defaults);
        Monitor m;
        m.key = QStringLiteral("BENCH");
        m.ddc = channel;
        auto c = std::make_shared<MonitorController>(m, store, std::make_shared<OneMonitor>(channel));
        QEventLoop loop;
        int i = 0;
        QElapsedTimer sinceLast;
        qint64 lastSet = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            lastSet = 10 + (i * 80) / (steps - 1); // 10 → 90 over the drag
            c->set(Control::Brightness, double(lastSet), true);
            if (++i == steps) {
                tick.stop();
                sinceLast.start();
            }
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (i == steps && sim->value(0x10) && sim->value(0x10)->current == lastSet)
                loop.quit();
        });
        tick.start(1000 / 60);
        poll.start(1);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit); // never hang a benchmark
        loop.exec();
        lagMs += double(sinceLast.nsecsElapsed()) / 1e6;
        writes += setWrites(*sim);
        lastOk = std::min(lastOk, sim->value(0x10) && sim->value(0x10)->current == lastSet ? 1.0 : 0.0);
        defaults.flush(); // as on quit
        fileWrites += defaults.fileWrites();
        FileDefaults onDisk(defaults.path(), clock);
        const auto doc = QJsonDocument::fromJson(onDisk.data(QStringLiteral("monitors.v1")).value_or(QByteArray()));
        const bool saved = doc.object().value(QStringLiteral("BENCH")).toObject().value(QStringLiteral("brightness")).toInteger() == lastSet;
        savedOk = std::min(savedOk, saved ? 1.0 : 0.0);
    }
    state.counters["sets"] = steps;
    state.counters["writes"] = benchmark::Counter(writes, benchmark::Counter::kAvgIterations);
    state.counters["last_write_lag_ms"] = benchmark::Counter(lagMs, benchmark::Counter::kAvgIterations);
    state.counters["last_value_written"] = lastOk;
    state.counters["file_writes"] = benchmark::Counter(fileWrites, benchmark::Counter::kAvgIterations);
    state.counters["last_value_saved"] = savedOk;
}
BENCHMARK(BM_SliderDrag)->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
