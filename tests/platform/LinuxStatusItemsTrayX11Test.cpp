/*
 * Plays a system tray on a real X server and checks that LinuxStatusItems reports it as it comes
 * and goes. The test creates a tiny window, makes it owner of the screen's tray selection,
 * announces it to the root window, then destroys it. The turns of the event loop inside the spy's
 * waits are what deliver each change.
 */
#include "platform/linux/LinuxStatusItems.h"
#include "platform/linux/XcbConnection.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kov {

namespace {

// Creates the atom if the server has none by that name yet; a failed request gives XCB_ATOM_NONE.
xcb_atom_t trayTestAtom(xcb_connection_t* c, const QByteArray& name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(name.size()), name.constData()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

// An XEmbed tray is heard coming (it takes the tray selection and tells the root window) and
// going (its window is destroyed), on the program's own X connection, without asking again.
TEST(LinuxStatusItemsX11, FollowsAnXEmbedTrayComingAndGoing)
{
    const XcbScreen x = openXcbScreen({});
    ASSERT_TRUE(x.connection);
    xcb_connection_t* c = x.connection;
    LinuxStatusItems items(QDBusConnection(QStringLiteral("kovantri-no-bus")));
    // Taking the selection from a running tray would disturb the desktop, and no first change
    // could be seen.
    if (items.showsItems()) {
        xcb_disconnect(c);
        GTEST_SKIP() << "a tray is already there";
    }
    QSignalSpy spy(&items, &StatusItems::showsItemsChanged);

    const xcb_atom_t selection = trayTestAtom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(x.number));
    const xcb_atom_t manager = trayTestAtom(c, "MANAGER");
    const xcb_window_t tray = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, tray, x.screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, tray, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = x.screen->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection;
    announce.data.data32[2] = tray;
    // Sent after the selection is taken, so a listener that looks up the owner on this message
    // finds the window.
    xcb_send_event(c, 0, x.screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&announce));
    xcb_flush(c);
    ASSERT_TRUE(spy.count() > 0 || spy.wait(10000));
    EXPECT_TRUE(items.showsItems());

    xcb_destroy_window(c, tray);
    xcb_flush(c);
    ASSERT_TRUE(spy.count() > 1 || spy.wait(10000));
    EXPECT_FALSE(items.showsItems());
    EXPECT_EQ(spy.count(), 2);
    xcb_disconnect(c);
}

} // namespace kov
