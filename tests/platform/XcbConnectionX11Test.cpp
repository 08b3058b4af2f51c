#include "platform/linux/XcbConnection.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

TEST(XcbConnectionX11, OpensTheDefaultScreenOfTheSessionDisplay)
{
    QString problem = QStringLiteral("untouched");
    const XcbScreen opened = openXcbScreen({}, &problem);
    ASSERT_TRUE(opened.connection);
    ASSERT_TRUE(opened.screen);
    EXPECT_EQ(opened.number, 0);
    EXPECT_NE(opened.screen->root, xcb_window_t(XCB_NONE));
    EXPECT_GT(opened.screen->width_in_pixels, 0);
    EXPECT_EQ(problem.toStdString(), "untouched");
    xcb_disconnect(opened.connection);
}

TEST(XcbConnectionX11, SaysWhyNoScreenWasOpened)
{
    const QByteArray session = qgetenv("DISPLAY");
    ASSERT_FALSE(session.isEmpty());
    // The screen number comes from the display name (":N" here): the test server has only
    // screen 0, and xcb refuses the connection to another.
    ASSERT_FALSE(session.contains('.'));
    const struct {
        QByteArray name;
        QString problem;
    } cases[] = {
        {":65000", "cannot connect to the X11 display :65000"},
        {session + ".5", "cannot connect to the X11 display " + QString::fromLocal8Bit(session) + ".5"},
    };
    for (const auto& c : cases) {
        QString problem;
        const XcbScreen opened = openXcbScreen(c.name, &problem);
        EXPECT_FALSE(opened.connection) << c.name.constData();
        EXPECT_FALSE(opened.screen) << c.name.constData();
        EXPECT_EQ(problem.toStdString(), c.problem.toStdString());
    }
    // Without a name the session's DISPLAY is used; without that there is nothing to open.
    qunsetenv("DISPLAY");
    QString problem;
    const XcbScreen none = openXcbScreen({}, &problem);
    qputenv("DISPLAY", session);
    EXPECT_FALSE(none.connection);
    EXPECT_EQ(problem.toStdString(), "no X11 display (DISPLAY is not set)");
    // Reasons are optional.
    EXPECT_FALSE(openXcbScreen(":65000").connection);
}

} // namespace
} // namespace kov
