/*
 * Plays another program's gamma writes against the takeover on a real X server, where only the
 * monitor and the clock are simulated. xrandr writes a curve and exits, the virtual clock then
 * moves on so the takeover polls, and the curve is read back from the server. It needs a server
 * with exactly one output online.
 */
#include "app/menu/takeover/BrightnessTakeover.h"

#include "menu/keys/KeysRig.h"
#include "platform/linux/LinuxDisplays.h"
#include "platform/linux/LinuxSystemBrightness.h"
#include "platform/sim/SimKeys.h"

#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

using namespace kov;
using namespace kov::test;

namespace {

// A failed assertion returns from this helper only, so the calling test goes on. Waiting for the
// exit puts the new curve in place before the clock moves.
void runXrandr(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    ASSERT_TRUE(p.waitForFinished(10000) && p.exitCode() == 0)
        << "xrandr " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
}

// The output's curve, read over a connection of the test's own.
gamma::Ramp curveOf(quint32 output)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    gamma::Ramp ramp;
    auto* info = xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
    // An output that is off has no CRTC; the ramp then stays empty and the caller's size check
    // fails.
    if (info && info->crtc) {
        if (auto* g = xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, info->crtc), nullptr)) {
            // The channel pointers lead into the reply, so they are copied before it is freed.
            ramp.red.assign(xcb_randr_get_crtc_gamma_red(g), xcb_randr_get_crtc_gamma_red(g) + g->size);
            ramp.green.assign(xcb_randr_get_crtc_gamma_green(g), xcb_randr_get_crtc_gamma_green(g) + g->size);
            ramp.blue.assign(xcb_randr_get_crtc_gamma_blue(g), xcb_randr_get_crtc_gamma_blue(g) + g->size);
            std::free(g);
        }
    }
    std::free(info);
    xcb_disconnect(c);
    return ramp;
}

// What a night-light tool does every few seconds, done by xrandr against a parked display:
// the monitor keeps its brightness and the display keeps the tint; a plain push of the
// software brightness to the top is still one step up.
TEST(BrightnessTakeoverX11, ANightLightRewritingItsTintLeavesTheMonitorAlone)
{
    LinuxDisplays displays{QString(), QDBusConnection(QString())};
    const QList<DisplayInfo> online = displays.online();
    ASSERT_EQ(online.size(), 1) << displays.problem().toStdString();
    const DisplayInfo output = online.first();
    const QString name = output.screenName;
    runXrandr({"--output", name, "--gamma", "1:1:1", "--brightness", "1"});

    SimKeys keys;
    KeysRig rig(keys, {{output.id, "DELL U2720Q", true, {{Control::Brightness, {6, 100}}}}});
    LinuxSystemBrightness system;
    rig.platform.systemBrightness = &system;
    // Declared after the rig and the system brightness, so it is destroyed first, while what it
    // gives back to is still there.
    BrightnessTakeover takeover(rig.platform, [&] { return rig.monitors; });
    auto brightness = [&] { return rig.monitors.first()->values().value(Control::Brightness).current; };

    takeover.start();
    rig.clock.advance(BrightnessTakeover::intervalMs);
    ASSERT_NEAR(system.brightness(output.id).value_or(-1), BrightnessTakeover::parked, 1e-9);

    for (int i = 0; i < 3; ++i) {
        // Gamma bends the middle of a curve but leaves its end at full, so the tint is checked at
        // the middle and the parking at the end.
        runXrandr({"--output", name, "--gamma", "1.0:0.9:0.8", "--brightness", "1.0"});
        rig.clock.advance(3000);
        EXPECT_EQ(brightness(), 6) << "write " << i;
        const gamma::Ramp curve = curveOf(output.id);
        ASSERT_GT(curve.size(), 1);
        const size_t mid = size_t(curve.size() / 2);
        EXPECT_LT(curve.blue[mid], curve.green[mid]) << "the tint stays, write " << i;
        EXPECT_LT(curve.green[mid], curve.red[mid]) << "write " << i;
        // Parked is 0.999, about 65469 of 65535; full would be 66 off, far outside the tolerance.
        EXPECT_NEAR(curve.red.back(), BrightnessTakeover::parked * 65535, 2.0) << "parked again, write " << i;
    }

    runXrandr({"--output", name, "--gamma", "1:1:1", "--brightness", "1.0"});
    rig.clock.advance(3000);
    // One step on a range of 100 is 6, so 6 becomes 12.
    EXPECT_EQ(brightness(), 12);

    takeover.stop();
    runXrandr({"--output", name, "--gamma", "1:1:1", "--brightness", "1"});
}

} // namespace
