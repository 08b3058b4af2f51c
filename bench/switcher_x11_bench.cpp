// The window switcher on a real X server (run under scripts/with-x11.sh): from the trigger
// keys, sent through XTest, to the panel drawn with fifty windows of ten programs, each
// with a title and an icon; and until every preview is in where a compositing manager keeps
// the pictures. Covers listing the windows, reading icons, mapping the panel, its first
// paint and the captures. Reports the minimum, median and maximum of each.
//
// Large windows: four 7680x4320 windows (fullscreen on 8K monitors) under a compositing
// manager; from the trigger to the panel's first paint and until their previews are in, and
// the process's peak resident memory while it shows them beside its resident memory before.
#include "app/tools/windows/switcher/PlatformSwitcherDesktop.h"
#include "app/tools/windows/switcher/SwitcherPanel.h"
#include "app/tools/windows/switcher/WindowSwitcher.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/LinuxWindows.h"
#include "fixtures/X11Windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kov;

namespace {

// Interning is asked with only_if_exists at 0, so a name the server does not know yet is created.
// The call waits for the reply, one round trip for each name, which is why the classes below look
// their atoms up before their loops.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    // No reply, as on a broken connection, gives XCB_ATOM_NONE. The reply is the caller's to free,
    // and freeing a null one does nothing.
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The server handles one connection's requests in order, so once this answer is back, everything
// sent before it has been carried out. The focus itself is of no interest; the request is used
// because it is small and has a reply.
void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Fifty windows of ten programs, each with a 48-pixel icon, on a connection of their own.
class Desktop {
public:
    // The windows belong to this connection and live as long as it does, so the object has to
    // outlast each measurement that lists them.
    explicit Desktop(int count)
    {
        m_conn = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const xcb_atom_t pidAtom = atom(m_conn, "_NET_WM_PID"), nameAtom = atom(m_conn, "_NET_WM_NAME");
        const xcb_atom_t utf8 = atom(m_conn, "UTF8_STRING"), iconAtom = atom(m_conn, "_NET_WM_ICON");
        for (int i = 0; i < count; ++i) {
            const xcb_window_t w = xcb_generate_id(m_conn);
            // One grey per window: i = 0 gives 0x28 in each colour byte and i = 49 gives 0xec. Up
            // to i = 53 the value fits a byte; from 54 on it would carry into the neighbouring
            // colour.
            const uint32_t values[] = {0xff000000u | uint32_t(0x10101 * (40 + i * 4))};
            // The two remainders wrap at different counts, so windows do not land exactly on each
            // other: window 30 is back at x = 40 but at y = 490, where window 0 has y = 40.
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(40 + 20 * (i % 30)),
                              int16_t(40 + 15 * (i % 40)), 900, 640, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL, values);
            // WM_CLASS holds two strings, instance and class, each ended by a NUL. The NULs are
            // appended as characters because one inside a literal would end the text there.
            const QByteArray cls = QByteArray("program") + QByteArray::number(i % 10) + '\0' + "Program"
                + QByteArray::number(i % 10) + '\0';
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(cls.size()),
                                cls.constData());
            // The same remainder as in the class, so both properties agree on the program: windows
            // 3, 13, 23, 33 and 43 are all program3 with pid 70003. No such processes are started.
            const uint32_t pid = 70000 + uint32_t(i % 10);
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            const QByteArray title = QStringLiteral("Document %1 — a window with a longer title").arg(i).toUtf8();
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, nameAtom, utf8, 8, uint32_t(title.size()), title.constData());
            // _NET_WM_ICON is width, height, then one ARGB word per pixel, here 2 + 2304 = 2306
            // words. The vector is filled with the colour first and its first two words are then
            // overwritten with the size. Adding i changes only the blue byte, from 0xc0 to 0xf1 at
            // i = 49.
            std::vector<uint32_t> icon(2 + 48 * 48, 0xff3080c0u + uint32_t(i));
            icon[0] = icon[1] = 48;
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, iconAtom, XCB_ATOM_CARDINAL, 32, uint32_t(icon.size()),
                                icon.data());
            xcb_map_window(m_conn, w);
        }
        // Sends what is still buffered and waits until the server has it. A window manager may
        // still need time after this, so callers poll the window list as well.
        roundTrip(m_conn);
    }
    ~Desktop() { xcb_disconnect(m_conn); }

private:
    xcb_connection_t* m_conn;
};

// Key presses as the keyboard sends them, through XTest.
class Keyboard {
public:
    Keyboard()
    {
        m_conn = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
    }
    ~Keyboard() { xcb_disconnect(m_conn); }
    // The server treats these as real key events, so a key stays down until its release is sent:
    // each press needs a matching release. The flush is needed because nothing here waits for a
    // reply that would push the request out.
    void key(quint8 code, bool down)
    {
        xcb_test_fake_input(m_conn, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, m_root, 0, 0, 0);
        xcb_flush(m_conn);
    }

private:
    xcb_connection_t* m_conn;
    xcb_window_t m_root;
};

// Reads the server's own key map, since keycodes differ between keyboards. A line such as "keycode
// 23 = Tab ISO_Left_Tab" splits into "keycode", "23", "=", "Tab", and only the first symbol, the
// one without modifiers, is compared. Returns 0 if the name is not found or xmodmap gives no
// output; X keycodes start at 8, so 0 cannot be a real one.
quint8 keycodeOf(const char* name)
{
    QProcess p;
    p.start(QStringLiteral("xmodmap"), {QStringLiteral("-pke")});
    p.waitForFinished(5000);
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 4 && parts[0] == "keycode" && parts[3] == name)
            return quint8(parts[1].toUInt());
    }
    return 0;
}

// Nearest rank, with p from 0 to 1 and no interpolation. Twelve samples at p = 0.5 give 0.5 * 11 +
// 0.5 = 6, the seventh smallest, so an even count yields the upper of the two middle values. The
// vector is taken by value because it is sorted here.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(p * double(v.size() - 1) + 0.5)];
}

void report(benchmark::State& state, const char* name, const std::vector<double>& ms)
{
    state.counters[std::string(name) + "MinMs"] = percentile(ms, 0);
    state.counters[std::string(name) + "MedianMs"] = percentile(ms, 0.5);
    state.counters[std::string(name) + "MaxMs"] = percentile(ms, 1);
}

// The argument chooses whether a compositing manager runs. The windows, the switcher and the key
// grabs are set up once and shared by all rounds; each round opens the panel with keys, times it
// and closes it again.
void BM_X11TriggerToPaintedPanel(benchmark::State& state)
{
    const bool compositor = state.range(0) != 0;
    Desktop desktop(50);
    std::unique_ptr<test::CompositingManager> cm;
    if (compositor)
        cm = std::make_unique<test::CompositingManager>();
    SystemClock clock;
    MemoryDefaults defaults;
    defaults.setBool(QStringLiteral("switcher.enabled"), true);
    LinuxKeys keys;
    LinuxWindows windows;
    PlatformSwitcherDesktop switcherDesktop(windows);
    // The window manager takes the new windows in over a moment.
    QElapsedTimer managed;
    managed.start();
    // Stops waiting after ten seconds and goes on with the windows listed by then.
    while (switcherDesktop.listWindows().size() < 50 && managed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    WindowSwitcher sw(keys, defaults, switcherDesktop, clock);
    sw.startIfEnabled();
    // Looked up once, ahead of the loop, because each lookup runs a separate process.
    const quint8 super = keycodeOf("Super_L"), tab = keycodeOf("Tab"), escape = keycodeOf("Escape");
    if (!sw.running() || !super || !tab || !escape) {
        state.SkipWithError("the switcher could not take Super+Tab");
        return;
    }
    Keyboard keyboard;
    std::vector<double> painted, previews;
    for (auto _ : state) {
        QElapsedTimer timer;
        bool drawn = false;
        double toPaint = 0;
        int pictures = 0;
        // Counts signals rather than distinct windows; the wait for previews below ends at the
        // fiftieth.
        QMetaObject::Connection counting = QObject::connect(&sw, &WindowSwitcher::thumbnailChanged, [&] { ++pictures; });
        QMetaObject::Connection watch = QObject::connect(&sw, &WindowSwitcher::showingChanged, [&](bool on) {
            if (on && sw.panel())
                QObject::connect(sw.panel(), &SwitcherPanel::painted, [&] {
                    // Only the first paint sets the time; repaints, as when previews come in,
                    // leave it alone.
                    if (!drawn)
                        toPaint = double(timer.nsecsElapsed()) / 1e6;
                    drawn = true;
                });
        });
        timer.start();
        keyboard.key(super, true);
        keyboard.key(tab, true);
        // Started over after Tab's press is flushed, so sending the keys is not part of the
        // figure. No events are processed between the presses and the loop below, so a paint
        // cannot be noticed before this point.
        timer.start();
        keyboard.key(tab, false);
        while (!drawn && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Manual time is in seconds: a first paint after 25 ms is passed as 0.025. A round without
        // a paint within five seconds counts as 0.
        state.SetIterationTime(toPaint / 1000);
        painted.push_back(toPaint);
        if (compositor) {
            // Runs on the same timer as the paint, so the time for all previews includes the time
            // to the first paint.
            while (pictures < 50 && timer.elapsed() < 10000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            previews.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        QObject::disconnect(watch);
        QObject::disconnect(counting);
        // Escape goes out while Super is still held, and Super is released last, so no key is left
        // down for the next round.
        keyboard.key(escape, true);
        keyboard.key(escape, false);
        keyboard.key(super, false);
        QElapsedTimer settle;
        settle.start();
        // The next round must begin with the panel gone and the keyboard grab given up, or its
        // keys would meet the state left by this one.
        while ((sw.showing() || keys.keyboardGrabbed()) && settle.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // What the main loop does between two shows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    report(state, "painted", painted);
    if (compositor)
        report(state, "allPreviews", previews);
    state.counters["windows"] = double(sw.allWindows().size());
}
BENCHMARK(BM_X11TriggerToPaintedPanel)->Arg(0)->Arg(1)->ArgNames({"compositor"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

// The field is given with its colon, as "VmRSS:", because lines are matched by prefix. From
// "VmRSS:   90000 kB" it returns 90000; an unreadable file or an absent field gives -1.
qint64 statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts the peak resident memory (VmHWM) over from the resident memory now.
void resetPeak()
{
    // Writing 5 here resets the kernel's peak mark for this process. If the file cannot be opened,
    // VmHWM keeps the peak from earlier on.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Four windows of an 8K monitor's size, each filled with a pattern of its own.
class LargeWindows {
public:
    LargeWindows()
    {
        m_conn = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
        const xcb_atom_t pidAtom = atom(m_conn, "_NET_WM_PID");
        for (int i = 0; i < 4; ++i) {
            const xcb_window_t w = xcb_generate_id(m_conn);
            // The multiples stay below the top byte: i = 3 gives 0x80c100, where the lowest byte
            // has carried into the next but the 0xff is untouched.
            const uint32_t values[] = {0xff000000u | uint32_t(0x203040 * (i + 1))};
            // One such window is 33,177,600 pixels, about 127 MiB at four bytes each, so four full
            // pictures held at once would take about 506 MiB. That is the scale against which the
            // peak growth is to be read.
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(20 * i), int16_t(20 * i), 7680, 4320, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
            const QByteArray cls = QByteArray("video") + QByteArray::number(i) + '\0' + "Video" + '\0';
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(cls.size()),
                                cls.constData());
            // A pid for each window, so the four stand for four separate programs, unlike the
            // fifty windows that share ten.
            const uint32_t pid = 71000 + uint32_t(i);
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            xcb_map_window(m_conn, w);
        }
        roundTrip(m_conn);
    }
    ~LargeWindows() { xcb_disconnect(m_conn); }

private:
    xcb_connection_t* m_conn;
};

// Here the compositing manager is up before the windows are mapped, and each round measures memory
// as well as time.
void BM_X11LargeWindowPreviews(benchmark::State& state)
{
    test::CompositingManager cm;
    LargeWindows large;
    SystemClock clock;
    MemoryDefaults defaults;
    defaults.setBool(QStringLiteral("switcher.enabled"), true);
    LinuxKeys keys;
    LinuxWindows windows;
    PlatformSwitcherDesktop switcherDesktop(windows);
    QElapsedTimer managed;
    managed.start();
    while (switcherDesktop.listWindows().size() < 4 && managed.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    WindowSwitcher sw(keys, defaults, switcherDesktop, clock);
    sw.startIfEnabled();
    const quint8 super = keycodeOf("Super_L"), tab = keycodeOf("Tab"), escape = keycodeOf("Escape");
    // A compositing manager is required in this case, since every round waits for previews.
    if (!cm.ok() || !sw.running() || !super || !tab || !escape) {
        state.SkipWithError("no compositing manager, or the switcher could not take Super+Tab");
        return;
    }
    Keyboard keyboard;
    std::vector<double> painted, previews, growth;
    double idleKb = 0;
    for (auto _ : state) {
        // Work left from set-up or the previous round is done first, so that it does not count as
        // growth.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The resident size is read just before the peak is reset, so both start from about the
        // same level. With 90000 KiB here and a peak of 150000 KiB later, the growth is 60000 KiB.
        // Without the reset, a higher peak from an earlier round would be counted again.
        idleKb = double(statusKb("VmRSS:"));
        resetPeak();
        QElapsedTimer timer;
        bool drawn = false;
        double toPaint = 0;
        int pictures = 0;
        QMetaObject::Connection counting = QObject::connect(&sw, &WindowSwitcher::thumbnailChanged, [&] { ++pictures; });
        QMetaObject::Connection watch = QObject::connect(&sw, &WindowSwitcher::showingChanged, [&](bool on) {
            if (on && sw.panel())
                QObject::connect(sw.panel(), &SwitcherPanel::painted, [&] {
                    if (!drawn)
                        toPaint = double(timer.nsecsElapsed()) / 1e6;
                    drawn = true;
                });
        });
        keyboard.key(super, true);
        keyboard.key(tab, true);
        timer.start();
        keyboard.key(tab, false);
        while (!drawn && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The limit is longer than for the small windows and counts from the key press, not from
        // the first paint.
        while (pictures < 4 && timer.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double allIn = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(toPaint / 1000);
        painted.push_back(toPaint);
        previews.push_back(allIn);
        // Read while the panel is still up, before Escape is sent. It covers this process only,
        // not the memory of the X server.
        growth.push_back(double(statusKb("VmHWM:")) - idleKb);
        QObject::disconnect(watch);
        QObject::disconnect(counting);
        keyboard.key(escape, true);
        keyboard.key(escape, false);
        keyboard.key(super, false);
        QElapsedTimer settle;
        settle.start();
        while ((sw.showing() || keys.keyboardGrabbed()) && settle.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Calling processEvents without a running event loop does not take care of deleteLater, so
        // those deletions are sent by hand; otherwise the memory would still be held at the next
        // round's idle reading.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    report(state, "painted", painted);
    report(state, "allPreviews", previews);
    // Overwritten in each round, so this is the value before the last one.
    state.counters["idleRssKiB"] = idleKb;
    // The percentile works on KiB just as on milliseconds; of six rounds the median is the fourth
    // smallest.
    state.counters["peakGrowthMedianKiB"] = percentile(growth, 0.5);
    state.counters["peakGrowthMaxKiB"] = percentile(growth, 1);
}
BENCHMARK(BM_X11LargeWindowPreviews)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

int main(int argc, char** argv)
{
    // No offscreen fallback is set here, because the keys and windows are those of a real X
    // server. The application object comes before the benchmarks since they create the panel and
    // process Qt events.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
