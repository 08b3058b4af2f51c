#include "app/diagnostics/DemoRecorder.h"
#include "app/core/Async.h"
#include "app/monitors/model/SettingsStore.h"
#include "monitors/BackendFakes.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kov;
using namespace kov::test;

namespace {

// What one captured frame showed of the demo monitor.
struct Shot {
    std::optional<qint64> brightness;
    std::optional<qint64> volume;
};

// One monitor whose DDC backend answers at once, and a recorder in virtual time whose
// capture notes the monitor's levels.
struct DemoRig {
    VirtualClock clock;
    MemoryDefaults defaults;
    SettingsStore store{defaults};
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
    QList<MonitorControllerPtr> controllers;
    QTemporaryDir dir;
    std::vector<Shot> shots;
    QString printed;
    QTextStream out{&printed};
    std::optional<int> status;

    void addMonitor(const ControlValues& values)
    {
        factory->configureDDC = [values](FakeBackend& b) { b.values = values; };
        Monitor m;
        m.displayID = 1;
        m.key = "K";
        m.name = "Demo";
        m.ddc = token();
        auto c = std::make_shared<MonitorController>(m, store, factory, std::make_shared<ControllerEnvironment>());
        spawn(c->refresh());
        clock.runPending();
        controllers.append(c);
    }

    std::optional<qint64> level(Control control) const
    {
        const auto& v = controllers.first()->values();
        return v.contains(control) ? std::optional<qint64>(v.value(control).current) : std::nullopt;
    }

    void start()
    {
        DemoRecorder::Options o;
        o.clock = &clock;
        o.controllers = [this] { return controllers; };
        o.capture = [this] {
            if (!controllers.isEmpty())
                shots.push_back({level(Control::Brightness), level(Control::Volume)});
            QImage frame(2, 2, QImage::Format_RGB32);
            frame.fill(Qt::black);
            return frame;
        };
        o.dir = dir.filePath("frames/deep");
        spawn(run(std::move(o)));
    }

    QCoro::Task<> run(DemoRecorder::Options o) { status = co_await DemoRecorder::play(std::move(o), out); }

    std::vector<qint64> brightnesses() const
    {
        std::vector<qint64> v;
        for (const auto& s : shots)
            v.push_back(s.brightness.value_or(-1));
        return v;
    }
    std::vector<qint64> volumes() const
    {
        std::vector<qint64> v;
        for (const auto& s : shots)
            v.push_back(s.volume.value_or(-1));
        return v;
    }
};

} // namespace

// Outside the anonymous namespace, as the tests gtest derives from them are.
struct ScriptCase {
    const char* name;
    ControlValues start;
    qint64 lowestBrightness;  // -1: no brightness value
    qint64 highestBrightness;
    qint64 highestVolume;
    qint64 lastVolume;        // in the last frame
    int frames;               // the script's length in frames of 1/15 s
    friend void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
};

class DemoRecorderScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(DemoRecorderScript, GlidesAndCapturesFifteenFramesASecond)
{
    const ScriptCase& c = GetParam();
    DemoRig r;
    r.addMonitor(c.start);
    const auto b0 = r.level(Control::Brightness);
    const auto v0 = r.level(Control::Volume);
    r.start();
    r.clock.advance(30000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.printed, QStringLiteral("frames: %1\n").arg(c.frames));
    ASSERT_EQ(int(r.shots.size()), c.frames);

    const auto b = r.brightnesses();
    const auto v = r.volumes();
    EXPECT_EQ(*std::min_element(b.begin(), b.end()), c.lowestBrightness);
    EXPECT_EQ(*std::max_element(b.begin(), b.end()), c.highestBrightness);
    EXPECT_EQ(b.front(), b0.value_or(-1)); // the glides start after the first frames
    EXPECT_EQ(b.back(), b0.value_or(-1));  // and brightness is back where it was
    EXPECT_EQ(*std::max_element(v.begin(), v.end()), c.highestVolume);
    EXPECT_EQ(v.front(), v0.value_or(-1));
    EXPECT_EQ(v.back(), c.lastVolume);
    // One step at a time: 20 ms steps make at most four between two frames.
    for (size_t i = 1; i < b.size(); ++i)
        EXPECT_LE(std::abs(b[i] - b[i - 1]), 4) << i;
    // After the capture the volume goes straight back.
    EXPECT_EQ(r.level(Control::Volume), v0);

    const QStringList files = QDir(r.dir.filePath("frames/deep")).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), c.frames);
    EXPECT_EQ(files.first(), "f0000.png");
    EXPECT_EQ(files.last(), DemoRecorder::frameName(c.frames - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DemoRecorderScript,
    ::testing::Values(
        // 1 s + 60×25 ms + 0.8 s + 60×20 ms + 0.6 s + 25×50 ms + 0.8 s + 17×50 ms + 1.2 s = 9.2 s
        ScriptCase{"b100v10",
                   {{Control::Brightness, {100, 100}}, {Control::Volume, {10, 100}}},
                   40, 100, 35, 18, 137},
        // down to 20, not 10: 50 steps each way
        ScriptCase{"b70goesTo20", {{Control::Brightness, {70, 100}}, {Control::Volume, {10, 100}}}, 20, 70, 35, 18, 131},
        // 10 is below the floor of 20: the first glide goes up
        ScriptCase{"b10goesUpTo20", {{Control::Brightness, {10, 100}}, {Control::Volume, {10, 100}}}, 10, 20, 35, 18, 104},
        // 84 + 25 stops at the maximum of 100, then down to 92
        ScriptCase{"volumeStopsAtMax",
                   {{Control::Brightness, {100, 100}}, {Control::Volume, {84, 100}}},
                   40, 100, 100, 92, 124},
        // no brightness: no brightness glide, the pauses and the volume part still run
        ScriptCase{"noBrightness", {{Control::Volume, {10, 100}}}, -1, -1, 35, 18, 97}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DemoRecorder, NoVolumeIsNeverWritten)
{
    DemoRig r;
    r.addMonitor({{Control::Brightness, {50, 100}}});
    r.start();
    r.clock.advance(30000);
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(r.store.settings("K", false).volume.has_value());
    for (const auto& call : r.factory->lastDDC->calls)
        EXPECT_EQ(call.find("set volume"), std::string::npos) << call;
}

TEST(DemoRecorder, WithoutAMonitorEndsWithStatusOneAfterFourSeconds)
{
    DemoRig r;
    r.start();
    r.clock.advance(DemoRecorder::startWaitMs - 1);
    EXPECT_FALSE(r.status.has_value());
    r.clock.advance(1);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.printed.isEmpty());
    EXPECT_TRUE(QDir(r.dir.filePath("frames/deep")).entryList(QDir::Files).isEmpty());
}

TEST(DemoRecorder, FailedCapturesAreNotCounted)
{
    DemoRig r;
    r.addMonitor({{Control::Brightness, {100, 100}}, {Control::Volume, {10, 100}}});
    DemoRecorder::Options o;
    o.clock = &r.clock;
    o.controllers = [&r] { return r.controllers; };
    int calls = 0;
    o.capture = [&calls] {
        // every other capture gives no image
        if (calls++ % 2)
            return QImage();
        QImage frame(1, 1, QImage::Format_RGB32);
        frame.fill(Qt::white);
        return frame;
    };
    // A directory that cannot be made: frames are counted but not written.
    QFile blocker(r.dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    o.dir = r.dir.filePath("file/sub");
    spawn(r.run(std::move(o)));
    r.clock.advance(30000);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(calls, 137);
    EXPECT_EQ(r.printed, "frames: 69\n");
}

TEST(DemoRecorder, FrameNamesHaveAtLeastFourDigits)
{
    EXPECT_EQ(DemoRecorder::frameName(0), "f0000.png");
    EXPECT_EQ(DemoRecorder::frameName(42), "f0042.png");
    EXPECT_EQ(DemoRecorder::frameName(9999), "f9999.png");
    EXPECT_EQ(DemoRecorder::frameName(10000), "f10000.png");
}
