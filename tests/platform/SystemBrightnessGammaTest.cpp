/*
 * Checks that a brightness can be recovered from a gamma ramp and that scaling a ramp keeps its
 * shape. Ramps come from gamma::linear() or from xrandrCurve(), an independent formula, so reading
 * is not tested against the project's own writer alone. A ramp has three channels of 16-bit
 * values, which must have equal lengths to be readable.
 */
#include "platform/linux/LinuxSystemBrightness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kov;

namespace {

// The curve `xrandr --gamma g --brightness b` writes.
gamma::Ramp xrandrCurve(int size, double gammaValue, double b)
{
    gamma::Ramp r;
    for (int i = 0; i < size; ++i) {
        // Dividing by size - 1 makes the last input exactly 1, so the top entry holds the
        // brightness whatever the gamma. With b = 0.5 it is 32767.5, cut to 32767. Values above 1
        // are held there before the conversion to 16 bits.
        const double v = std::min(std::pow(double(i) / (size - 1), 1.0 / gammaValue) * b, 1.0) * 65535.0;
        r.red.push_back(quint16(v));
        r.green.push_back(quint16(v));
        r.blue.push_back(quint16(v));
    }
    return r;
}

struct CurveCase {
    const char* name;
    int size;
    double gamma;
    double brightness;
};

// GoogleTest prints a parameter through this function, so a failure shows the case name and not
// raw bytes.
void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

class GammaBrightness : public testing::TestWithParam<CurveCase> {};

// Brightness read back as xrandr reads it, for the curves xrandr and the service write.
TEST_P(GammaBrightness, ReadsTheBrightnessACurveWasWrittenWith)
{
    const CurveCase& c = GetParam();
    EXPECT_NEAR(gamma::brightnessOf(xrandrCurve(c.size, c.gamma, c.brightness)), c.brightness, 0.005);
    EXPECT_NEAR(gamma::brightnessOf(gamma::linear(c.size, c.brightness)), c.brightness, 0.005);
}

// The last argument names each test after its case, so the names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Curves, GammaBrightness,
                         testing::Values(CurveCase{"Full", 256, 1.0, 1.0}, CurveCase{"Half", 256, 1.0, 0.5},
                                         CurveCase{"ParkLevel", 1024, 1.0, 0.999},
                                         CurveCase{"Dim", 256, 1.0, 0.1},
                                         CurveCase{"GammaCorrected", 256, 2.2, 0.7},
                                         CurveCase{"SmallRamp", 16, 1.0, 0.8}),
                         [](const testing::TestParamInfo<CurveCase>& info) { return std::string(info.param.name); });

TEST(GammaBrightness, TheParkLevelIsToldApartFromFullOnARealSizedRamp)
{
    // Moves of the takeover are told by 0.0002; the ramp's resolution must be finer.
    EXPECT_NEAR(gamma::brightnessOf(gamma::linear(256, 0.999)), 0.999, 0.00005);
    // 0.9992 is one step of 0.0002 above the park level 0.999.
    EXPECT_GT(gamma::brightnessOf(gamma::linear(256, 1.0)), 0.9992);
}

TEST(GammaBrightness, BlackOrMalformedCurvesReadZero)
{
    EXPECT_EQ(gamma::brightnessOf(gamma::linear(256, 0.0)), 0.0);
    EXPECT_EQ(gamma::brightnessOf(gamma::Ramp{}), 0.0);
    gamma::Ramp uneven = gamma::linear(8, 1.0);
    // Blue now has seven entries against eight in red and green.
    uneven.blue.pop_back();
    EXPECT_EQ(gamma::brightnessOf(uneven), 0.0);
}

TEST(GammaBrightness, ScalingKeepsTheCurvesShapeAndClampsAtFull)
{
    // A warm tint: blue held lower than red.
    gamma::Ramp tint = gamma::linear(256, 1.0);
    for (quint16& v : tint.blue)
        v = quint16(v * 0.8);
    const gamma::Ramp dim = gamma::scaled(tint, 0.5);
    EXPECT_NEAR(dim.red[255], 65535 / 2, 1);
    // Blue ends at 52428 before scaling and about 26214 after, so its ratio to red stays 0.8. The
    // tolerance of 1 covers rounding.
    EXPECT_NEAR(dim.blue[255], 65535 * 0.8 / 2, 1);
    const gamma::Ramp bright = gamma::scaled(tint, 2.0);
    // Doubling 65535 gives 131070, which does not fit 16 bits; it must stop at the top and not
    // wrap round to a darker value.
    EXPECT_EQ(bright.red[255], 65535);
    EXPECT_EQ(bright.red[0], 0);
}

} // namespace
