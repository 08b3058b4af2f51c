/*
 * Keeps the current list of monitor controllers and reacts to display changes, wake-ups and USB
 * arrivals. Platform events are queued to a later turn, where the list is reloaded through a
 * service that is handed this manager. Slower work is debounced by timers and then runs as
 * coroutines that visit the controllers one after another. Those coroutines can outlive the
 * manager, so they hold a shared alive flag and test it before touching members again. A network
 * search may follow, and its results are matched to monitors by vendor and name.
 */
#include "app/monitors/DisplayManager.h"

#include "app/core/Async.h"
#include "app/monitors/USBWatcher.h"
#include "platform/Displays.h"
#include "platform/Platform.h"
#include "platform/UsbHubs.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kov {

namespace {

constexpr qint64 connectDebounceMs = 3000;
constexpr qint64 usbDebounceMs = 2000;
// Five minutes, measured on the monotonic clock, between searches the manager starts by itself.
constexpr qint64 autoDiscoverSpacingMs = 300'000;
constexpr quint32 vendorLG = 7789;
constexpr quint32 vendorSamsung = 19501;

} // namespace

DisplayManager::DisplayManager(Platform& platform, StartupServices services, QStringList arguments, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_clock(*platform.clock)
    , m_services(std::move(services))
{
    // Empty lists and no tasks come from the member initialisers. Hubs present now never
    // count as newly attached.
    const QStringList hubs = platform.usbHubs->currentHubs();
    m_knownHubs = QSet<QString>(hubs.begin(), hubs.end());
    m_lastAutoDiscover.reset();

    // Display changes and wake, for the life of the manager.
    connect(platform.displays, &Displays::reconfigured, this, &DisplayManager::displayReconfigured);
    connect(platform.displays, &Displays::woke, this, &DisplayManager::woke);

    // The callback only queues the work, so the debounce timer is set on a later turn and not
    // inside the watcher's own call.
    m_usbWatcher = std::make_unique<USBWatcher>(*platform.usbHubs, [this] { queue([this] { usbDeviceArrived(); }); });

    // The first monitor list.
    reloadMonitors();

    // The command-line mode wants the list and the connect actions, nothing interactive.
    const bool commandLine = std::any_of(arguments.begin(), arguments.end(),
                                         [](const QString& a) { return a.startsWith(QLatin1String("--")); });
    // Returning here skips the three start-up phases below, but the signal connections above are
    // already made.
    if (commandLine) {
        scheduleConnectActions();
        return;
    }

    // The features' start-up work: some at once, some on the next turn of the main loop,
    // the rest on a turn after that, each in the order the assembly registered it.
    m_services.startup.run(StartupPhase::Construction);
    queue([this] { m_services.startup.run(StartupPhase::NextTurn); });
    queue([this] { m_services.startup.run(StartupPhase::LaterTurn); });

    scheduleConnectActions();
}

// Coroutines hold their own copy of this shared flag, so it can still be read after the manager is
// gone.
DisplayManager::~DisplayManager() { *m_alive = false; }

void DisplayManager::queue(std::function<void()> fn)
{
    // The handles must be kept, as dropping one cancels its timer. Those already fired are cleared
    // out on each call, so the list does not grow without end.
    std::erase_if(m_queued, [](const TimerHandle& t) { return !t->isActive(); });
    m_queued.push_back(m_clock.singleShot(0, std::move(fn)));
}

void DisplayManager::reloadMonitors() { m_services.monitorList->reload(*this); }

// Only controllers that leave are disconnected and only new ones are connected; relaying a kept
// one again would send each of its signals twice. Both loops need the old list, so it is replaced
// after them, and the signal goes out last so that listeners see the new list.
void DisplayManager::setControllers(QList<MonitorControllerPtr> controllers)
{
    for (const auto& old : m_controllers) {
        if (!controllers.contains(old))
            disconnect(old.get(), nullptr, this, nullptr);
    }
    for (const auto& c : controllers) {
        if (!m_controllers.contains(c))
            relay(c.get());
    }
    m_controllers = std::move(controllers);
    emit controllersChanged();
}

// Re-emits a controller's signals with the controller added, so that listeners can connect once to
// the manager and still tell which monitor spoke.
void DisplayManager::relay(MonitorController* c)
{
    connect(c, &MonitorController::brightnessPropagated, this,
            [this, c](double fraction) { emit brightnessPropagated(c, fraction); });
    connect(c, &MonitorController::volumeSet, this, [this, c](qint64 value) { emit volumeSet(c, value); });
    connect(c, &MonitorController::levelShowRequested, this,
            [this, c](Control control, qint64 value, qint64 max) { emit levelShowRequested(c, control, value, max); });
}

void DisplayManager::displayReconfigured(quint32, quint32 flags)
{
    // The begin notice announces a change still to come, so a list read now could be out of date
    // at once.
    if (flags & DisplayBeginConfiguration)
        return;
    queue([this, flags] {
        reloadMonitors();
        // The reload comes first because scheduling calls connectionSeen() on the controllers in
        // the list, which must already include the added display.
        if (flags & DisplayAdded)
            scheduleConnectActions();
        m_services.startup.run(StartupPhase::DisplayChange);
    });
}

void DisplayManager::woke()
{
    queue([this] {
        reloadMonitors();
        scheduleConnectActions();
        m_services.startup.run(StartupPhase::DisplayChange);
    });
}

// Each call restarts the three-second wait: events at 0 s and 2 s lead to one run at 5 s.
void DisplayManager::scheduleConnectActions()
{
    for (const auto& c : m_controllers)
        c->connectionSeen();
    // Replacing the handle cancels a task still in its wait; one past its wait runs on.
    m_connectTask = m_clock.singleShot(connectDebounceMs, [this] { spawn(runConnectActions()); });
}

QCoro::Task<> DisplayManager::runConnectActions()
{
    const auto alive = m_alive;
    reloadMonitors();
    // Iterating over a copy keeps these controllers alive and the loop valid if the manager's list
    // is replaced while a step is suspended.
    const auto list = m_controllers;
    for (const auto& c : list) {
        co_await c->onConnected();
        // The manager may have been destroyed during the wait. The test also follows the last
        // controller, so it covers the call after the loop.
        if (!*alive)
            co_return;
    }
    autoDiscoverIfUseful();
}

void DisplayManager::usbDeviceArrived()
{
    // Several arrivals within two seconds end in a single check, because a new timer replaces the
    // waiting one.
    m_usbTask = m_clock.singleShot(usbDebounceMs, [this] { spawn(checkUsbHubs()); });
}

QCoro::Task<> DisplayManager::checkUsbHubs()
{
    const QStringList now = m_usbWatcher->currentHubs();
    const QSet<QString> current(now.begin(), now.end());
    QSet<QString> added = current;
    // With A and B known and B and C present now, only C counts as added. The known set then
    // becomes B and C, so A counts as new if a later check finds it again.
    added.subtract(m_knownHubs);
    m_knownHubs = current;
    if (added.isEmpty())
        co_return;
    // No alive check follows the await, because this coroutine reads no member after it.
    const auto trigger = m_services.usbHubTrigger;
    co_await trigger->hubsAttached(added, *this);
}

QCoro::Task<> DisplayManager::refreshAll()
{
    const auto alive = m_alive;
    reloadMonitors();
    const auto list = m_controllers;
    for (const auto& c : list) {
        co_await c->refresh();
        if (!*alive)
            co_return;
    }
    autoDiscoverIfUseful();
}

void DisplayManager::setDiscovering(bool on)
{
    if (m_discovering == on)
        return;
    m_discovering = on;
    emit discoveringChanged();
}

QCoro::Task<> DisplayManager::discoverNetwork()
{
    const auto alive = m_alive;
    const auto discovery = m_services.discovery;
    // Raised before the first suspension, so autoDiscoverIfUseful() does not start a second search
    // while this one runs.
    setDiscovering(true);
    auto devices = co_await discovery->discover(3.0);
    if (!*alive)
        co_return;
    // The devices are published before the flag drops, so whoever reacts to the end of the search
    // already finds the new list.
    m_networkDevices = std::move(devices);
    emit networkDevicesChanged();
    setDiscovering(false);
}

// Starts a search only if none is running, some monitor has neither a network host set nor DDC
// active, and the spacing has passed. The first search is not held back, and the time is noted
// only when one starts: after a start at 100,000 ms, the next can come from 400,000 ms.
void DisplayManager::autoDiscoverIfUseful()
{
    if (m_discovering)
        return;
    const bool someoneLacksControl = std::any_of(m_controllers.begin(), m_controllers.end(), [](const auto& c) {
        return !c->settings().networkHost && c->activeKind() != ControlKind::Ddc;
    });
    if (!someoneLacksControl)
        return;
    const qint64 now = m_clock.monotonicMs();
    if (m_lastAutoDiscover && now - *m_lastAutoDiscover < autoDiscoverSpacingMs)
        return;
    m_lastAutoDiscover = now;
    spawn(discoverNetwork());
}

// Suggests a device only when the choice is clear, and none for a monitor that already has a
// network host or active DDC.
std::optional<NetworkDevice> DisplayManager::suggestedDevice(const MonitorController& controller) const
{
    if (controller.settings().networkHost || controller.activeKind() == ControlKind::Ddc)
        return std::nullopt;
    std::optional<ControlKind> expected;
    if (controller.monitor().vendorID == vendorLG)
        expected = ControlKind::Webos;
    else if (controller.monitor().vendorID == vendorSamsung)
        expected = ControlKind::Samsung;

    struct Candidate {
        NetworkDevice device;
        int score;
    };
    QList<Candidate> candidates;
    for (const auto& d : m_networkDevices) {
        if (owner(d))
            continue;
        // For the two known vendors only the matching kind is considered; for other vendors any
        // kind is.
        if (expected && d.kind != *expected)
            continue;
        candidates.append({d, similarity(d.model + QLatin1Char(' ') + d.name, controller.monitor().name)});
    }
    if (candidates.isEmpty())
        return std::nullopt;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    // A lone candidate wins even with score 0. Otherwise the best must be strictly ahead: 14
    // against 10 gives the first, 14 against 14 gives nothing.
    if (candidates.size() == 1 || candidates[0].score > candidates[1].score)
        return candidates[0].device;
    return std::nullopt;
}

void DisplayManager::choose(const MonitorControllerPtr& controller) { m_chosen = controller; }

MonitorControllerPtr DisplayManager::chosen() const
{
    MonitorControllerPtr c = m_chosen.lock();
    // The weak reference may still resolve for a controller that has left the list, because
    // someone else holds it; that one no longer counts as chosen.
    return c && m_controllers.contains(c) ? c : nullptr;
}

MonitorControllerPtr DisplayManager::owner(const NetworkDevice& device) const
{
    for (const auto& c : m_controllers) {
        const auto& s = c->settings();
        if (s.networkHost == device.host && s.networkKind == device.kind)
            return c;
    }
    return nullptr;
}

namespace {

// A word as its user-perceived characters, so lengths and prefixes count what a
// person sees, not code units.
using Word = QStringList;

// Splits the upper-cased text at anything that is not a letter or digit. Words under three
// characters are dropped and repeats are kept once, so a repeated word cannot score twice.
QList<Word> wordsOf(const QString& text)
{
    const QString upper = text.toUpper();
    QList<Word> words;
    Word current;
    auto flush = [&] {
        if (current.size() >= 3 && !words.contains(current))
            words.append(current);
        current.clear();
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, upper);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString cluster = upper.mid(start, end - start);
        start = end;
        // The cluster's first code point decides, so a letter followed by combining accents stays
        // one character of the word.
        const char32_t first = cluster.toUcs4().value(0);
        if (QChar::isLetterOrNumber(first))
            current.append(cluster);
        else
            flush();
    }
    // A word that runs to the end of the text has no separator after it to flush it.
    flush();
    return words;
}

bool startsWith(const Word& word, const Word& prefix)
{
    // The size test must come first, as std::equal would otherwise read past the end of a shorter
    // word.
    return prefix.size() <= word.size() && std::equal(prefix.begin(), prefix.end(), word.begin());
}

} // namespace

// A shared word scores 10, and a pair where one word begins the other adds the shorter length if
// both have at least four characters. An equal pair gets both: a shared "OLED" gives 10 + 4 = 14,
// while "ULTRAWIDE" against "ULTRA" gives 5.
int DisplayManager::similarity(const QString& a, const QString& b)
{
    const auto wa = wordsOf(a);
    const auto wb = wordsOf(b);
    int score = 0;
    for (const auto& w : wa) {
        if (wb.contains(w))
            score += 10;
    }
    for (const auto& x : wa) {
        for (const auto& y : wb) {
            if (x.size() >= 4 && y.size() >= 4 && (startsWith(x, y) || startsWith(y, x)))
                score += int(std::min(x.size(), y.size()));
        }
    }
    return score;
}

} // namespace kov
