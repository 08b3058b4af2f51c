#include "app/menu/OSD.h"
#include "fixtures/X11Helpers.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

// Under a real X server and window manager: the indicator takes neither focus nor clicks.
TEST(OSDX11, KeepsFocusAndLetsClicksThrough)
{
    test::WindowBelow below;
    ASSERT_TRUE(below.showFocused());

    VirtualClock clock;
    OSD osd(clock, [](quint32) { return QString(); });
    osd.show(Control::Brightness, 50, 100, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(osd.panel(), 5000));
    // Focus must not move to the indicator while it is mapped and raised.
    EXPECT_FALSE(QTest::qWaitFor([&] { return QApplication::activeWindow() != &below; }, 300));

    test::clickAt(osd.panel()->geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return below.presses() == 1; }, 3000)) << "the click reached the window below";
    EXPECT_EQ(QApplication::activeWindow(), &below);
}
