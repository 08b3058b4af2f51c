// Start-up on the simulated desktop: from process start to the tray panel being ready,
// and the resident memory at that point. The app reports readiness on stderr when
// KOVANTRI_EXIT_WHEN_READY is set, then exits. The clock stops at the report: the exit
// after it waits for the DDC transaction the panel's first refresh began, which is no part
// of starting.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_StartupToPanelReady(benchmark::State& state)
{
    QTemporaryDir home;
    double rssKb = 0;
    for (auto _ : state) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KOVANTRI_PLATFORM", "sim");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("KOVANTRI_EXIT_WHEN_READY", "1");
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.setReadChannel(QProcess::StandardError);
        p.start(KOVANTRI_BINARY, {});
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
        if (readyNs < 0 || p.exitCode() != 0 || at < 0) {
            state.SkipWithError("the app did not report readiness");
            return;
        }
        state.SetIterationTime(double(readyNs) / 1e9);
        rssKb = err.mid(at + 13).split('\n').first().toDouble();
    }
    state.counters["rss_kb"] = rssKb;
}
BENCHMARK(BM_StartupToPanelReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
