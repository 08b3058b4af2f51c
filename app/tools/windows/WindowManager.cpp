#include "app/tools/windows/WindowManager.h"

#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "platform/Defaults.h"
#include "platform/Windows.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

// The flip between top-left-origin and bottom-left-origin coordinates about the primary
// screen's height; its own inverse.
QRectF flipped(const QRectF& r, double primaryHeight)
{
    return QRectF(r.x(), primaryHeight - (r.y() + r.height()), r.width(), r.height());
}

// A point in a rectangle, the far edges excluded.
bool inside(const QPointF& p, const QRectF& r)
{
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

double overlap(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.intersected(b);
    return i.isValid() ? i.width() * i.height() : 0.0;
}

QRect whole(const QRectF& r)
{
    return QRect(int(std::lround(r.x())), int(std::lround(r.y())), int(std::lround(r.width())),
                 int(std::lround(r.height())));
}

// The windows of one running program, in its own window order.
struct Program {
    qint64 pid = 0;
    QString appClass;
    QList<WindowInfo> windows;
};

// The programs with windows a person works in, in the order their first window appeared.
QList<Program> programs(const QList<WindowInfo>& windows)
{
    QList<Program> out;
    QHash<QPair<qint64, QString>, qsizetype> at;
    for (const WindowInfo& w : windows) {
        if (!w.ordinary)
            continue;
        const QPair<qint64, QString> key(w.pid, w.appClass);
        auto it = at.find(key);
        if (it == at.end()) {
            it = at.insert(key, out.size());
            out.append(Program{w.pid, w.appClass, {}});
        }
        out[*it].windows.append(w);
    }
    return out;
}

} // namespace

WindowManager::WindowManager(Windows& windows, Keys& keys, Defaults& defaults, Clock& clock, Controllers controllers,
                             qint64 ownPid, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_keys(keys)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_controllers(std::move(controllers))
    , m_ownPid(ownPid)
{
    m_snappingEnabled = m_defaults.boolean(QLatin1String(snappingKey)).value_or(true);
    m_autoRestore = m_defaults.boolean(QLatin1String(autoRestoreKey)).value_or(true);
    loadLayouts();
    connect(&m_keys, &Keys::keyEvent, this, &WindowManager::keyEvent);
    // Keys the desktop took back (a new keyboard layout whose keys another program holds
    // now) are asked for again, so the status line names what is missing.
    connect(&m_keys, &Keys::grabLost, this, [this](const QString& lost, const QString& reason) {
        if (lost != QLatin1String(keySet))
            return;
        qCDebug(lcWindows) << "the snapping keys were given back:" << reason;
        QMetaObject::invokeMethod(this, &WindowManager::registerHotKeys, Qt::QueuedConnection);
    });
    connect(&m_keys, &Keys::keysMayBeFree, this, &WindowManager::retryHeldKeysNow);
}

WindowManager::~WindowManager()
{
    // The keys go back to the desktop with the tool.
    m_keys.release(QLatin1String(keySet));
}

void WindowManager::setMessage(const QString& message)
{
    m_message = message;
    emit messageChanged();
}

void WindowManager::setSnappingEnabled(bool enabled)
{
    m_snappingEnabled = enabled;
    m_defaults.setBool(QLatin1String(snappingKey), enabled);
    emit snappingEnabledChanged();
    registerHotKeys();
}

void WindowManager::setAutoRestore(bool enabled)
{
    m_autoRestore = enabled;
    m_defaults.setBool(QLatin1String(autoRestoreKey), enabled);
    emit autoRestoreChanged();
}

void WindowManager::registerHotKeys()
{
    const QString set = QLatin1String(keySet);
    m_retry.reset();
    m_keys.release(set);
    m_hotKeys.clear();
    m_heldElsewhere.clear();
    m_held.clear();
    // Whatever the outcome, the rows that show which keys are the app's follow it.
    struct Announce {
        WindowManager* self;
        ~Announce() { emit self->hotKeysChanged(); }
    } announce{this};
    if (!m_snappingEnabled)
        return;

    // The keys are taken together; one that another program holds is left out and the rest
    // taken again, so that only it fails.
    QList<SnapAction> wanted = SnapActions::all();
    QList<SnapAction> held;
    for (;;) {
        QList<KeyChord> chords;
        for (SnapAction a : wanted)
            chords.append(SnapActions::chord(a));
        const KeyGrab grab = m_keys.grab(set, chords);
        if (grab.state == KeyGrab::State::Grabbed) {
            m_hotKeys = wanted;
            // A session that had no keys before has them now: that line no longer holds.
            if (m_message == L10n::text(QStringLiteral("This Wayland session does not let apps move other windows.")))
                setMessage(QString());
            break;
        }
        if (grab.state == KeyGrab::State::Unsupported) {
            qCDebug(lcWindows) << "no snapping keys:" << grab.problem;
            setMessage(L10n::text(QStringLiteral("This Wayland session does not let apps move other windows.")));
            return;
        }
        if (grab.state != KeyGrab::State::HeldElsewhere || grab.heldElsewhere.isEmpty()) {
            // The desktop could not be reached; tried again in a while.
            qCDebug(lcWindows) << "no snapping keys:" << grab.problem;
            m_retry = m_clock.singleShot(retryMs, [this] { registerHotKeys(); });
            return;
        }
        QList<SnapAction> rest;
        for (SnapAction a : wanted) {
            if (grab.heldElsewhere.contains(SnapActions::chord(a)))
                held.append(a);
            else
                rest.append(a);
        }
        wanted = rest;
        if (wanted.isEmpty())
            break;
    }
    // Keys another program holds are shown on their own rows, not in the status line, which
    // the next save would overwrite while the keys are still not ours.
    for (SnapAction a : SnapActions::all()) {
        if (held.contains(a))
            m_heldElsewhere.append(a);
    }
    // The holder may let go (a key daemon reconfigured or ended): looked at again in a while.
    if (!m_heldElsewhere.isEmpty()) {
        m_refusedAt = m_clock.monotonicMs();
        m_retryGapMs = retryMs;
        scheduleRetry();
    }
}

void WindowManager::scheduleRetry()
{
    // The first minute after a refusal at the steady pace; after it each pause doubles.
    const bool firstMinute = m_clock.monotonicMs() + retryMs - m_refusedAt <= fastRetrySpanMs;
    if (!firstMinute)
        m_retryGapMs = std::min(m_retryGapMs * 2, longestRetryMs);
    m_retry = m_clock.singleShot(firstMinute ? retryMs : m_retryGapMs, [this] { retryHeldKeys(); });
}

void WindowManager::retryHeldKeys()
{
    m_retry.reset();
    if (!m_snappingEnabled || m_heldElsewhere.isEmpty())
        return;
    if (!probeHeldKeys())
        scheduleRetry();
}

void WindowManager::retryHeldKeysNow()
{
    if (!m_snappingEnabled || m_heldElsewhere.isEmpty() || m_retryAtOnce)
        return;
    // Several hints in one turn are one try; the timed tries keep their pace.
    m_retryAtOnce = m_clock.singleShot(0, [this] {
        m_retryAtOnce.reset();
        if (m_snappingEnabled && !m_heldElsewhere.isEmpty())
            probeHeldKeys();
    });
}

bool WindowManager::probeHeldKeys()
{
    // Only the missing keys are tried, under a set of their own and given back at once: the
    // keys that work stay taken meanwhile, so no press slips past to the focused program.
    QList<KeyChord> chords;
    for (SnapAction a : m_heldElsewhere)
        chords.append(SnapActions::chord(a));
    const QString probe = QLatin1String(keySet) + QLatin1String(".retry");
    const KeyGrab grab = m_keys.grab(probe, chords);
    m_keys.release(probe);
    const bool freed = grab.state == KeyGrab::State::Grabbed
        || (grab.state == KeyGrab::State::HeldElsewhere && grab.heldElsewhere.size() < chords.size());
    if (freed)
        registerHotKeys();
    return freed;
}

void WindowManager::keyEvent(const QString& set, const KeyChord& chord, bool down)
{
    if (set != QLatin1String(keySet))
        return;
    if (!down) {
        m_held.removeAll(chord);
        return;
    }
    // A held key repeats; one press is one action.
    if (m_held.contains(chord))
        return;
    m_held.append(chord);
    std::optional<SnapAction> action;
    for (SnapAction a : m_hotKeys) {
        if (SnapActions::chord(a) == chord)
            action = a;
    }
    if (!action)
        return;
    // The key handler only names the action; the move happens on a later turn.
    QMetaObject::invokeMethod(this, [this, a = *action] { snap(a); }, Qt::QueuedConnection);
}

bool WindowManager::windowsReachable()
{
    const WindowAccess access = m_windows.access();
    if (access == WindowAccess::Granted)
        return true;
    qCDebug(lcWindows) << "other windows are out of reach:" << m_windows.problem();
    if (access == WindowAccess::Unsupported)
        setMessage(L10n::text(QStringLiteral("This Wayland session does not let apps move other windows.")));
    else
        setMessage(L10n::text(QStringLiteral("Window tools cannot move other windows on this desktop.")));
    return false;
}

std::optional<QRectF> WindowManager::target(SnapAction action, const QRectF& frame, const QList<ScreenArea>& screens)
{
    if (screens.isEmpty())
        return std::nullopt;
    // The arithmetic is done with y growing upward from the primary screen's bottom edge,
    // where halves and thirds round their sizes.
    const double height = screens.first().frame.height();
    const QRectF window = flipped(frame, height);
    const QPointF centre = window.center();
    qsizetype chosen = -1;
    for (qsizetype i = 0; i < screens.size() && chosen < 0; ++i) {
        if (inside(centre, flipped(QRectF(screens[i].frame), height)))
            chosen = i;
    }
    if (chosen < 0) {
        // The largest overlap; the first screen wins ties, also when nothing overlaps.
        chosen = 0;
        double best = overlap(window, flipped(QRectF(screens[0].frame), height));
        for (qsizetype i = 1; i < screens.size(); ++i) {
            const double area = overlap(window, flipped(QRectF(screens[i].frame), height));
            if (area > best) {
                best = area;
                chosen = i;
            }
        }
    }
    const QRectF vf = flipped(QRectF(screens[chosen].visible), height);
    QRectF result;
    if (action == SnapAction::center) {
        const double w = std::min(vf.width(), window.width()), h = std::min(vf.height(), window.height());
        result = QRectF(vf.center().x() - w / 2, vf.center().y() - h / 2, w, h);
    } else if (action == SnapAction::nextDisplay) {
        if (screens.size() < 2)
            return std::nullopt;
        const QRectF t = flipped(QRectF(screens[(chosen + 1) % screens.size()].visible), height);
        const double fx = (window.x() - vf.x()) / vf.width(), fy = (window.y() - vf.y()) / vf.height();
        const double fw = window.width() / vf.width(), fh = window.height() / vf.height();
        result = QRectF(t.x() + fx * t.width(), t.y() + fy * t.height(), std::min(fw, 1.0) * t.width(),
                        std::min(fh, 1.0) * t.height());
    } else {
        result = SnapActions::frame(action, vf);
    }
    return flipped(result, height);
}

void WindowManager::snap(SnapAction action)
{
    if (!windowsReachable())
        return;
    const std::optional<WindowInfo> window = m_windows.active();
    // The desktop or a panel may hold the focus; they are no application's window.
    if (!window || !window->ordinary)
        return;
    const auto frame = target(action, QRectF(window->frame), m_windows.screens());
    if (!frame)
        return;
    qCDebug(lcWindows) << SnapActions::rawValue(action) << "puts" << window->appClass << "at" << *frame;
    m_windows.setFrame(window->id, whole(*frame));
}

QString WindowManager::currentSetup() const
{
    QStringList keys;
    for (const MonitorControllerPtr& c : m_controllers())
        keys.append(c->key());
    return WindowLayouts::setupKey(keys);
}

QString WindowManager::currentSetupName() const
{
    QStringList names;
    for (const MonitorControllerPtr& c : m_controllers())
        names.append(c->displayName());
    if (names.isEmpty())
        return L10n::text(QStringLiteral("Built-in display only"));
    return names.join(QStringLiteral(" + "));
}

void WindowManager::loadLayouts()
{
    const QJsonValue stored = m_defaults.value(QLatin1String(layoutsKey));
    if (stored.isUndefined())
        return;
    const auto text = m_defaults.data(QLatin1String(layoutsKey));
    auto layouts = text ? WindowLayouts::decode(*text) : std::nullopt;
    if (layouts) {
        m_layouts = std::move(*layouts);
    } else {
        qCDebug(lcWindows) << "the saved window layouts cannot be read; they are kept aside at the next save";
        m_unreadableLayouts = stored;
    }
}

void WindowManager::persist()
{
    // A document that could not be read goes aside as it was, before anything replaces it;
    // a key that keeps another one already is left alone and the next free one takes it.
    if (m_unreadableLayouts) {
        for (int n = 1;; ++n) {
            const QString key = n == 1 ? QLatin1String(layoutsBackupKey)
                                       : QLatin1String(layoutsBackupKey) + QLatin1Char('.') + QString::number(n);
            if (!m_defaults.contains(key)) {
                m_defaults.setValue(key, *m_unreadableLayouts);
                break;
            }
            if (m_defaults.value(key) == *m_unreadableLayouts)
                break;
        }
        m_unreadableLayouts.reset();
    }
    m_defaults.setData(QLatin1String(layoutsKey), WindowLayouts::encode(m_layouts));
}

void WindowManager::removeLayout(const QString& setup)
{
    m_layouts.erase(setup);
    persist();
    emit layoutsChanged();
}

void WindowManager::saveLayout()
{
    if (!windowsReachable())
        return;
    QList<SavedWindow> saved;
    for (const Program& program : programs(m_windows.list())) {
        if (program.appClass.isEmpty() || (m_ownPid && program.pid == m_ownPid))
            continue;
        for (qsizetype i = 0; i < program.windows.size(); ++i) {
            const WindowInfo& w = program.windows[i];
            if (w.frame.width() <= 60 || w.frame.height() <= 60 || w.minimized)
                continue;
            saved.append(SavedWindow{program.appClass, w.title, int(i), QRectF(w.frame)});
        }
    }
    const QString setup = currentSetup();
    m_layouts[setup] = SavedLayout{setup, currentSetupName(), m_clock.now(), saved};
    persist();
    emit layoutsChanged();
    setMessage(L10n::format(L10n::text(QStringLiteral("Saved %d windows for this monitor setup.")), {saved.size()}));
}

int WindowManager::restoreLayout()
{
    const auto layout = m_layouts.find(currentSetup());
    if (layout == m_layouts.end())
        return 0;
    if (m_windows.access() != WindowAccess::Granted)
        return 0;
    QHash<QString, QList<SavedWindow>> groups;
    for (const SavedWindow& w : layout->second.windows)
        groups[w.bundleID].append(w);
    int count = 0;
    // Each process of a program is matched against the whole group on its own.
    for (const Program& program : programs(m_windows.list())) {
        const auto group = groups.constFind(program.appClass);
        if (group == groups.cend())
            continue;
        QList<WindowLayouts::LiveWindow> live;
        for (const WindowInfo& w : program.windows)
            live.append({w.id, w.title});
        for (const auto& [id, frame] : WindowLayouts::match(*group, live)) {
            m_windows.setFrame(id, whole(frame));
            ++count;
        }
    }
    setMessage(L10n::format(L10n::text(QStringLiteral("Restored %d windows.")), {count}));
    return count;
}

void WindowManager::monitorsChanged()
{
    if (!m_autoRestore)
        return;
    // Every change starts the wait again: a burst of changes leads to one restore, for the
    // monitors connected when it runs.
    m_restoreWork = m_clock.singleShot(restoreDelayMs, [this] { restoreLayout(); });
}

} // namespace kov
