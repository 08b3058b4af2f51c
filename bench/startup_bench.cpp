// Start-up: from process start to the tray panel being ready (laid out), and the memory at
// that point, beside two yardsticks started by turns in the same run:
//   bench_bare_panel  a bare Qt program that lays out a panel of the same rows and nothing else;
//   bench_fair_panel  a plain Qt program that builds and shows a panel of the same content as
//                     the app's two-monitor panel (the same kinds and number of widgets, the
//                     same symbols), so the ratio against it is what the app adds.
// All report readiness on stderr (the app when KOVANTRI_EXIT_WHEN_READY is set), then exit.
// The clock stops at the report: the app's exit after it waits for the DDC transaction the
// panel's first refresh began, which is no part of starting.
//
// Two platforms: offscreen (always), and the X server of $DISPLAY (run under
// scripts/with-x11.sh: Xvfb with openbox; skipped without a display).
//
// Counters (medians): app_ms, bare_ms and fair_ms to "ready"; beyond_bare_ms (the median of
// each round's difference); vs_fair (the median of each round's ratio app/fair); the resident
// memory of each; uss_kb and fair_uss_kb (private memory) and uss_vs_fair.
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
    double ussKb = 0;
};

// A number after "name=" in the line.
double field(const QByteArray& line, const char* name)
{
    const QByteArray key = QByteArray(name) + '=';
    const auto at = line.indexOf(key);
    return at < 0 ? 0 : line.mid(at + key.size()).split(' ').first().toDouble();
}

// Starts program and waits for its "ready" line.
std::optional<Ready> timeToReady(const QString& program, const QProcessEnvironment& env, const QStringList& arguments = {})
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    p.start(program, arguments);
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
    const QByteArray line = err.mid(at).split('\n').first();
    return Ready{double(readyNs) / 1e6, field(line, "rss_kb"), field(line, "uss_kb")};
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void startupToPanelReady(benchmark::State& state, bool x11)
{
    if (x11 && qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run under scripts/with-x11.sh");
        return;
    }
    QTemporaryDir home;
    // A runtime directory and no bus of its own: a copy already running in the session
    // is left out of it.
    QDir(home.path()).mkdir("run");
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    // On X the real desktop (its displays, keys and windows), offscreen the simulated one.
    env.insert("KOVANTRI_PLATFORM", x11 ? "linux" : "sim");
    env.insert("QT_QPA_PLATFORM", x11 ? "xcb" : "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("KOVANTRI_EXIT_WHEN_READY", "1");
    env.insert("XDG_RUNTIME_DIR", home.filePath("run"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.insert("FAIR_SYMBOLS", QStringLiteral(SYMBOLS_DIR));
    std::vector<double> app, bare, fair, beyond, vsFair, appRss, bareRss, fairRss, uss, fairUss, ussVsFair;
    for (auto _ : state) {
        // By turns, so a busy moment of the machine weighs on all alike.
        const auto b = timeToReady(QStringLiteral(BARE_PANEL_BINARY), env);
        const auto f = timeToReady(QStringLiteral(FAIR_PANEL_BINARY), env);
        const auto a = timeToReady(QStringLiteral(KOVANTRI_BINARY), env);
        if (!a || !b || !f) {
            state.SkipWithError(!a ? "the app did not report readiness" : "a yardstick did not report readiness");
            return;
        }
        state.SetIterationTime(a->ms / 1000);
        app.push_back(a->ms);
        bare.push_back(b->ms);
        fair.push_back(f->ms);
        beyond.push_back(a->ms - b->ms);
        vsFair.push_back(a->ms / f->ms);
        appRss.push_back(a->rssKb);
        bareRss.push_back(b->rssKb);
        fairRss.push_back(f->rssKb);
        uss.push_back(a->ussKb);
        fairUss.push_back(f->ussKb);
        ussVsFair.push_back(f->ussKb > 0 ? a->ussKb / f->ussKb : 0);
    }
    state.counters["app_ms"] = median(app);
    state.counters["bare_ms"] = median(bare);
    state.counters["fair_ms"] = median(fair);
    state.counters["beyond_bare_ms"] = median(beyond);
    state.counters["vs_fair"] = median(vsFair);
    state.counters["rss_kb"] = median(appRss);
    state.counters["bare_rss_kb"] = median(bareRss);
    state.counters["fair_rss_kb"] = median(fairRss);
    state.counters["uss_kb"] = median(uss);
    state.counters["fair_uss_kb"] = median(fairUss);
    state.counters["uss_vs_fair"] = median(ussVsFair);
}

} // namespace

BENCHMARK_CAPTURE(startupToPanelReady, offscreen, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(startupToPanelReady, x11, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
