#include "app/diagnostics/DemoRecorder.h"

#include "app/monitors/DisplayManager.h"
#include "platform/Clock.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QPointer>
#include <QTextStream>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kov::DemoRecorder {

namespace {

// Captures on a fixed grid of 1/15 s from the start, so the rate does not drift with the
// whole milliseconds a timer takes; a tick missed while the loop was busy is skipped, not
// made up in a burst.
class FrameTimer {
public:
    FrameTimer(Clock& clock, std::function<QImage()> capture, QString dir)
        : m_clock(clock)
        , m_capture(std::move(capture))
        , m_dir(std::move(dir))
        , m_start(clock.monotonicMs())
    {
        schedule();
    }

    void stop() { m_timer.reset(); }
    int frames() const { return m_frames; }

private:
    qint64 due(qint64 slot) const { return m_start + std::llround(double(slot) * 1000.0 / framesPerSecond); }

    void schedule()
    {
        const qint64 now = m_clock.monotonicMs();
        ++m_slot;
        while (due(m_slot + 1) <= now)
            ++m_slot;
        m_timer = m_clock.singleShot(std::max<qint64>(0, due(m_slot) - now), [this] { tick(); });
    }

    void tick()
    {
        const QImage image = m_capture ? m_capture() : QImage();
        if (!image.isNull()) {
            // A frame that cannot be written is skipped; it still counts as captured.
            image.save(QDir(m_dir).filePath(frameName(m_frames)), "PNG");
            ++m_frames;
        }
        schedule();
    }

    Clock& m_clock;
    std::function<QImage()> m_capture;
    QString m_dir;
    qint64 m_start;
    qint64 m_slot = 0;
    int m_frames = 0;
    TimerHandle m_timer;
};

std::optional<qint64> current(const MonitorController& c, Control control)
{
    const auto it = c.values().constFind(control);
    if (it == c.values().cend())
        return std::nullopt;
    return it->current;
}

} // namespace

QString frameName(int number) { return QStringLiteral("f%1.png").arg(number, 4, 10, QLatin1Char('0')); }

QCoro::Task<> glide(Clock& clock, MonitorControllerPtr controller, Control control, qint64 target, qint64 stepDelayMs)
{
    const auto it = controller->values().constFind(control);
    if (it == controller->values().cend())
        co_return;
    qint64 value = it->current;
    // Never past the monitor's own range: a value beyond its maximum is not ours to send.
    target = std::clamp<qint64>(target, 0, std::max<qint64>(it->max, 0));
    while (value != target) {
        value += value < target ? 1 : -1;
        controller->set(control, double(value), true);
        co_await clock.sleep(stepDelayMs);
    }
}

QCoro::Task<int> play(Options options, QTextStream& out)
{
    Clock& clock = *options.clock;
    // A directory that cannot be made shows up as frames that cannot be written.
    QDir().mkpath(options.dir);

    co_await clock.sleep(startWaitMs);
    const QList<MonitorControllerPtr> controllers = options.controllers ? options.controllers() : QList<MonitorControllerPtr>{};
    if (controllers.isEmpty())
        co_return 1;
    const MonitorControllerPtr monitor = controllers.first();

    FrameTimer frames(clock, options.capture, options.dir);

    const std::optional<qint64> startBrightness = current(*monitor, Control::Brightness);
    const std::optional<qint64> startVolume = current(*monitor, Control::Volume);
    const qint64 b = startBrightness.value_or(100);
    const qint64 v = startVolume.value_or(10);

    co_await clock.sleep(1000);
    co_await glide(clock, monitor, Control::Brightness, std::max<qint64>(b - 60, 20), 25);
    co_await clock.sleep(800);
    co_await glide(clock, monitor, Control::Brightness, b, 20);
    co_await clock.sleep(600);
    co_await glide(clock, monitor, Control::Volume, v + 25, 50);
    co_await clock.sleep(800);
    co_await glide(clock, monitor, Control::Volume, v + 8, 50);
    co_await clock.sleep(1200);

    frames.stop();
    // Back to where it was; a monitor that had no volume is left alone rather than given
    // a made-up one.
    if (startVolume && monitor->values().contains(Control::Volume))
        monitor->set(Control::Volume, double(*startVolume), true);
    co_await clock.sleep(1000);

    out << "frames: " << frames.frames() << "\n";
    out.flush();
    co_return 0;
}

QCoro::Task<> run(QWidget* window, QString dir)
{
    QPointer<QWidget> target(window);
    Options options;
    options.clock = Platform::current().clock;
    options.controllers = [] { return DisplayManager::shared().controllers(); };
    options.capture = [target] {
        if (!target || !target->isVisible())
            return QImage();
        return target->grab().toImage();
    };
    options.dir = dir;

    QTextStream out(stdout);
    out.setEncoding(QStringConverter::Utf8);
    const int status = co_await play(std::move(options), out);
    out.flush();
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace kov::DemoRecorder
