// Start-up on the simulated desktop: from process start to the tray panel being ready
// (laid out, not painted), and the resident memory at that point, beside a bare Qt program
// that makes and lays out a panel of the same rows and nothing else (bench_bare_panel),
// the two started by turns in the same run. Both report readiness on stderr (the app when
// KOVANTRI_EXIT_WHEN_READY is set), then exit. The clock stops at the report: the app's
// exit after it waits for the DDC transaction the panel's first refresh began, which is no
// part of starting.
//
// Counters (medians): app_ms and bare_ms to "ready", beyond_bare_ms (the app's own share:
// the median of the differences of each pair), and the resident memory of each.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

struct Ready {
    double ms = 0;
    double rssKb = 0;
};

// Starts program and waits for its "ready" line.
std::optional<Ready> timeToReady(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    QByteArray err;
    qint64 readyNs = -1;
    while (readyNs < 0 && p.state() != QProcess::NotRunning && t.elapsed() < 60000) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        if (err.contains("ready rss_kb=") && err.indexOf('\n', err.indexOf("ready rss_kb=")) >= 0)
            readyNs = t.nsecsElapsed();
    }
    p.waitForFinished(60000);
    err += p.readAllStandardError();
    const auto at = err.indexOf("ready rss_kb=");
    if (readyNs < 0 || p.exitCode() != 0 || at < 0)
        return std::nullopt;
    return Ready{double(readyNs) / 1e6, err.mid(at + 13).split('\n').first().toDouble()};
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

static void BM_StartupToPanelReady(benchmark::State& state)
{
    QTemporaryDir home;
    // A runtime directory and no bus of its own: a copy already running in the session
    // is left out of it.
    QDir(home.path()).mkdir("run");
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVANTRI_PLATFORM", "sim");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KOVANTRI_EXIT_WHEN_READY", "1");
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    std::vector<double> app, bare, beyond, appRss, bareRss;
    for (auto _ : state) {
        // By turns, so a busy moment of the machine weighs on both alike.
        const auto b = timeToReady(QStringLiteral(BARE_PANEL_BINARY), env);
        const auto a = timeToReady(QStringLiteral(KOVANTRI_BINARY), env);
        if (!a || !b) {
            state.SkipWithError(a ? "the bare panel did not report readiness" : "the app did not report readiness");
            return;
        }
        state.SetIterationTime(a->ms / 1000);
        app.push_back(a->ms);
        bare.push_back(b->ms);
        beyond.push_back(a->ms - b->ms);
        appRss.push_back(a->rssKb);
        bareRss.push_back(b->rssKb);
    }
    state.counters["app_ms"] = median(app);
    state.counters["bare_ms"] = median(bare);
    state.counters["beyond_bare_ms"] = median(beyond);
    state.counters["rss_kb"] = median(appRss);
    state.counters["bare_rss_kb"] = median(bareRss);
}
BENCHMARK(BM_StartupToPanelReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
