#include "platform/linux/LinuxDisplays.h"
#include "platform/linux/LinuxSystemBrightness.h"

#include <QDBusConnection>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>

namespace kov {
namespace {

QString xrandr(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xrandr"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << "xrandr " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The output's brightness as `xrandr --verbose` prints it (two decimals).
double xrandrBrightness(const QString& output)
{
    const QString text = xrandr({QStringLiteral("--verbose")});
    const qsizetype at = text.indexOf(QRegularExpression(QStringLiteral("^%1 ").arg(output), QRegularExpression::MultilineOption));
    const auto match = QRegularExpression(QStringLiteral("Brightness:\\s*([0-9.]+)")).match(text, at < 0 ? 0 : at);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// The output's CRTC curve, read over a connection of the test's own.
gamma::Ramp rampOf(quint32 output)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    gamma::Ramp ramp;
    auto* info = xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
    if (info && info->crtc) {
        auto* g = xcb_randr_get_crtc_gamma_reply(c, xcb_randr_get_crtc_gamma(c, info->crtc), nullptr);
        if (g) {
            const quint16* r = xcb_randr_get_crtc_gamma_red(g);
            const quint16* gr = xcb_randr_get_crtc_gamma_green(g);
            const quint16* b = xcb_randr_get_crtc_gamma_blue(g);
            ramp.red.assign(r, r + g->size);
            ramp.green.assign(gr, gr + g->size);
            ramp.blue.assign(b, b + g->size);
            std::free(g);
        }
    }
    std::free(info);
    xcb_disconnect(c);
    return ramp;
}

void setRampOf(quint32 output, const gamma::Ramp& ramp)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* info = xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
    if (info && info->crtc)
        std::free(xcb_request_check(c, xcb_randr_set_crtc_gamma_checked(c, info->crtc, quint16(ramp.size()), ramp.red.data(),
                                                                         ramp.green.data(), ramp.blue.data())));
    std::free(info);
    xcb_disconnect(c);
}

class LinuxSystemBrightnessX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QList<DisplayInfo> list = displays.online();
        ASSERT_EQ(list.size(), 1) << displays.problem().toStdString();
        output = list.first();
        // Xvfb's RandR keeps a gamma curve per CRTC, as a real driver does.
        ASSERT_TRUE(service.canChange(output.id)) << "this X server's RandR has no CRTC gamma";
    }
    void TearDown() override { xrandr({"--output", output.screenName, "--gamma", "1:1:1", "--brightness", "1"}); }

    // No DRM connectors: the X outputs alone, whatever the machine running the test has.
    LinuxDisplays displays{QString(), QDBusConnection(QString()), nullptr, QStringLiteral("/nonexistent/drm")};
    LinuxSystemBrightness service;
    DisplayInfo output;
};

// Parking and giving back, as the takeover does, read back by xrandr and from the curve.
TEST_F(LinuxSystemBrightnessX11, ParksAndRestoresTheOutputsSoftwareBrightness)
{
    xrandr({"--output", output.screenName, "--brightness", "1"});
    EXPECT_NEAR(service.brightness(output.id).value_or(-1), 1.0, 0.005);

    ASSERT_TRUE(service.setBrightness(output.id, 0.999));
    EXPECT_NEAR(service.brightness(output.id).value_or(-1), 0.999, 0.0001);
    const gamma::Ramp parked = rampOf(output.id);
    ASSERT_GT(parked.size(), 1);
    EXPECT_NEAR(parked.red.back(), 0.999 * 65535, 1.0);
    EXPECT_DOUBLE_EQ(xrandrBrightness(output.screenName), 1.0) << "xrandr rounds to two places";

    ASSERT_TRUE(service.setBrightness(output.id, 0.5));
    EXPECT_DOUBLE_EQ(xrandrBrightness(output.screenName), 0.5);

    ASSERT_TRUE(service.setBrightness(output.id, 1.0));
    EXPECT_DOUBLE_EQ(xrandrBrightness(output.screenName), 1.0);
    EXPECT_EQ(rampOf(output.id).red.back(), 65535);
}

// A tinted curve (a night light) keeps its tint while parked and comes back exactly; a
// change another program makes meanwhile is read and kept.
TEST_F(LinuxSystemBrightnessX11, KeepsTheCurveItFoundAndFollowsOtherPrograms)
{
    xrandr({"--output", output.screenName, "--gamma", "1.0:0.9:0.7", "--brightness", "1"});
    const gamma::Ramp tinted = rampOf(output.id);
    const double found = service.brightness(output.id).value_or(-1);
    ASSERT_GT(found, 0.9);

    ASSERT_TRUE(service.setBrightness(output.id, 0.999));
    const gamma::Ramp parked = rampOf(output.id);
    const size_t mid = parked.blue.size() / 2;
    EXPECT_LT(parked.blue[mid], parked.red[mid]) << "the tint stays";
    ASSERT_TRUE(service.setBrightness(output.id, found));
    EXPECT_EQ(rampOf(output.id), tinted);

    xrandr({"--output", output.screenName, "--gamma", "1:1:1", "--brightness", "0.3"});
    EXPECT_NEAR(service.brightness(output.id).value_or(-1), 0.3, 0.005);
    ASSERT_TRUE(service.setBrightness(output.id, 0.6));
    EXPECT_DOUBLE_EQ(xrandrBrightness(output.screenName), 0.6);
}

// A calibration curve is no power curve: parked, it still reads as exactly the park level,
// so the takeover sees no move of its own making; given back, it is the very same curve.
TEST_F(LinuxSystemBrightnessX11, ACalibratedCurveReadsBackAsTheLevelItWasSetTo)
{
    const int size = rampOf(output.id).size();
    ASSERT_GT(size, 1);
    gamma::Ramp s;
    for (int i = 0; i < size; ++i) {
        const double x = double(i) / (size - 1);
        const auto v = quint16(std::lround((x * x * (3 - 2 * x)) * 65535.0)); // an S-curve
        s.red.push_back(v);
        s.green.push_back(v);
        s.blue.push_back(quint16(v * 0.9));
    }
    setRampOf(output.id, s);
    ASSERT_EQ(rampOf(output.id), s);
    const double found = service.brightness(output.id).value_or(-1);

    ASSERT_TRUE(service.setBrightness(output.id, 0.999));
    EXPECT_EQ(service.brightness(output.id), 0.999);
    EXPECT_NE(rampOf(output.id), s);
    ASSERT_TRUE(service.setBrightness(output.id, found));
    EXPECT_EQ(rampOf(output.id), s);
}

// Which curves another program writes count as a tint standing at full: the curve's shape,
// not only its level, tells a night light from a push of the brightness to the top.
TEST_F(LinuxSystemBrightnessX11, TellsATintAtFullFromAPushToTheTop)
{
    struct Case {
        const char* gamma;
        const char* brightness;
        bool tinted;
    };
    const Case cases[] = {
        {"1.0:0.9:0.8", "1.0", true},  // a night light's tint
        {"0.8:0.8:0.8", "1.0", true},  // a gamma correction, all channels alike
        {"1:1:1", "1.0", false},       // the straight curve pushed to full
        {"1.0:0.9:0.8", "0.5", false}, // a tint, but dimmed: a move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gamma) + " at " + c.brightness);
        ASSERT_TRUE(service.setBrightness(output.id, 0.999));
        xrandr({"--output", output.screenName, "--gamma", c.gamma, "--brightness", c.brightness});
        EXPECT_EQ(service.tintedAtFull(output.id), c.tinted);
        // Once parked here, the curve is this service's own again.
        ASSERT_TRUE(service.setBrightness(output.id, 0.999));
        EXPECT_FALSE(service.tintedAtFull(output.id));
    }
}

TEST_F(LinuxSystemBrightnessX11, UnknownOutputsCannotBeChanged)
{
    EXPECT_FALSE(service.canChange(0x7fffff));
    EXPECT_FALSE(service.brightness(0x7fffff).has_value());
    EXPECT_FALSE(service.setBrightness(0x7fffff, 0.5));
    EXPECT_FALSE(service.tintedAtFull(0x7fffff));
}

} // namespace
} // namespace kov
