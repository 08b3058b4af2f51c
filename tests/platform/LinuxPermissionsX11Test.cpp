/*
 * Checks what LinuxPermissions answers for the session the test runs in, for a display that cannot
 * be reached and for a Wayland session, then tries its window-control rule on plain sets of hint
 * names. The first test needs a live X session whose window manager offers enough of those hints.
 */
#include "platform/linux/LinuxPermissions.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

TEST(LinuxPermissionsX11, OpenboxSessionAllowsWindowToolsAndPreviews)
{
    const LinuxPermissions permissions;
    EXPECT_TRUE(permissions.accessibility());
    EXPECT_TRUE(permissions.screenRecording());
    // Asked again, not remembered wrongly after the first answer.
    EXPECT_TRUE(permissions.accessibility());
}

TEST(LinuxPermissionsX11, NothingWithoutAReachableXSession)
{
    const LinuxPermissions unreachable(QStringLiteral(":65000"));
    EXPECT_FALSE(unreachable.accessibility());
    EXPECT_FALSE(unreachable.screenRecording());

    // In a Wayland session only X clients are reachable, even with an X server about.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const LinuxPermissions wayland;
    // Both answers are taken while WAYLAND_DISPLAY is set and checked after it is removed, so the
    // variable does not leak into later tests of this process.
    const bool accessibility = wayland.accessibility();
    const bool screenRecording = wayland.screenRecording();
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(accessibility);
    EXPECT_FALSE(screenRecording);
}

TEST(LinuxPermissionsX11, WindowControlNeedsActiveWindowClientListAndAMoveRequest)
{
    // Either move request is enough, but neither makes up for a missing hint: the fourth row has
    // both and still fails without _NET_ACTIVE_WINDOW.
    const struct {
        QSet<QByteArray> supported;
        bool enough;
    } cases[] = {
        {{"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_MOVERESIZE_WINDOW"}, true},
        {{"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_WM_MOVERESIZE"}, true},
        {{"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"}, false},
        {{"_NET_CLIENT_LIST", "_NET_MOVERESIZE_WINDOW", "_NET_WM_MOVERESIZE"}, false},
        {{"_NET_ACTIVE_WINDOW", "_NET_MOVERESIZE_WINDOW"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        // A failure prints the row's hints, in the set's own arbitrary order.
        EXPECT_EQ(LinuxPermissions::supportsWindowControl(c.supported), c.enough)
            << QList<QByteArray>(c.supported.begin(), c.supported.end()).join(' ').constData();
    }
}

} // namespace
} // namespace kov
