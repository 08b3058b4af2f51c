#include "app/tools/windows/switcher/PlatformSwitcherDesktop.h"
#include "app/tools/windows/switcher/SwitcherPanel.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/LinuxWindows.h"
#include "platform/sim/SimKeys.h"
#include "fixtures/RivalKeys.h"
#include "fixtures/Screenshots.h"
#include "fixtures/X11Windows.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <optional>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace kov;

namespace {

bool xdotool(const QStringList& args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Whether another client can take the whole keyboard now (and gives it back at once).
bool keyboardIsFree()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    xcb_disconnect(c);
    return free;
}

quint32 activeWindow()
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().toUInt();
}

// The root window's window-manager check as xprop prints it; empty while no manager runs.
QString windowManagerCheck()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    p.waitForFinished(5000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return out.contains(QStringLiteral("window id")) ? out : QString();
}

// Whether some other client holds Alt+Tab (a probe that takes it gives it back at once).
bool altTabHeld()
{
    test::RivalKeys probe;
    return probe.ok() && !probe.grab(KeyChord{Qt::Key_Tab, Qt::AltModifier});
}

// Whether the window manager lists the window among the ones it manages.
bool managed(quint32 window)
{
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    p.waitForFinished(5000);
    const QString list = QString::fromUtf8(p.readAllStandardOutput());
    return list.contains(QRegularExpression(QStringLiteral("\\b0x%1\\b").arg(window, 0, 16)));
}

// Waits until a new window manager has the screen (its check window is not the one it
// replaced), has taken or left Alt+Tab, and manages windows: one that has just announced
// itself is still starting and may drop a window mapped in that moment, so a fresh probe
// window is tried until one is taken in.
bool newWindowManagerUp(const QString& replaced, bool holdsAltTab)
{
    const bool announced = QTest::qWaitFor([&] {
        const QString now = windowManagerCheck();
        return !now.isEmpty() && now != replaced && altTabHeld() == holdsAltTab;
    }, 10000);
    return announced && QTest::qWaitFor([] {
        test::X11Client probe(QStringLiteral("Probe"), 1);
        const quint32 id = probe.open(QStringLiteral("probe"), QRect(0, 0, 200, 100));
        return id && QTest::qWaitFor([&] { return managed(id); }, 500);
    }, 10000);
}

// openbox takes Alt+Tab for itself; a configuration without that binding, started in its
// place, leaves the keys to the switcher.
class OpenboxWithoutAltTab {
public:
    OpenboxWithoutAltTab()
    {
        QFile standard(QStringLiteral("/etc/xdg/openbox/rc.xml"));
        if (!standard.open(QIODevice::ReadOnly))
            return;
        QString rc = QString::fromUtf8(standard.readAll());
        for (const QString& key : {QStringLiteral("A-Tab"), QStringLiteral("A-S-Tab")}) {
            const qsizetype at = rc.indexOf(QStringLiteral("<keybind key=\"%1\">").arg(key));
            const qsizetype end = rc.indexOf(QStringLiteral("</keybind>"), at);
            if (at >= 0 && end > at)
                rc.remove(at, end + int(qstrlen("</keybind>")) - at);
        }
        QFile out(m_dir.filePath(QStringLiteral("rc.xml")));
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.write(rc.toUtf8());
        out.close();
        const QString replaced = windowManagerCheck();
        m_wm.start(QStringLiteral("openbox"), {QStringLiteral("--replace"), QStringLiteral("--sm-disable"),
                                                QStringLiteral("--config-file"), out.fileName()});
        m_started = m_wm.waitForStarted(5000) && newWindowManagerUp(replaced, false);
    }
    ~OpenboxWithoutAltTab()
    {
        // Give the session its usual window manager back for whatever runs next.
        const QString replaced = windowManagerCheck();
        QProcess::startDetached(QStringLiteral("openbox"), {QStringLiteral("--replace"), QStringLiteral("--sm-disable")});
        newWindowManagerUp(replaced, true);
        m_wm.waitForFinished(3000);
    }
    bool ok() const { return m_started; }

private:
    QTemporaryDir m_dir;
    QProcess m_wm;
    bool m_started = false;
};

// Three windows of another program, the last one in front.
struct ThreeWindows {
    test::X11Client client{QStringLiteral("SwitchTest"), 31337};
    QList<quint32> ids; // in the order they came up: the last is in front
    ThreeWindows()
    {
        for (int i = 0; i < 3; ++i) {
            const quint32 id = client.open(QStringLiteral("switcher-test-%1").arg(i), QRect(100 + 150 * i, 100 + 80 * i, 320, 240));
            ids.append(id);
            if (id)
                test::activateWindow(id);
        }
    }
    bool ok() const { return client.ok() && ids.size() == 3 && !ids.contains(0u); }
};

struct X11Switcher {
    SystemClock clock;
    MemoryDefaults defaults;
    LinuxKeys keys;
    LinuxWindows windows;
    PlatformSwitcherDesktop desktop{windows};
    std::unique_ptr<WindowSwitcher> sw;
    X11Switcher()
    {
        defaults.setString(QStringLiteral("switcher.trigger"), QStringLiteral("option"));
        sw = std::make_unique<WindowSwitcher>(keys, defaults, desktop, clock);
    }
};

} // namespace

TEST(SwitcherX11, TheWindowManagersAltTabIsReported)
{
    // The wrapper's window manager announces itself a moment before it takes its keys.
    ASSERT_TRUE(QTest::qWaitFor(altTabHeld, 10000)) << "the window manager never took Alt+Tab";
    X11Switcher x;
    x.sw->setEnabled(true);
    EXPECT_FALSE(x.sw->running());
    EXPECT_EQ(x.sw->triggerProblem(), WindowSwitcher::TriggerProblem::HeldElsewhere);
    x.sw->setEnabled(false);
}

TEST(SwitcherX11, AltTabTabRaisesTheThirdWindowAndLeavesNoGrab)
{
    OpenboxWithoutAltTab wm;
    ASSERT_TRUE(wm.ok());
    ThreeWindows three;
    ASSERT_TRUE(three.ok());
    X11Switcher x;
    x.sw->setEnabled(true);
    ASSERT_TRUE(x.sw->running()) << int(x.sw->triggerProblem());

    const QList<SwitcherWindow> rows = x.desktop.listWindows();
    ASSERT_GE(rows.size(), 3);
    EXPECT_EQ(rows[0].id, three.ids[2]) << "the front window comes first";
    EXPECT_EQ(rows[0].appName, QStringLiteral("SwitchTest"));
    EXPECT_EQ(rows[0].pid, 31337);

    xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.sw->showing(); }, 5000));
    EXPECT_EQ(x.sw->selection(), 1);
    EXPECT_FALSE(keyboardIsFree()) << "the panel holds the keyboard";
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.sw->selection() == 2; }, 5000));
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !x.sw->showing(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeWindow() == three.ids[0]; }, 5000))
        << "active " << activeWindow() << " wanted " << three.ids[0];
    EXPECT_TRUE(keyboardIsFree());

    // A handler that fails with the panel up (on a key the switcher leaves alone): the keyboard goes back all the same.
    QObject::connect(&x.keys, &Keys::keyboardEvent, [](KeyChord chord, bool down) {
        if (chord.key == Qt::Key_A && down)
            throw std::runtime_error("a broken key handler");
    });
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.sw->showing(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("a")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !x.sw->showing(); }, 5000));
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    EXPECT_TRUE(keyboardIsFree());

    // Escape: nothing raised, nothing held.
    // The trigger went back with everything else; turning the switcher off and on takes it
    // again at once (on its own it is taken again after 5 s).
    x.sw->setEnabled(false);
    x.sw->setEnabled(true);
    ASSERT_TRUE(x.sw->running());
    const quint32 before = activeWindow();
    xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return x.sw->showing(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !x.sw->showing(); }, 5000));
    xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
    EXPECT_TRUE(keyboardIsFree());
    QTest::qWait(200);
    EXPECT_EQ(activeWindow(), before);
}


// W, Q and a card's close button ask the program to close, whether or not its windows take
// part in WM_DELETE_WINDOW; one that does not is left alone. A window manager kills a client
// that is told to close without taking part: the client must still be connected after.
// Windows that do not say their process are each a program of their own: Q asks only the
// selected one, and another program's window without a process id has a row of its own.
TEST(SwitcherX11, ClosingAsksAndNeverEndsAProgram)
{
    enum class How { W, Q, CloseButton };
    const struct {
        How how;
        bool takesDelete;
        int asked; // windows asked to close
        // The program's process id; zero for one that gives none, with a second program that
        // gives none open beside it.
        quint32 pid = 4242;
    } cases[] = {
        {How::W, true, 1},           {How::W, false, 0},
        {How::Q, true, 3},           {How::Q, false, 0},
        {How::CloseButton, true, 1}, {How::CloseButton, false, 0},
        {How::Q, true, 1, 0},
    };
    OpenboxWithoutAltTab wm;
    ASSERT_TRUE(wm.ok());
    X11Switcher x;
    x.sw->setEnabled(true);
    ASSERT_TRUE(x.sw->running()) << int(x.sw->triggerProblem());

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << int(c.how) << " takesDelete " << c.takesDelete << " pid " << c.pid);
        std::optional<test::X11Client> other;
        quint32 otherId = 0;
        if (c.pid == 0) {
            other.emplace(QStringLiteral("CloseTestOther"), 0);
            ASSERT_TRUE(other->ok());
            otherId = other->open(QStringLiteral("close-test-other"), QRect(60, 60, 300, 200), true);
            ASSERT_TRUE(test::activateWindow(otherId));
        }
        test::X11Client client(QStringLiteral("CloseTest"), c.pid);
        ASSERT_TRUE(client.ok());
        QList<quint32> ids;
        for (int i = 0; i < 3; ++i) {
            ids.append(client.open(QStringLiteral("close-test-%1").arg(i), QRect(120 + 60 * i, 120 + 40 * i, 300, 200),
                                   c.takesDelete));
            ASSERT_TRUE(test::activateWindow(ids.last()));
        }

        xdotool({QStringLiteral("keydown"), QStringLiteral("alt")});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return x.sw->showing(); }, 5000));
        ASSERT_EQ(x.sw->windows().value(1).id, ids[1]) << "the window behind the front one is selected";
        if (other) {
            qint64 selectedRow = 0, otherRow = 0;
            for (const SwitcherWindow& w : x.sw->windows()) {
                selectedRow = w.id == ids[1] ? w.pid : selectedRow;
                otherRow = w.id == otherId ? w.pid : otherRow;
            }
            EXPECT_NE(selectedRow, otherRow);
        }
        switch (c.how) {
        case How::W: xdotool({QStringLiteral("key"), QStringLiteral("w")}); break;
        case How::Q: xdotool({QStringLiteral("key"), QStringLiteral("q")}); break;
        case How::CloseButton: {
            SwitcherCard* card = x.sw->panel()->cards().at(1);
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
            QCoreApplication::sendEvent(card, &enter);
            QTest::mouseClick(card, Qt::LeftButton, {}, card->closeButtonRect().center());
            break;
        }
        }
        QList<quint32> asked;
        const int wanted = c.asked;
        (void)QTest::qWaitFor([&] { // what was asked is compared below
            asked += client.deleteRequests();
            return asked.size() >= wanted && wanted > 0;
        }, wanted > 0 ? 5000 : 500);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        xdotool({QStringLiteral("keyup"), QStringLiteral("alt")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return !x.sw->showing(); }, 5000));
        QTest::qWait(200); // a kill, had one been sent, has landed by now
        asked += client.deleteRequests();

        EXPECT_TRUE(client.connected()) << "the program was ended";
        EXPECT_EQ(asked.size(), c.asked);
        if ((c.how != How::Q || c.pid == 0) && c.asked) {
            EXPECT_EQ(asked.value(0), ids[1]);
        }
        if (other) {
            EXPECT_TRUE(other->deleteRequests().isEmpty());
        }
        for (quint32 id : ids)
            EXPECT_TRUE(managed(id)) << "window " << id << " is still there: the program decides";
        EXPECT_TRUE(keyboardIsFree());
    }
}

namespace {

// A window of one colour, managed by the window manager like any program's.
quint32 colouredWindow(xcb_connection_t* c, const QRect& geometry, quint32 pixel)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(geometry.x()), int16_t(geometry.y()),
                      uint16_t(geometry.width()), uint16_t(geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

// A red window, and a blue one in front over most of it; both zero if either was not managed.
std::pair<quint32, quint32> redUnderBlue(xcb_connection_t* c)
{
    if (xcb_connection_has_error(c))
        return {0, 0};
    const quint32 red = colouredWindow(c, QRect(300, 300, 320, 240), 0xff0000);
    if (!QTest::qWaitFor([&] { return managed(red); }, 5000))
        return {0, 0};
    const quint32 blue = colouredWindow(c, QRect(200, 200, 600, 500), 0x0000ff);
    if (!QTest::qWaitFor([&] { return managed(blue); }, 5000) || !test::activateWindow(blue))
        return {0, 0};
    return {red, blue};
}

QImage previewOf(LinuxWindows& windows, quint32 id)
{
    QFuture<QImage> f = windows.preview(id, 400);
    (void)QTest::qWaitFor([&] { return f.isFinished(); }, 5000);
    return f.isFinished() ? f.result() : QImage();
}

} // namespace

// A covered window's picture is its own only where a compositing manager keeps it; without
// one the switcher shows the icon card rather than what covers the window, or black.
TEST(SwitcherX11, PreviewsOnlyWhereACompositorKeepsThePictures)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::pair<quint32, quint32> windowsUp = redUnderBlue(c);
    const quint32 red = windowsUp.first;
    const quint32 blue = windowsUp.second;
    ASSERT_TRUE(red && blue) << "the two windows did not come up";

    LinuxWindows windows;
    EXPECT_FALSE(windows.previewsAvailable());
    EXPECT_TRUE(previewOf(windows, red).isNull()) << "no picture of what covers the window";
    {
        test::CompositingManager compositor;
        ASSERT_TRUE(compositor.ok());
        EXPECT_TRUE(windows.previewsAvailable());
        const QImage picture = previewOf(windows, red);
        ASSERT_FALSE(picture.isNull());
        const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
        EXPECT_EQ(qRed(middle), 255) << "the covered window's own picture";
        EXPECT_EQ(qBlue(middle), 0);
        EXPECT_LE(picture.width(), 400);
        // Pictures asked together queue on the one connection and all arrive.
        QList<QFuture<QImage>> many;
        for (int i = 0; i < 8; ++i)
            many.append(windows.preview(i % 2 ? red : blue, 200));
        for (QFuture<QImage>& f : many) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 5000));
            EXPECT_FALSE(f.result().isNull());
        }
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !windows.previewsAvailable(); }, 5000)) << "the compositor went";
    xcb_disconnect(c);
}

// Every pixel of the picture as it is stored: its top byte is the alpha of each format a
// preview comes in, which must be 0xff for a window without transparency. QImage::pixel()
// would not tell, as it makes Format_RGB32's top byte opaque on the way out.
int transparentPixels(const QImage& picture)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            count += (line[x] >> 24) != 0xff;
    }
    return count;
}

bool isRed(QRgb c) { return qAlpha(c) == 255 && qRed(c) >= 250 && qGreen(c) <= 5 && qBlue(c) <= 5; }

// With a compositing manager that was there before the app (the usual autostart), previews
// of ordinary depth-24 windows are opaque and keep their colours, also drawn scaled into the
// switcher's translucent panel: a red window covered by a blue one shows red.
TEST(SwitcherX11, PreviewsAreOpaqueUnderACompositorThatRanFirst)
{
    test::CompositingManager compositor;
    ASSERT_TRUE(compositor.ok());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const std::pair<quint32, quint32> windowsUp = redUnderBlue(c);
    const quint32 red = windowsUp.first;
    const quint32 blue = windowsUp.second;
    ASSERT_TRUE(red && blue) << "the two windows did not come up";

    LinuxWindows windows;
    ASSERT_TRUE(windows.previewsAvailable());
    for (int width : {4000, 400, 130}) {
        SCOPED_TRACE(width);
        QFuture<QImage> f = windows.preview(red, width);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 5000));
        const QImage picture = f.result();
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                    || picture.format() == QImage::Format_ARGB32_Premultiplied)
            << picture.format();
        EXPECT_EQ(transparentPixels(picture), 0);
        EXPECT_TRUE(isRed(picture.pixel(picture.width() / 2, picture.height() / 2)));
    }

    // The switcher's panel, on this desktop, with its cards drawn as a person sees them.
    VirtualClock clock;
    MemoryDefaults defaults;
    defaults.setString(QStringLiteral("switcher.trigger"), QStringLiteral("option"));
    SimKeys keys(&clock);
    PlatformSwitcherDesktop desktop{windows};
    WindowSwitcher sw(keys, defaults, desktop, clock);
    sw.setEnabled(true);
    ASSERT_TRUE(sw.running());
    keys.hold(Qt::AltModifier);
    keys.type(Qt::Key_Tab);
    ASSERT_TRUE(sw.showing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sw.thumbnails().contains(red) && sw.thumbnails().contains(blue); }, 10000));
    int at = -1;
    for (int i = 0; i < sw.windows().size(); ++i)
        at = sw.windows()[i].id == red ? i : at;
    ASSERT_GE(at, 0);
    SwitcherCard* card = sw.panel()->cards().at(std::size_t(at));
    const QImage drawn = card->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(sw.panel()->grab().save(test::screenshotDir() + QStringLiteral("/switcher-x11-previews-composited.png")));
    // The middle of the picture area: the red window's middle.
    const QPoint middle(card->width() / 2,
                        SwitcherCard::padding
                            + (card->height() - 6 - SwitcherCard::titleHeight - 2 * SwitcherCard::padding) / 2);
    EXPECT_TRUE(isRed(drawn.pixel(middle))) << std::hex << drawn.pixel(middle);
    keys.type(Qt::Key_Escape);
    keys.hold({});
    sw.setEnabled(false);
    xcb_disconnect(c);
}

// A window whose left half is red and whose right half is a checkerboard of single black and
// white pixels, as its background (the server paints it into the compositor's picture).
quint32 patternWindow(xcb_connection_t* c, const QRect& geometry)
{
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int w = geometry.width(), h = geometry.height();
    const xcb_pixmap_t pattern = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pattern, screen->root, uint16_t(w), uint16_t(h));
    const xcb_pixmap_t tile = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, tile, screen->root, 2, 2);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t black[] = {0x000000};
    xcb_create_gc(c, gc, tile, XCB_GC_FOREGROUND, black);
    const xcb_rectangle_t all{0, 0, 2, 2};
    xcb_poly_fill_rectangle(c, tile, gc, 1, &all);
    const uint32_t white[] = {0xffffff};
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, white);
    const xcb_rectangle_t dots[] = {{0, 0, 1, 1}, {1, 1, 1, 1}};
    xcb_poly_fill_rectangle(c, tile, gc, 2, dots);
    const uint32_t tiled[] = {XCB_FILL_STYLE_TILED, tile};
    xcb_change_gc(c, gc, XCB_GC_FILL_STYLE | XCB_GC_TILE, tiled);
    const xcb_rectangle_t right{int16_t(w / 2), 0, uint16_t(w - w / 2), uint16_t(h)};
    xcb_poly_fill_rectangle(c, pattern, gc, 1, &right);
    const uint32_t red[] = {0xff0000, XCB_FILL_STYLE_SOLID};
    xcb_change_gc(c, gc, XCB_GC_FILL_STYLE | XCB_GC_FOREGROUND, red);
    const xcb_rectangle_t left{0, 0, uint16_t(w / 2), uint16_t(h)};
    xcb_poly_fill_rectangle(c, pattern, gc, 1, &left);
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {pattern};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(geometry.x()), int16_t(geometry.y()),
                      uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP,
                      values);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, tile);
    xcb_free_pixmap(c, pattern);
    xcb_map_window(c, window);
    xcb_flush(c);
    return window;
}

// A large window's preview is made smaller as it is read, each pixel the average of those it
// covers: a checkerboard of single pixels comes out an even grey (picking one pixel of each
// block would give black or white), and the red half stays red up to its edge.
TEST(SwitcherX11, ALargeWindowsPreviewIsTheAverageOfItsPixels)
{
    test::CompositingManager compositor;
    ASSERT_TRUE(compositor.ok());
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const quint32 window = patternWindow(c, QRect(40, 40, 1600, 960));
    ASSERT_TRUE(QTest::qWaitFor([&] { return managed(window); }, 5000));
    QTest::qWait(200);

    LinuxWindows windows;
    ASSERT_TRUE(windows.previewsAvailable());
    for (int width : {160, 333}) {
        SCOPED_TRACE(width);
        QFuture<QImage> f = windows.preview(window, width);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, 10000));
        const QImage picture = f.result();
        ASSERT_FALSE(picture.isNull());
        // The window manager's frame is in the picture; its proportions are the frame's.
        EXPECT_EQ(picture.width(), width);
        EXPECT_NEAR(picture.height(), width * 960 / 1600, width / 20 + 2);
        EXPECT_EQ(transparentPixels(picture), 0);
        const int y = picture.height() / 2;
        EXPECT_TRUE(isRed(picture.pixel(width / 4, y))) << std::hex << picture.pixel(width / 4, y);
        for (int x : {width * 5 / 8, width * 3 / 4, width * 7 / 8}) {
            const QRgb grey = picture.pixel(x, y);
            EXPECT_NEAR(qRed(grey), 128, 3) << x;
            EXPECT_NEAR(qGreen(grey), 128, 3) << x;
            EXPECT_NEAR(qBlue(grey), 128, 3) << x;
        }
    }
    xcb_disconnect(c);
}

// The app's own Settings window is a window to switch to like any other.
TEST(SwitcherX11, TheAppsOwnSettingsWindowIsListed)
{
    LinuxWindows windows;
    PlatformSwitcherDesktop desktop{windows};
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Kovantri Settings"));
    settings.resize(640, 480);
    settings.show();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QList<SwitcherWindow> rows = desktop.listWindows();
        return std::any_of(rows.cbegin(), rows.cend(), [](const SwitcherWindow& w) {
            return w.title == QStringLiteral("Kovantri Settings") && w.pid == QCoreApplication::applicationPid();
        });
    }, 5000));
}
