// The window switcher on simulated keys: from the trigger to the panel on screen with fifty
// windows (and until all their previews are in, each made off the main thread from a
// full-size window picture), and the memory held after a thousand windows were opened and
// closed.
#include "platform/Platform.h"
#include "tools/switcher/SwitcherRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

using namespace kov;
using namespace kov::test;

namespace {

// Previews made on a worker thread from a full-size picture, as the X11 capture does.
class ThreadedPreviews final : public SwitcherDesktop {
public:
    QList<SwitcherWindow> rows;
    QSize windowSize{1280, 800};
    QList<SwitcherWindow> listWindows() override { return rows; }
    void raise(const SwitcherWindow&) override {}
    void close(const SwitcherWindow&) override {}
    void quit(qint64) override {}
    bool previewsAllowed() override { return true; }
    QFuture<QImage> preview(quint64 window, int maxWidth) override
    {
        return QtConcurrent::run([window, maxWidth, size = windowSize] {
            QImage full(size, QImage::Format_RGB32);
            full.fill(QColor::fromHsv(int(window * 47 % 360), 120, 200));
            return full.scaledToWidth(std::min(maxWidth, full.width()), Qt::SmoothTransformation);
        });
    }
};

QList<SwitcherWindow> windowsFrom(quint64 first, int count)
{
    QList<SwitcherWindow> out;
    for (int i = 0; i < count; ++i)
        out.append(row(first + quint64(i), 100 + i % 12, QStringLiteral("Window %1 of a busy desktop").arg(i),
                       QStringLiteral("App %1").arg(i % 12)));
    return out;
}

struct BenchRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SimKeys keys{&clock};
    ThreadedPreviews desktop;
    std::unique_ptr<WindowSwitcher> sw;
    BenchRig()
    {
        defaults.setBool(QStringLiteral("switcher.enabled"), true);
        defaults.setString(QStringLiteral("switcher.trigger"), QStringLiteral("option"));
        sw = std::make_unique<WindowSwitcher>(keys, defaults, desktop, clock);
        sw->startIfEnabled();
        keys.hold(Qt::AltModifier);
    }
};

void BM_TriggerToPanelWith50Windows(benchmark::State& state)
{
    BenchRig rig;
    rig.desktop.rows = windowsFrom(1, 50);
    double previewsMs = 0;
    for (auto _ : state) {
        QElapsedTimer all;
        all.start();
        rig.keys.type(Qt::Key_Tab);
        QApplication::processEvents(); // the panel is painted
        if (!rig.sw->panel() || !rig.sw->panel()->isVisible())
            state.SkipWithError("no panel");
        state.PauseTiming();
        // Previews arrive while the panel is up.
        while (rig.sw->thumbnails().size() < 50 && all.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        previewsMs += double(all.nsecsElapsed()) / 1e6;
        rig.keys.type(Qt::Key_Escape);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["allPreviewsMs"] = benchmark::Counter(previewsMs / double(state.iterations()));
}
BENCHMARK(BM_TriggerToPanelWith50Windows)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MemoryAfter1000WindowsOpenedAndClosed(benchmark::State& state)
{
    for (auto _ : state) {
        BenchRig rig;
        // Small windows: this measures what is kept, not how fast pictures are made.
        rig.desktop.windowSize = QSize(320, 200);
        rig.desktop.rows = windowsFrom(1, 10);
        rig.keys.type(Qt::Key_Tab);
        rig.keys.type(Qt::Key_Escape);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 before = residentMemoryKb();
        // Every round ten windows close and ten new ones open; the panel is
        // shown each time and takes their previews.
        for (quint64 i = 0; i < 100; ++i) {
            rig.desktop.rows = windowsFrom(1000 + 10 * i, 10);
            rig.keys.type(Qt::Key_Tab);
            QElapsedTimer wait;
            wait.start();
            while (rig.sw->thumbnails().size() < 10 && wait.elapsed() < 2000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (wait.elapsed() >= 2000)
                qWarning() << "round" << i << "previews" << rig.sw->thumbnails().size() << "showing" << rig.sw->showing() << rig.sw->windows().size();
            rig.keys.type(Qt::Key_Escape);
            QApplication::processEvents();
            // What the main loop does between two shows (the panel itself is kept, hidden).
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        state.counters["previewsKept"] = double(rig.sw->thumbnails().size());
        // One: the panel kept hidden between shows.
        state.counters["panelsLeft"] = double(QApplication::topLevelWidgets().size());
        state.counters["residentGrowthKiB"] = double(residentMemoryKb() - before);
    }
}
BENCHMARK(BM_MemoryAfter1000WindowsOpenedAndClosed)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
