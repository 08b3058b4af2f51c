// Start-up on the simulated desktop: from process start to the tray panel being ready,
// and the resident memory at that point. The app reports readiness on stderr when
// KOVANTRI_EXIT_WHEN_READY is set, then exits. The clock stops at the report: the exit
// after it waits for the DDC transaction the panel's first refresh began, which is no part
// of starting.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_StartupToPanelReady(benchmark::State& state)
{
    QTemporaryDir home;
    // A runtime directory and no bus of its own: a copy already running in the session
    // would otherwise be asked to show its panel, and this start would end at once.
    QDir(home.path()).mkdir("run");
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    double rssKb = 0;
    for (auto _ : state) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("KOVANTRI_PLATFORM", "sim");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home.path());
        env.insert("KOVANTRI_EXIT_WHEN_READY", "1");
        env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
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
