#include "app/tools/windows/SnapAction.h"
#include "app/tools/windows/WindowManager.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kov;

namespace {

ScreenArea area(const QRect& frame, const QRect& visible)
{
    ScreenArea s;
    s.frame = frame;
    s.visible = visible;
    return s;
}

// One 1920x1080 screen with a 32-pixel panel along its top.
const QList<ScreenArea> kOneScreen = {area(QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048))};
// A 2560x1440 primary screen and a smaller 1280x1024 one to its right, aligned at the top;
// a dock reserves 40 pixels at the primary's bottom.
const QList<ScreenArea> kTwoScreens = {area(QRect(0, 0, 2560, 1440), QRect(0, 0, 2560, 1400)),
                                       area(QRect(2560, 0, 1280, 1024), QRect(2560, 0, 1280, 1024))};
// Three screens side by side.
const QList<ScreenArea> kThreeScreens = {area(QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 800)),
                                         area(QRect(1000, 0, 1000, 800), QRect(1000, 0, 1000, 800)),
                                         area(QRect(2000, 0, 500, 400), QRect(2000, 0, 500, 400))};
// Visible areas whose halves or thirds are not whole numbers; the last one sits below a panel.
const QList<ScreenArea> kOdd911 = {area(QRect(0, 0, 911, 600), QRect(0, 0, 911, 600))};
const QList<ScreenArea> kOdd700 = {area(QRect(0, 0, 700, 600), QRect(0, 0, 700, 600))};
const QList<ScreenArea> kOdd875 = {area(QRect(0, 0, 1000, 900), QRect(0, 25, 1000, 875))};

struct SnapCase {
    const char* name;
    const QList<ScreenArea>* screens;
    SnapAction action;
    QRectF window;
    std::optional<QRectF> expected;
};

void PrintTo(const SnapCase& c, std::ostream* os) { *os << c.name; }

class SnapGeometry : public testing::TestWithParam<SnapCase> {};

const SnapCase kSnapCases[] = {
    // Each action on one screen below a panel; the window's size does not matter but for centre.
    {"left half", &kOneScreen, SnapAction::leftHalf, {100, 100, 400, 300}, QRectF(0, 32, 960, 1048)},
    {"right half", &kOneScreen, SnapAction::rightHalf, {100, 100, 400, 300}, QRectF(960, 32, 960, 1048)},
    {"top half", &kOneScreen, SnapAction::topHalf, {100, 100, 400, 300}, QRectF(0, 32, 1920, 524)},
    {"bottom half", &kOneScreen, SnapAction::bottomHalf, {100, 100, 400, 300}, QRectF(0, 556, 1920, 524)},
    {"maximise", &kOneScreen, SnapAction::maximize, {100, 100, 400, 300}, QRectF(0, 32, 1920, 1048)},
    {"centre", &kOneScreen, SnapAction::center, {100, 100, 400, 300}, QRectF(760, 406, 400, 300)},
    {"left third", &kOneScreen, SnapAction::leftThird, {100, 100, 400, 300}, QRectF(0, 32, 640, 1048)},
    {"centre third", &kOneScreen, SnapAction::centerThird, {100, 100, 400, 300}, QRectF(640, 32, 640, 1048)},
    {"right third", &kOneScreen, SnapAction::rightThird, {100, 100, 400, 300}, QRectF(1280, 32, 640, 1048)},
    {"next display with one screen stays", &kOneScreen, SnapAction::nextDisplay, {100, 100, 400, 300}, std::nullopt},

    // An odd width: the left half rounds up and the right half is the rest. A width thirds do not
    // divide: the first two thirds round down and the last one takes the columns left over.
    {"left half of 911", &kOdd911, SnapAction::leftHalf, {10, 10, 100, 100}, QRectF(0, 0, 456, 600)},
    {"right half of 911", &kOdd911, SnapAction::rightHalf, {10, 10, 100, 100}, QRectF(456, 0, 455, 600)},
    {"centre third of 700", &kOdd700, SnapAction::centerThird, {10, 10, 100, 100}, QRectF(233, 0, 233, 600)},
    {"right third of 700", &kOdd700, SnapAction::rightThird, {10, 10, 100, 100}, QRectF(466, 0, 234, 600)},
    // An odd height: the top half rounds down and the bottom half takes the extra row; together
    // they cover the visible area, the top half starting at its top edge.
    {"top half of 875", &kOdd875, SnapAction::topHalf, {10, 30, 100, 100}, QRectF(0, 25, 1000, 437)},
    {"bottom half of 875", &kOdd875, SnapAction::bottomHalf, {10, 30, 100, 100}, QRectF(0, 462, 1000, 438)},

    // Two screens of different sizes: the window's centre picks the screen.
    {"left half on the smaller right screen", &kTwoScreens, SnapAction::leftHalf, {2700, 100, 600, 400},
     QRectF(2560, 0, 640, 1024)},
    {"bottom half above the dock", &kTwoScreens, SnapAction::bottomHalf, {100, 100, 600, 400},
     QRectF(0, 700, 2560, 700)},
    {"centre shrinks a window larger than the screen", &kTwoScreens, SnapAction::center, {2600, 10, 1500, 600},
     QRectF(2560, 212, 1280, 600)},
    {"next display keeps the relative place", &kTwoScreens, SnapAction::nextDisplay, {256, 140, 1280, 700},
     QRectF(2560 + 128, 102.4, 640, 512)},
    {"next display from the last screen goes to the first", &kTwoScreens, SnapAction::nextDisplay,
     {2560 + 320, 256, 640, 512}, QRectF(640, 350, 1280, 700)},
    {"next display from the last of three goes to the first", &kThreeScreens, SnapAction::nextDisplay,
     {2100, 100, 250, 200}, QRectF(200, 200, 500, 400)},
    {"next display of a window wider than its screen", &kThreeScreens, SnapAction::nextDisplay,
     {2100, 0, 700, 200}, QRectF(200, 0, 1000, 400)},

    // A centre on no screen: the largest overlap decides; no overlap at all, the first.
    {"centre off every screen, most of it on the second", &kTwoScreens, SnapAction::maximize,
     {3000, 900, 1000, 300}, QRectF(2560, 0, 1280, 1024)},
    {"no overlap at all", &kTwoScreens, SnapAction::maximize, {5000, 5000, 100, 100}, QRectF(0, 0, 2560, 1400)},
};

INSTANTIATE_TEST_SUITE_P(Actions, SnapGeometry, testing::ValuesIn(kSnapCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

TEST_P(SnapGeometry, TargetInsideTheVisibleArea)
{
    const SnapCase& c = GetParam();
    const auto target = WindowManager::target(c.action, c.window, *c.screens);
    ASSERT_EQ(target.has_value(), c.expected.has_value());
    if (target) {
        // Fractions of a relative place carry rounding noise; nothing else does.
        EXPECT_NEAR(target->x(), c.expected->x(), 1e-9);
        EXPECT_NEAR(target->y(), c.expected->y(), 1e-9);
        EXPECT_NEAR(target->width(), c.expected->width(), 1e-9);
        EXPECT_NEAR(target->height(), c.expected->height(), 1e-9);
    }
}

} // namespace

TEST(SnapActions, KeysSymbolsAndIdsFollowTheFixedOrder)
{
    const auto& all = SnapActions::all();
    ASSERT_EQ(all.size(), 10);
    for (int i = 0; i < all.size(); ++i) {
        EXPECT_EQ(SnapActions::id(all[i]), i);
        EXPECT_EQ(SnapActions::fromId(i), all[i]);
        EXPECT_EQ(SnapActions::fromRawValue(SnapActions::rawValue(all[i])), all[i]);
    }
    EXPECT_FALSE(SnapActions::fromId(10));
    EXPECT_EQ(SnapActions::rawValue(SnapAction::centerThird), "centerThird");
    EXPECT_EQ(SnapActions::shortcut(SnapAction::leftHalf), QString::fromUtf8("Ctrl+Alt+←"));
    EXPECT_EQ(SnapActions::shortcut(SnapAction::nextDisplay), QString::fromUtf8("Ctrl+Alt+Super+→"));
    EXPECT_EQ(SnapActions::shortcut(SnapAction::maximize), QStringLiteral("Ctrl+Alt+Enter"));
    EXPECT_EQ(SnapActions::shortcut(SnapAction::center), QStringLiteral("Ctrl+Alt+C"));
    EXPECT_EQ(SnapActions::chord(SnapAction::maximize), (KeyChord{Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier}));
    EXPECT_EQ(SnapActions::chord(SnapAction::nextDisplay),
              (KeyChord{Qt::Key_Right, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier}));
    // Every action has a chord of its own: none shadows another.
    QList<KeyChord> chords;
    for (SnapAction a : all) {
        EXPECT_FALSE(chords.contains(SnapActions::chord(a))) << SnapActions::rawValue(a).toStdString();
        chords.append(SnapActions::chord(a));
    }
}
