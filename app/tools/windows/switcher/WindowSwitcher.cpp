#include "app/tools/windows/switcher/WindowSwitcher.h"

#include "app/core/Async.h"
#include "app/core/Log.h"
#include "app/tools/windows/switcher/SwitcherPanel.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

constexpr qint64 kRetryMs = 5000;
// How often a window asked to close is looked for while its card is up.
constexpr qint64 kCloseCheckMs = 200;
// How often the watchdog looks for a keyboard grab without a panel.
constexpr qint64 kWatchdogMs = 250;

const QString kEnabledKey = QStringLiteral("switcher.enabled");
const QString kTriggerKey = QStringLiteral("switcher.trigger");
const QString kSizeKey = QStringLiteral("switcher.size");
const QString kGroupKey = QStringLiteral("switcher.group");

bool isModifierKey(Qt::Key key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

} // namespace

WindowSwitcher::WindowSwitcher(Keys& keys, Defaults& defaults, SwitcherDesktop& desktop, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_keys(keys)
    , m_defaults(defaults)
    , m_desktop(desktop)
    , m_clock(clock)
{
    m_enabled = defaults.boolean(kEnabledKey).value_or(false);
    m_trigger = defaults.string(kTriggerKey) == QLatin1String("option") ? Trigger::option : Trigger::command;
    const QJsonValue size = defaults.value(kSizeKey);
    const double n = size.toDouble(0.5);
    m_size = size.isDouble() && std::isfinite(n) && n == std::floor(n) && std::abs(n) < 1e9 ? int(n) : 2;
    m_groupByApp = defaults.boolean(kGroupKey).value_or(false);

    connect(&m_keys, &Keys::keyEvent, this, &WindowSwitcher::keyEvent);
    connect(&m_keys, &Keys::keyboardEvent, this, &WindowSwitcher::keyboardEvent);
    connect(&m_keys, &Keys::grabLost, this, &WindowSwitcher::grabLost);
    // The keys go back to the desktop at quit, whatever else is still running then.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WindowSwitcher::stop);
}

WindowSwitcher::~WindowSwitcher()
{
    delete m_kept.data();
    releaseKeyboard();
    if (m_running)
        m_keys.release(keySet());
}

QString WindowSwitcher::rawValue(Trigger trigger)
{
    return trigger == Trigger::option ? QStringLiteral("option") : QStringLiteral("command");
}

Qt::KeyboardModifier WindowSwitcher::modifierOf(Trigger trigger)
{
    return trigger == Trigger::option ? Qt::AltModifier : Qt::MetaModifier;
}

QList<KeyChord> WindowSwitcher::triggerChords(Trigger trigger)
{
    // Chords match exactly, so Control or the other trigger held with Tab pass through.
    const Qt::KeyboardModifiers mod = modifierOf(trigger);
    return {KeyChord{Qt::Key_Tab, mod}, KeyChord{Qt::Key_Tab, mod | Qt::ShiftModifier}};
}

QSize WindowSwitcher::cardSize(int step)
{
    static constexpr QSize sizes[] = {{130, 82}, {176, 110}, {240, 150}, {320, 200}, {420, 262}};
    return sizes[std::clamp(step, 1, 5) - 1];
}

void WindowSwitcher::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_defaults.setBool(kEnabledKey, enabled);
    emit enabledChanged(enabled);
    startIfEnabled();
}

void WindowSwitcher::setTrigger(Trigger trigger)
{
    const bool changed = trigger != m_trigger;
    m_trigger = trigger;
    m_defaults.setString(kTriggerKey, rawValue(trigger));
    emit triggerChanged(trigger);
    if (changed)
        retakeTrigger();
}

void WindowSwitcher::setSize(int size)
{
    m_size = size;
    m_defaults.setNumber(kSizeKey, size);
    emit sizeChanged(size);
}

void WindowSwitcher::setGroupByApp(bool group)
{
    m_groupByApp = group;
    m_defaults.setBool(kGroupKey, group);
    emit groupByAppChanged(group);
}

void WindowSwitcher::startIfEnabled()
{
    if (m_enabled)
        start();
    else
        stop();
}

void WindowSwitcher::start()
{
    if (m_running)
        return;
    const KeyGrab grab = m_keys.grab(keySet(), triggerChords(m_trigger));
    switch (grab.state) {
    case KeyGrab::State::Grabbed:
        break;
    case KeyGrab::State::HeldElsewhere:
        setProblem(TriggerProblem::HeldElsewhere);
        break;
    case KeyGrab::State::Unsupported:
        setProblem(TriggerProblem::Unsupported);
        break;
    case KeyGrab::State::Unavailable:
        setProblem(TriggerProblem::Unavailable);
        break;
    }
    if (grab.state != KeyGrab::State::Grabbed) {
        qCDebug(lcWindows) << "switcher trigger not taken:" << grab.problem;
        // The holder may give the keys up (a window manager reconfigured or replaced).
        if (grab.state != KeyGrab::State::Unsupported)
            m_retry = m_clock.singleShot(kRetryMs, [this] { startIfEnabled(); });
        return;
    }
    m_retry.reset();
    setProblem(TriggerProblem::None);
    setRunning(true);
    // The panel's window is made now, hidden, so the first show costs what the later ones do.
    if (!m_kept && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            m_kept = new SwitcherPanel(*this, screen->availableGeometry());
            m_kept->winId();
        }
    }
}

void WindowSwitcher::stop()
{
    m_retry.reset();
    if (m_running)
        m_keys.release(keySet());
    setRunning(false);
    hide();
    if (m_problem != TriggerProblem::None && !m_enabled)
        setProblem(TriggerProblem::None);
}

void WindowSwitcher::retakeTrigger()
{
    // The desktop's own switcher lives in the window manager, which offers no switch for it:
    // with the same trigger the two cannot both hold the keys, and the grab says who has them.
    // A new trigger means other keys: take those instead.
    // While switched off nothing is taken; while on (running, or waiting for a trigger
    // another program holds) the new trigger is tried at once.
    if (!m_enabled && !m_running)
        return;
    if (m_running)
        m_keys.release(keySet());
    m_retry.reset();
    setRunning(false);
    hide();
    start();
}

void WindowSwitcher::setProblem(TriggerProblem problem)
{
    if (m_problem == problem)
        return;
    m_problem = problem;
    emit triggerProblemChanged(problem);
}

void WindowSwitcher::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(running);
}

void WindowSwitcher::keyEvent(const QString& set, const KeyChord& chord, bool down)
{
    if (set != keySet() || !down || chord.key != Qt::Key_Tab)
        return;
    if (m_panel) {
        // The keyboard was not ours after all (a grab refused); the chord still moves.
        handlePanelKey(chord.key, chord.modifiers);
        return;
    }
    // The Tab is the switcher's even when no window is found.
    show(chord.modifiers.testFlag(Qt::ShiftModifier));
}

void WindowSwitcher::keyboardEvent(const KeyChord& chord, bool down)
{
    if (!m_panel)
        return;
    if (isModifierKey(chord.key)) {
        // Letting go of the trigger switches, whatever else stays held.
        if (!chord.modifiers.testFlag(modifierOf(m_trigger)))
            commit();
        return;
    }
    if (down)
        handlePanelKey(chord.key, chord.modifiers);
}

void WindowSwitcher::handlePanelKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Q:
        quitSelectedApp();
        break;
    case Qt::Key_W:
        closeSelected();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        commit();
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        move(modifiers.testFlag(Qt::ShiftModifier) || key == Qt::Key_Backtab ? -1 : 1);
        break;
    case Qt::Key_Space:
        if (!m_expandedPid && m_selection >= 0 && m_selection < m_windows.size() && isGroup(m_windows[m_selection]))
            expand(m_selection);
        else
            commit();
        break;
    case Qt::Key_Escape:
        if (!m_expandedPid)
            hide();
        else
            collapseGroup();
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        collapseGroup();
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        move(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        move(1);
        break;
    default:
        break;
    }
}

void WindowSwitcher::grabLost(const QString& set)
{
    if (set == Keys::keyboardSet()) {
        // Without the keyboard the release of the trigger would never be seen.
        hide();
    } else if (set == keySet()) {
        setRunning(false);
        hide();
        setProblem(TriggerProblem::Unavailable);
        if (m_enabled)
            m_retry = m_clock.singleShot(kRetryMs, [this] { startIfEnabled(); });
    }
}

void WindowSwitcher::show(bool backwards)
{
    m_allWindows = m_desktop.listWindows();
    m_groupCounts.clear();
    QSet<quint64> open;
    for (const SwitcherWindow& w : m_allWindows) {
        ++m_groupCounts[w.pid];
        open.insert(w.id);
    }
    // Previews of windows that are gone are of no use again: the cache holds open windows only.
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        if (open.contains(it.key()))
            ++it;
        else
            it = m_thumbnails.erase(it);
    }
    m_expandedPid.reset();
    m_windows = groupedList();
    emit rowsChanged();
    if (m_windows.isEmpty())
        return;
    const int n = int(m_windows.size());
    m_selection = n == 1 ? 0 : (backwards ? n - 1 : 1);
    emit selectionChanged(m_selection);
    m_mouseAtShow = QCursor::pos();

    m_panel = SwitcherPanel::present(*this, m_kept.data());
    m_kept = m_panel;
    if (!m_panel)
        return;
    emit showingChanged(true);

    if (!m_keys.grabKeyboard()) {
        // Without the keyboard the release of the trigger would go unseen and the panel
        // would stay up: better no panel.
        qCDebug(lcWindows) << "the switcher could not take the keyboard";
        hide();
        return;
    }
    watchKeyboard();
    // The trigger may have been let go before the keyboard was ours.
    if (!m_keys.heldModifiers().testFlag(modifierOf(m_trigger))) {
        commit();
        return;
    }
    // Pictures are taken once the panel is drawn: taken at once, they would compete with its
    // first paint for the X server, and the panel is what the user waits for.
    QObject::disconnect(m_firstPaint);
    m_firstPaint = connect(m_panel.data(), &SwitcherPanel::painted, this, [this] {
        QObject::disconnect(m_firstPaint);
        spawn(loadThumbnails(), lcWindows);
    });
}

void WindowSwitcher::watchKeyboard()
{
    m_watchdog = m_clock.repeating(kWatchdogMs, [this] {
        // A keyboard grab that outlives its panel would take every key from the desktop.
        const bool panelUp = m_panel && m_panel->isVisible();
        if (!panelUp) {
            if (m_keys.keyboardGrabbed())
                qCWarning(lcWindows) << "the switcher's keyboard grab outlived its panel; giving it back";
            if (m_panel)
                hide();
            releaseKeyboard();
        }
    });
}

void WindowSwitcher::releaseKeyboard()
{
    m_watchdog.reset();
    m_keys.releaseKeyboard();
}

QList<SwitcherWindow> WindowSwitcher::groupedList() const
{
    if (!m_groupByApp)
        return m_allWindows;
    QList<SwitcherWindow> out;
    QSet<qint64> seen;
    for (const SwitcherWindow& w : m_allWindows) {
        if (!seen.contains(w.pid)) {
            seen.insert(w.pid);
            out.append(w);
        }
    }
    return out;
}

bool WindowSwitcher::isGroup(const SwitcherWindow& window) const
{
    return m_groupByApp && !m_expandedPid && m_groupCounts.value(window.pid, 0) > 1;
}

void WindowSwitcher::setSelection(int selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    emit selectionChanged(selection);
}

void WindowSwitcher::move(int step)
{
    if (m_windows.isEmpty())
        return;
    const int n = int(m_windows.size());
    setSelection(((m_selection + step) % n + n) % n);
}

void WindowSwitcher::commit(std::optional<int> index)
{
    const int i = index.value_or(m_selection);
    if (i < 0 || i >= m_windows.size()) {
        hide();
        return;
    }
    const SwitcherWindow w = m_windows[i];
    hide();
    m_desktop.raise(w);
}

void WindowSwitcher::closeSelected(std::optional<int> index)
{
    const int i = index.value_or(m_selection);
    if (i < 0 || i >= m_windows.size())
        return;
    const SwitcherWindow w = m_windows[i];
    if (isGroup(w)) {
        quitSelectedApp();
        return;
    }
    m_desktop.close(w);
    // The program decides: one may ask its user, or refuse. The card goes with the window,
    // not with the request.
    if (!m_closing.contains(w.id))
        m_closing.append(w.id);
    m_closeCheck = m_clock.singleShot(0, [this] { dropClosedRows(); });
}

void WindowSwitcher::dropClosedRows()
{
    m_closeCheck.reset();
    if (!m_panel) {
        m_closing.clear();
        return;
    }
    QSet<quint64> open;
    for (const SwitcherWindow& w : m_desktop.listWindows())
        open.insert(w.id);
    QList<quint64> gone;
    for (quint64 id : std::as_const(m_closing)) {
        if (!open.contains(id))
            gone.append(id);
    }
    for (quint64 id : gone)
        m_closing.removeAll(id);
    const qsizetype before = m_windows.size();
    m_windows.removeIf([&gone](const SwitcherWindow& w) { return gone.contains(w.id); });
    if (!m_closing.isEmpty())
        m_closeCheck = m_clock.singleShot(kCloseCheckMs, [this] { dropClosedRows(); });
    if (m_windows.size() != before)
        rowsRemoved();
}

void WindowSwitcher::quitSelectedApp()
{
    if (m_selection < 0 || m_selection >= m_windows.size())
        return;
    const qint64 pid = m_windows[m_selection].pid;
    m_desktop.quit(pid);
    m_windows.removeIf([pid](const SwitcherWindow& w) { return w.pid == pid; });
    rowsRemoved();
}

void WindowSwitcher::rowsRemoved()
{
    emit rowsChanged();
    if (m_windows.isEmpty()) {
        hide();
        return;
    }
    setSelection(std::min(m_selection, int(m_windows.size()) - 1));
    refitPanel();
}

void WindowSwitcher::expand(int index)
{
    if (index < 0 || index >= m_windows.size() || !isGroup(m_windows[index]))
        return;
    const qint64 pid = m_windows[index].pid;
    m_expandedPid = pid;
    QList<SwitcherWindow> rows;
    for (const SwitcherWindow& w : m_allWindows) {
        if (w.pid == pid)
            rows.append(w);
    }
    m_windows = rows;
    emit rowsChanged();
    m_selection = -1; // so the change below is always announced
    setSelection(0);
    refitPanel();
    spawn(loadThumbnails(), lcWindows);
}

void WindowSwitcher::collapseGroup()
{
    if (!m_expandedPid)
        return;
    const qint64 pid = *m_expandedPid;
    m_expandedPid.reset();
    m_windows = groupedList();
    emit rowsChanged();
    int at = 0;
    for (int i = 0; i < m_windows.size(); ++i) {
        if (m_windows[i].pid == pid) {
            at = i;
            break;
        }
    }
    m_selection = -1;
    setSelection(at);
    refitPanel();
}

void WindowSwitcher::hide()
{
    QObject::disconnect(m_firstPaint);
    const bool wasShowing = m_panel != nullptr;
    if (m_panel) {
        // Kept hidden for the next show, which then only brings its cards up to date.
        SwitcherPanel* panel = m_panel.data();
        m_panel.clear();
        panel->hide();
    }
    m_closing.clear();
    m_closeCheck.reset();
    // Always, even without a panel: no path may leave the keyboard taken.
    releaseKeyboard();
    if (m_expandedPid) {
        m_expandedPid.reset();
        emit rowsChanged();
    }
    if (wasShowing)
        emit showingChanged(false);
}

void WindowSwitcher::refitPanel()
{
    if (m_panel)
        m_panel->refit();
}

QCoro::Task<> WindowSwitcher::loadThumbnails()
{
    if (!m_desktop.previewsAllowed())
        co_return;
    QPointer<WindowSwitcher> self(this);
    QList<quint64> ids;
    for (const SwitcherWindow& w : m_windows)
        ids.append(w.id);
    for (const quint64 id : ids) {
        if (!self)
            co_return;
        // A little over twice the card's width, in pixels of a doubled screen so it stays sharp
        // there; never wider than the window.
        const int maxWidth = int(2.2 * cardSize(m_size).width() * 2);
        QFuture<QImage> capture = m_desktop.preview(id, maxWidth);
        const QImage image = co_await capture;
        if (!self)
            co_return;
        if (image.isNull())
            continue;
        // A window closed meanwhile keeps no preview.
        const bool listed = std::any_of(m_allWindows.cbegin(), m_allWindows.cend(),
                                        [id](const SwitcherWindow& w) { return w.id == id; });
        if (!listed)
            continue;
        m_thumbnails.insert(id, image);
        emit thumbnailChanged(id);
    }
}

} // namespace kov
