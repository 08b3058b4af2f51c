/*
 * Lists the monitors by joining three views: the kernel's DRM connectors, the X server's RandR
 * outputs and the toolkit's screens, and reports changes through the reconfigured and woke
 * signals. RandR events go through readEvents(), which re-reads the screen state and compares it
 * with m_state; udev and toolkit screen notices go through connectorsChanged(), which compares
 * with m_connectorState. Both paths make the connector reader forget what it holds and store the
 * new state before they emit. Running without an X connection is a supported state: outputs() is
 * then empty and m_problem says why.
 */
#include "platform/linux/LinuxDisplays.h"
#include "platform/linux/DrmDisplays.h"
#include "platform/linux/XcbConnection.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/Edid.h"
#include "platform/Log.h"

#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <libudev.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace kov {

namespace randr {

// Added and removed stand alone; for an output present on both sides the flags combine. Moving a
// 1920x1080 output from (0,0) to (1920,0) gives DisplayMoved only, and making it the main one in
// the same step adds DisplaySetMain.
quint32 changeFlags(const std::optional<OutputState>& before, const std::optional<OutputState>& after)
{
    if (!before && !after)
        return 0;
    if (!before)
        return DisplayAdded;
    if (!after)
        return DisplayRemoved;
    quint32 flags = 0;
    if (before->mode != after->mode || before->rotation != after->rotation
        || before->geometry.size() != after->geometry.size())
        flags |= DisplaySetMode;
    if (before->geometry.topLeft() != after->geometry.topLeft())
        flags |= DisplayMoved;
    if (before->main != after->main)
        flags |= DisplaySetMain;
    return flags;
}

QList<QPair<quint32, quint32>> changes(const ScreenState& before, const ScreenState& after)
{
    // Takes the union of both key sets, sorted so that notices come out in a fixed order. With
    // outputs 1 and 2 before and 2 and 3 after, 1 is reported removed, 3 added, and 2 only if
    // something about it changed.
    QList<quint32> ids = before.keys();
    for (auto it = after.keyBegin(); it != after.keyEnd(); ++it) {
        if (!before.contains(*it))
            ids.append(*it);
    }
    std::sort(ids.begin(), ids.end());
    QList<QPair<quint32, quint32>> out;
    for (quint32 id : ids) {
        const auto b = before.contains(id) ? std::optional(before.value(id)) : std::nullopt;
        const auto a = after.contains(id) ? std::optional(after.value(id)) : std::nullopt;
        if (const quint32 flags = changeFlags(b, a))
            out.append({id, flags});
    }
    return out;
}

double refreshRate(quint32 dotClock, quint32 htotal, quint32 vtotal, quint32 modeFlags)
{
    // The rate is the dot clock over the total pixels per pass, blanking included: 148500000 /
    // (2200 * 1125) is 60. An interlaced mode counts half the lines, so 74250000 with the same
    // totals is also 60, the field rate. A zero clock or total gives 0 instead of a division by
    // zero.
    double lines = vtotal;
    // Same correction as the X server's own mode-line arithmetic.
    if (modeFlags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN)
        lines *= 2;
    if (modeFlags & XCB_RANDR_MODE_FLAG_INTERLACE)
        lines /= 2;
    if (dotClock == 0 || htotal == 0 || lines <= 0)
        return 0;
    return double(dotClock) / (double(htotal) * lines);
}

bool isBuiltinName(const QString& outputName) { return drm::isBuiltinName(outputName); }

} // namespace randr

namespace {

xcb_atom_t existingAtom(xcb_connection_t* c, const char* name)
{
    // Only atoms the server already knows: a property nobody set cannot be on any output.
    const auto cookie = xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// An output that is connected and driven by a CRTC; read() keeps no others.
struct Output {
    xcb_randr_output_t id = 0;
    xcb_randr_crtc_t crtc = 0;
    QString name;
};

} // namespace

LinuxDisplays::LinuxDisplays(QObject* parent, std::shared_ptr<drm::ConnectorReader> connectors)
    : LinuxDisplays(QString(), QDBusConnection::systemBus(), parent, QString(), std::move(connectors))
{
}

LinuxDisplays::LinuxDisplays(const QString& displayName, const QDBusConnection& sleepBus, QObject* parent,
                             const QString& drmRoot, std::shared_ptr<drm::ConnectorReader> connectors)
    : Displays(parent)
    , m_connectors(connectors ? std::move(connectors)
                              : std::make_shared<drm::ConnectorReader>(drmRoot.isEmpty() ? QStringLiteral("/sys/class/drm")
                                                                                         : drmRoot))
{
    // Without a system bus there is simply no wake notice; nothing to report.
    if (sleepBus.isConnected()) {
        // connect() is not a const member, so it needs a copy of the handle, which still refers to
        // the same bus connection.
        QDBusConnection bus = sleepBus;
        bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                    QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                    SLOT(onPrepareForSleep(bool)));
    }
    // The order matters: online() merges in the RandR outputs, so X comes first, and the state it
    // returns is the baseline that connectorsChanged() compares with, so it is stored before any
    // connector notice can arrive.
    connectToX(displayName);
    m_connectorState = online();
    // Another root, such as a fixture tree, does not follow the machine's real udev events, so
    // watching starts there only through followUdev().
    if (m_connectors->root() == QLatin1String("/sys/class/drm"))
        watchConnectors();
    // Without RandR (a Wayland session) the toolkit's screens tell where each monitor is
    // shown; a screen can come after the connector notice that brought its monitor.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        gui && QGuiApplication::platformName() != QLatin1String("xcb")) {
        auto notice = [this] { connectorsChanged(); };
        connect(gui, &QGuiApplication::screenAdded, this, notice);
        connect(gui, &QGuiApplication::screenRemoved, this, notice);
    }
}

LinuxDisplays::~LinuxDisplays()
{
    // Notifiers go before the descriptors they watch are closed.
    delete m_notifier;
    // Both notifiers are children of this object, but the base class would delete them only after
    // this body, when the descriptors are already closed.
    delete m_udevNotifier;
    if (m_udevMonitor)
        udev_monitor_unref(m_udevMonitor);
    if (m_udev)
        udev_unref(m_udev);
    if (m_conn)
        xcb_disconnect(m_conn);
}

// May be called repeatedly: a running monitor is kept, and after a failed start m_udevMonitor is
// still null, so the next call tries again.
bool LinuxDisplays::followUdev()
{
    if (!m_udevMonitor)
        watchConnectors();
    return m_udevMonitor != nullptr;
}

void LinuxDisplays::watchConnectors()
{
    if (!m_udev)
        m_udev = udev_new();
    if (!m_udev)
        return;
    // The "udev" source delivers events after the udev daemon has processed them, unlike "kernel",
    // which delivers them raw.
    udev_monitor* mon = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!mon)
        return;
    // A plug or unplug is a "change" of the card device, not of the connector.
    if (udev_monitor_filter_add_match_subsystem_devtype(mon, "drm", nullptr) < 0
        || udev_monitor_enable_receiving(mon) < 0 || udev_monitor_get_fd(mon) < 0) {
        udev_monitor_unref(mon);
        return;
    }
    // Stored only once receiving works, so a non-null m_udevMonitor means that the notifier below
    // is set up too.
    m_udevMonitor = mon;
    m_udevNotifier = new QSocketNotifier(udev_monitor_get_fd(mon), QSocketNotifier::Read, this);
    connect(m_udevNotifier, &QSocketNotifier::activated, this, &LinuxDisplays::readUdev);
}

void LinuxDisplays::readUdev()
{
    // Drains everything that is queued and then reacts once, so a burst of events for one plug
    // costs a single rescan. Each received device is a reference that must be released, whatever
    // its action.
    bool changed = false;
    while (udev_device* dev = udev_monitor_receive_device(m_udevMonitor)) {
        const char* action = udev_device_get_action(dev);
        if (action && (qstrcmp(action, "change") == 0 || qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
            changed = true;
        udev_device_unref(dev);
    }
    if (changed)
        connectorsChanged();
}

void LinuxDisplays::connectorsChanged()
{
    // Compares the connectors as last seen with a fresh merge. The reader's held data must be
    // forgotten first, or online() could return the old picture and no difference would show.
    const QList<DisplayInfo> before = m_connectorState;
    m_connectors->forget();
    const QList<DisplayInfo> now = online();
    // Stored before any signal goes out, so a receiver that causes another pass compares with the
    // new state and does not get the same notices again.
    m_connectorState = now;
    // Identity is connector, EDID and screen name. Swapping the monitor on one connector therefore
    // gives a removal followed by an addition, while a mere change of resolution gives nothing
    // here.
    auto same = [](const DisplayInfo& a, const DisplayInfo& b) {
        return a.connector == b.connector && a.edid == b.edid && a.screenName == b.screenName;
    };
    QList<QPair<quint32, quint32>> notices;
    for (const auto& d : before) {
        if (std::none_of(now.begin(), now.end(), [&](const DisplayInfo& x) { return same(x, d); }))
            notices.append({d.id, DisplayRemoved});
    }
    for (const auto& d : now) {
        if (std::none_of(before.begin(), before.end(), [&](const DisplayInfo& x) { return same(x, d); }))
            notices.append({d.id, DisplayAdded});
    }
    // A receiver may delete this object, so it is checked after each signal before the loop goes
    // on.
    QPointer<LinuxDisplays> self(this);
    for (const auto& [id, flags] : notices) {
        emit reconfigured(id, flags);
        if (!self)
            return;
    }
}

// Each early return leaves m_conn null and a reason in m_problem. m_conn is set only after all
// checks pass, so the rest of the class takes a non-null value to mean a server with a usable
// RandR.
void LinuxDisplays::connectToX(const QString& displayName)
{
    const QString shownName = displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
    if (shownName.isEmpty()) {
        m_problem = QStringLiteral("No X display (DISPLAY is not set)");
        return;
    }
    const QByteArray name = shownName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, and that object must still be released
    // with xcb_disconnect.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        m_problem = QStringLiteral("Cannot connect to the X display %1").arg(shownName);
        qCDebug(lcPlatformDisplays) << m_problem;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen named in the display string: ":0.1" gives screen number 1 and one step.
    // If the server has fewer screens, rem reaches 0 and the check below rejects the display.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!screens.rem || !ext || !ext->present) {
        xcb_disconnect(c);
        m_problem = QStringLiteral("The X display %1 has no RandR extension").arg(shownName);
        return;
    }
    // 1.3 brings the primary output and reading resources without a slow probe of the outputs.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 3)) {
        xcb_disconnect(c);
        m_problem = QStringLiteral("The X display %1 has a RandR older than 1.3").arg(shownName);
        return;
    }

    m_conn = c;
    m_root = screens.data->root;
    // Extension event numbers are assigned by the server, so readEvents() adds this base to the
    // RandR event constants.
    m_randrEventBase = ext->first_event;
    m_atoms.edid = existingAtom(c, "EDID");
    m_atoms.connectorType = existingAtom(c, "ConnectorType");
    m_atoms.panel = existingAtom(c, "Panel");

    // Select before the first read so no change can fall between the two.
    xcb_randr_select_input(c, m_root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                               | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // The baseline for the first comparison in readEvents(); the outputs present at start are not
    // reported as added.
    m_state = read().state;

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LinuxDisplays::readEvents);
    // Events may already sit in xcb's queue after the replies above.
    postReadEvents();
}

bool LinuxDisplays::usable() const
{
    // Checked before each use of the connection outside connectToX(). A broken xcb connection does
    // not recover, so from then on outputs() stays empty and problem() can give the reason.
    if (!m_conn)
        return false;
    if (xcb_connection_has_error(m_conn)) {
        m_problem = QStringLiteral("The connection to the X display was lost");
        qCDebug(lcPlatformDisplays) << m_problem;
        return false;
    }
    return true;
}

QList<DisplayInfo> LinuxDisplays::outputs() const
{
    if (!usable())
        return {};
    QList<DisplayInfo> list = read().displays;
    // Waiting for the replies may have pulled events off the socket into xcb's queue, where
    // the socket notifier cannot see them.
    postReadEvents();
    return list;
}

namespace {

QList<drm::ScreenInfo> guiScreens()
{
    QList<drm::ScreenInfo> list;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return list;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* s : QGuiApplication::screens()) {
        drm::ScreenInfo info;
        info.name = s->name();
        info.manufacturer = s->manufacturer();
        info.model = s->model();
        info.serial = s->serialNumber();
        // Qt reports geometry in device-independent pixels: 1280x720 at a ratio of 1.5 is a screen
        // of 1920x1080 physical pixels.
        info.pixelSize = QSizeF(s->geometry().size()) * s->devicePixelRatio();
        info.refreshRate = s->refreshRate();
        info.primary = s == primary;
        list.append(info);
    }
    return list;
}

} // namespace

QList<DisplayInfo> LinuxDisplays::online() const
{
    return drm::merge(m_connectors->scan(), outputs(), guiScreens());
}

QString LinuxDisplays::problem() const
{
    const QList<DisplayInfo> windows = outputs();
    const QList<drm::ScreenInfo> screens = guiScreens();
    int unmatched = 0;
    const QList<DisplayInfo> list = drm::merge(m_connectors->scan(), windows, screens, &unmatched);
    // An external monitor that mirrors nothing and has no screen name is one whose place on the
    // desktop is unknown. Built-in panels and mirrors do not count.
    const bool unplaced = std::any_of(list.begin(), list.end(), [](const DisplayInfo& d) {
        return !d.builtin && !d.mirrorOf && d.screenName.isEmpty();
    });
    // A monitor the desktop has switched off has no screen either, but then every output
    // and screen it shows is accounted for: nothing is unknown.
    const bool nothingTold = windows.isEmpty() && screens.isEmpty();
    // With no displays at all, only a recorded X problem is worth reporting. Otherwise it takes an
    // unplaced monitor and a sign that the windowing system withheld something: outputs or screens
    // that matched no connector, or no outputs and screens whatsoever. One switched-off monitor
    // beside a matched one has neither sign and reports nothing.
    if (list.isEmpty() ? m_problem.isEmpty() : !(unplaced && (unmatched > 0 || nothingTold)))
        return {};
    QString why = QStringLiteral("The windowing system does not tell which screen shows which monitor");
    if (!m_problem.isEmpty())
        why += QStringLiteral(" (%1)").arg(m_problem);
    else if (unmatched > 0)
        why += QStringLiteral(" (%1 of its outputs or screens carry no EDID and no connector name)").arg(unmatched);
    return why;
}

void LinuxDisplays::postReadEvents() const
{
    // Several calls before the event loop runs collapse into one queued read. Queuing also keeps
    // signals from being emitted inside a const getter such as outputs(), in the middle of its
    // caller's work.
    if (m_readPosted)
        return;
    m_readPosted = true;
    QMetaObject::invokeMethod(const_cast<LinuxDisplays*>(this), &LinuxDisplays::readEvents, Qt::QueuedConnection);
}

void LinuxDisplays::readEvents()
{
    // Cleared before the work starts, so that a receiver calling outputs() during the loop can
    // post another read.
    m_readPosted = false;
    QPointer<LinuxDisplays> self(this);
    // Loop because reading the new state, and the receivers of our signal, may queue more.
    while (self) {
        bool changed = false;
        if (usable()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                // The top bit marks events sent by another client through SendEvent; it is masked
                // off so that the type compares correctly.
                const quint8 type = event->response_type & 0x7f;
                // The event's content is not used. It only says that something changed, and one
                // full read after the queue is empty covers any number of events.
                if (type == m_randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY
                    || type == m_randrEventBase + XCB_RANDR_NOTIFY)
                    changed = true;
                std::free(event);
            }
        }
        // Tested again because polling is itself what can discover that the connection broke.
        if (!usable()) {
            // A dead connection stays readable forever; stop watching it.
            if (m_notifier)
                m_notifier->setEnabled(false);
            return;
        }
        if (!changed)
            return;
        const randr::ScreenState now = read().state;
        const auto list = randr::changes(m_state, now);
        if (!list.isEmpty())
            m_connectors->forget(); // a plug shows here as soon as in udev's notice
        // Stored before the signals for the same reason as in connectorsChanged(): a receiver may
        // run the event loop and enter this method again.
        m_state = now;
        for (const auto& [id, flags] : list) {
            emit reconfigured(id, flags);
            if (!self)
                return;
        }
    }
}

void LinuxDisplays::onPrepareForSleep(bool sleeping)
{
    // logind sends true before the machine sleeps and false after it resumes. Monitors may have
    // been swapped meanwhile, so the held connector data goes before receivers of woke() ask for
    // it.
    if (!sleeping) {
        m_connectors->forget();
        emit woke();
    }
}

LinuxDisplays::Snapshot LinuxDisplays::read() const
{
    // Needs a live m_conn, which the callers ensure. The read runs in stages: resources and
    // primary output, then output details, then CRTCs and properties. After that the displays are
    // put together, and without the resources reply the snapshot stays empty.
    xcb_connection_t* c = m_conn;
    Snapshot snap;
    // The "current" form reads what the server knows; the plain one probes every output
    // and can stall for a noticeable time.
    const auto resCookie = xcb_randr_get_screen_resources_current(c, m_root);
    const auto primaryCookie = xcb_randr_get_output_primary(c, m_root);
    Reply<xcb_randr_get_screen_resources_current_reply_t> res(
        xcb_randr_get_screen_resources_current_reply(c, resCookie, nullptr));
    Reply<xcb_randr_get_output_primary_reply_t> primaryReply(
        xcb_randr_get_output_primary_reply(c, primaryCookie, nullptr));
    if (!res)
        return snap;
    const xcb_randr_output_t primary = primaryReply ? primaryReply->output : XCB_NONE;
    const xcb_timestamp_t stamp = res->config_timestamp;

    // Requests go out together and replies are collected after, one round trip per stage.
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(res.get());
    // This array, like the mode array further down, lies inside the reply that res owns, so res
    // must outlive both.
    const xcb_randr_output_t* outputIds = xcb_randr_get_screen_resources_current_outputs(res.get());
    std::vector<xcb_randr_get_output_info_cookie_t> infoCookies;
    for (int i = 0; i < outputCount; ++i)
        infoCookies.push_back(xcb_randr_get_output_info(c, outputIds[i], stamp));
    std::vector<Output> outputs;
    for (int i = 0; i < outputCount; ++i) {
        Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(c, infoCookies[i], nullptr));
        // An output that is plugged in but has no CRTC is switched off and is left out, so
        // switching a monitor off shows up in changes() as a removal.
        if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE)
            continue;
        const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get()));
        // The name in the reply is not zero-terminated, so its length must be passed along.
        outputs.push_back({outputIds[i], info->crtc,
                           QString::fromUtf8(name, xcb_randr_get_output_info_name_length(info.get()))});
    }

    // The defaults stand in for a CRTC whose reply failed: an empty rectangle and mode 0, which
    // then yields no pixel size or rate.
    struct Crtc {
        QRect geometry;
        xcb_randr_mode_t mode = 0;
        quint16 rotation = 0;
    };
    // Cloned outputs share a CRTC; keying by CRTC asks about each one once.
    QMap<xcb_randr_crtc_t, xcb_randr_get_crtc_info_cookie_t> crtcCookies;
    for (const Output& o : outputs) {
        if (!crtcCookies.contains(o.crtc))
            crtcCookies.insert(o.crtc, xcb_randr_get_crtc_info(c, o.crtc, stamp));
    }
    // An empty cookie means that the server does not know the atom and no request was sent, so
    // there is no reply to collect.
    struct PropCookies {
        std::optional<xcb_randr_get_output_property_cookie_t> edid, connector;
    };
    std::vector<PropCookies> propCookies(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        // 32 KiB is far beyond any EDID with all its extension blocks.
        if (m_atoms.edid != XCB_ATOM_NONE)
            propCookies[i].edid = xcb_randr_get_output_property(c, outputs[i].id, m_atoms.edid, XCB_ATOM_ANY, 0,
                                                                8192, 0, 0);
        // Property lengths are counted in units of four bytes: 1 here is a single atom, and the
        // 8192 above is 32768 bytes.
        if (m_atoms.connectorType != XCB_ATOM_NONE)
            propCookies[i].connector = xcb_randr_get_output_property(c, outputs[i].id, m_atoms.connectorType,
                                                                     XCB_ATOM_ANY, 0, 1, 0, 0);
    }
    QMap<xcb_randr_crtc_t, Crtc> crtcs;
    for (auto it = crtcCookies.cbegin(); it != crtcCookies.cend(); ++it) {
        Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(c, it.value(), nullptr));
        if (info)
            crtcs.insert(it.key(), {QRect(info->x, info->y, info->width, info->height), info->mode, info->rotation});
    }

    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(res.get());
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res.get());
    auto findMode = [&](xcb_randr_mode_t id) -> const xcb_randr_mode_info_t* {
        for (int i = 0; i < modeCount; ++i) {
            if (modes[i].id == id)
                return &modes[i];
        }
        return nullptr;
    };

    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const Crtc crtc = crtcs.value(o.crtc);
        DisplayInfo d;
        d.id = o.id;
        d.screenName = o.name;
        d.builtin = randr::isBuiltinName(o.name);
        if (propCookies[i].edid) {
            Reply<xcb_randr_get_output_property_reply_t> p(
                xcb_randr_get_output_property_reply(c, *propCookies[i].edid, nullptr));
            // A property that the output lacks comes back with format 0, so the EDID stays empty.
            if (p && p->format == 8) {
                d.edid = QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(p.get())),
                                    xcb_randr_get_output_property_data_length(p.get()));
            }
        }
        if (propCookies[i].connector) {
            Reply<xcb_randr_get_output_property_reply_t> p(
                xcb_randr_get_output_property_reply(c, *propCookies[i].connector, nullptr));
            // ConnectorType can only add to the verdict from the name: it marks an output as built
            // in, but does not clear the mark.
            if (p && p->format == 32 && p->num_items >= 1 && m_atoms.panel != XCB_ATOM_NONE) {
                const auto* atoms = reinterpret_cast<const xcb_atom_t*>(xcb_randr_get_output_property_data(p.get()));
                if (atoms[0] == m_atoms.panel)
                    d.builtin = true;
            }
        }
        const edid::Ids ids = edid::decodeIds(d.edid);
        d.vendor = ids.vendor;
        d.model = ids.model;
        d.serial = ids.serial;
        if (const xcb_randr_mode_info_t* mode = findMode(crtc.mode)) {
            // This is the mode's own size, before any rotation of the CRTC.
            d.pixelSize = QSizeF(mode->width, mode->height);
            d.refreshRate = randr::refreshRate(mode->dot_clock, mode->htotal, mode->vtotal, mode->mode_flags);
        }
        // Sharing a CRTC, or two CRTCs scanning out the same rectangle, shows one picture.
        for (size_t j = 0; j < i; ++j) {
            const Output& earlier = outputs[j];
            // The empty check keeps two CRTCs with failed replies from passing as mirrors of each
            // other. The earliest match wins, so with three clones both later ones point at the
            // first.
            if (earlier.crtc == o.crtc
                || (!crtc.geometry.isEmpty() && crtcs.value(earlier.crtc).geometry == crtc.geometry)) {
                d.mirrorOf = earlier.id;
                break;
            }
        }
        snap.displays.append(d);
    }

    // The primary output if the session set one, else the one at the screen's origin.
    qsizetype mainIndex = -1;
    for (qsizetype i = 0; i < snap.displays.size() && mainIndex < 0; ++i) {
        if (snap.displays[i].id == primary)
            mainIndex = i;
    }
    for (qsizetype i = 0; i < snap.displays.size() && mainIndex < 0; ++i) {
        // Each entry of outputs produced exactly one display, so the same index addresses both
        // lists.
        if (crtcs.value(outputs[size_t(i)].crtc).geometry.topLeft() == QPoint(0, 0))
            mainIndex = i;
    }
    // A desktop always has a main display, even one laid out away from the origin.
    if (mainIndex < 0 && !snap.displays.isEmpty())
        mainIndex = 0;
    if (mainIndex >= 0)
        snap.displays[mainIndex].main = true;

    // Built last because the main flag must be settled first; changes() derives DisplaySetMain
    // from it.
    for (qsizetype i = 0; i < snap.displays.size(); ++i) {
        const Crtc crtc = crtcs.value(outputs[size_t(i)].crtc);
        snap.state.insert(snap.displays[i].id,
                          {crtc.geometry, crtc.mode, crtc.rotation, snap.displays[i].main});
    }
    return snap;
}

QString LinuxDisplays::desktopName(const DisplayInfo& display) const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return {};
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == display.screenName && !display.screenName.isEmpty()) {
            // The model from the screen's EDID, as the desktop names it; the connector
            // name alone ("DP-1") is no monitor name.
            const QString model = s->model().trimmed();
            const QString maker = s->manufacturer().trimmed();
            if (model.isEmpty())
                return {};
            // The maker is put in front unless the model already starts with it: "ABC" and "X27"
            // give "ABC X27", while a model "ABC X27" is returned as it is.
            return maker.isEmpty() || model.startsWith(maker) ? model : maker + QLatin1Char(' ') + model;
        }
    }
    return {};
}

} // namespace kov
