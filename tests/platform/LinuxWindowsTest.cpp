/*
 * Checks three calculations on plain values, without a window manager: how dock struts shrink a
 * monitor's usable rectangle, how state and type names classify a window, and how the class
 * property splits in two. The strut half is a table in which a row gives the struts and the
 * expected rectangle of both monitors, so it also shows that the neighbour stays untouched. The
 * remaining tests call the functions directly and share no state.
 */
#include "platform/linux/LinuxWindows.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kov;
using namespace kov::ewmh;

namespace {

// Two monitors side by side, the right one smaller: the X screen is 3200x1080.
const QSize kRoot(3200, 1080);
const QRect kLeft(0, 0, 1920, 1080);
const QRect kRight(1920, 0, 1280, 1024);

// Twelve values are the depths at left, right, top and bottom, then an inclusive start and end
// along each of those edges. A 40 in fourth place with 0, 1919 at the end takes the bottom 40 rows
// under the left monitor.
Strut partial(QList<quint32> values) { return Strut::fromValues(values, kRoot); }

struct StrutCase {
    const char* name;
    QList<Strut> struts;
    QRect left;
    QRect right;
};

void PrintTo(const StrutCase& c, std::ostream* os) { *os << c.name; }

class VisibleAreas : public testing::TestWithParam<StrutCase> {};

// Depths count from the X screen's edge: 86 at the bottom starts at y 1080 - 86 = 994, so the
// right monitor, which ends at 1024, loses just 30 rows.
const StrutCase kStrutCases[] = {
    {"no dock", {}, kLeft, kRight},
    {"a panel along the left monitor's bottom",
     {partial({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919})}, QRect(0, 0, 1920, 1040), kRight},
    // The right monitor is shorter than the X screen: its dock reserves from the screen's bottom.
    {"a dock along the shorter right monitor's bottom",
     {partial({0, 0, 0, 86, 0, 0, 0, 0, 0, 0, 1920, 3199})}, kLeft, QRect(1920, 0, 1280, 994)},
    {"a dock on the left edge", {partial({64, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0})}, QRect(64, 0, 1856, 1080), kRight},
    {"a dock on the right edge, the right monitor's height",
     {partial({0, 50, 0, 0, 0, 0, 0, 1023, 0, 0, 0, 0})}, kLeft, QRect(1920, 0, 1230, 1024)},
    {"a plain strut spans the whole edge", {Strut::fromValues({0, 0, 24, 0}, kRoot)}, QRect(0, 24, 1920, 1056),
     QRect(1920, 24, 1280, 1000)},
    {"two docks on one monitor",
     {partial({0, 0, 30, 0, 0, 0, 0, 0, 0, 1919, 0, 0}), partial({0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1919})},
     QRect(0, 30, 1920, 1010), kRight},
    {"a strut covering a whole monitor leaves it whole",
     {partial({0, 0, 1080, 0, 0, 0, 0, 0, 0, 1919, 0, 0})}, kLeft, kRight},
    {"too few values reserve nothing", {Strut::fromValues({0, 0}, kRoot)}, kLeft, kRight},
};

INSTANTIATE_TEST_SUITE_P(Cases, VisibleAreas, testing::ValuesIn(kStrutCases), [](const auto& info) {
    std::string n = info.param.name;
    // Test names may hold only letters, digits and underscores and must be unique, so two case
    // names must not differ in punctuation alone.
    for (char& c : n)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

TEST_P(VisibleAreas, DocksPushInOnlyTheMonitorTheyCover)
{
    const StrutCase& c = GetParam();
    EXPECT_EQ(visibleArea(kLeft, kRoot, c.struts), c.left);
    EXPECT_EQ(visibleArea(kRight, kRoot, c.struts), c.right);
}

} // namespace

TEST(LinuxWindowsKinds, StatesAndTypesDecideWhatCounts)
{
    const Kind plain = kindOf({}, {});
    EXPECT_TRUE(plain.ordinary);
    EXPECT_FALSE(plain.minimized);
    EXPECT_FALSE(plain.maximized);
    EXPECT_TRUE(kindOf({}, {"_NET_WM_WINDOW_TYPE_DIALOG"}).ordinary);
    EXPECT_FALSE(kindOf({}, {"_NET_WM_WINDOW_TYPE_DOCK"}).ordinary);
    // The first known type wins, so NORMAL after DESKTOP does not make the window ordinary.
    EXPECT_FALSE(kindOf({}, {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_NORMAL"}).ordinary);
    // A vendor type the window manager does not know gives way to the next one.
    EXPECT_TRUE(kindOf({}, {"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}).ordinary);
    EXPECT_FALSE(kindOf({"_NET_WM_STATE_SKIP_TASKBAR"}, {}).ordinary);
    EXPECT_TRUE(kindOf({"_NET_WM_STATE_HIDDEN"}, {}).minimized);
    // One maximized axis is enough.
    EXPECT_TRUE(kindOf({"_NET_WM_STATE_MAXIMIZED_HORZ"}, {}).maximized);
    EXPECT_TRUE(kindOf({"_NET_WM_STATE_FULLSCREEN"}, {}).fullscreen);
    EXPECT_FALSE(kindOf({"_NET_WM_STATE_FULLSCREEN"}, {}).maximized);
}

TEST(LinuxWindowsKinds, ClassPropertyGivesInstanceAndClass)
{
    // The explicit length keeps the bytes after the first null: 5 + 1 + 5 + 1 = 12. The next case
    // has no closing null and must split the same way.
    EXPECT_EQ(splitClass(QByteArray("xterm\0XTerm\0", 12)), (std::array<QString, 2>{"xterm", "XTerm"}));
    EXPECT_EQ(splitClass(QByteArray("navigator\0firefox", 17)), (std::array<QString, 2>{"navigator", "firefox"}));
    EXPECT_EQ(splitClass("only"), (std::array<QString, 2>{"only", ""}));
    EXPECT_EQ(splitClass(""), (std::array<QString, 2>{"", ""}));
}
