#include "app/menu/keys/MediaKeyController.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "platform/Defaults.h"
#include "platform/Displays.h"
#include "platform/PanelBrightness.h"
#include "platform/Permissions.h"
#include "platform/Platform.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kov {

namespace {

constexpr Qt::Key kKeys[] = {Qt::Key_MonBrightnessUp, Qt::Key_MonBrightnessDown, Qt::Key_VolumeUp,
                             Qt::Key_VolumeDown, Qt::Key_VolumeMute};

// "a contains b", ignoring case. An empty name is no name: it contains nothing and is
// contained in nothing, so a monitor or device without a name never matches every other.
bool containsName(const QString& a, const QString& b)
{
    return !a.trimmed().isEmpty() && !b.trimmed().isEmpty() && a.contains(b, Qt::CaseInsensitive);
}

} // namespace

const QString MediaKeyController::keySet = QStringLiteral("mediaKeys");

MediaKeyController::MediaKeyController(Platform& platform, Controllers controllers, Pointer pointer, QObject* parent)
    : QObject(parent)
    , m_platform(platform)
    , m_controllers(std::move(controllers))
    , m_pointer(pointer ? std::move(pointer) : Pointer([] { return QCursor::pos(); }))
{
    // A bundle without global keys (a test's own) leaves the keys to the desktop.
    if (m_platform.keys) {
        connect(m_platform.keys, &Keys::keyEvent, this, &MediaKeyController::keyEvent);
        connect(m_platform.keys, &Keys::grabLost, this, &MediaKeyController::grabLost);
    }
}

MediaKeyController::~MediaKeyController()
{
    // The keys go back to the desktop with us, whatever ends the program.
    m_retry.reset();
    if (m_running)
        m_platform.keys->release(keySet);
}

QList<KeyChord> MediaKeyController::chords(bool brightness)
{
    const Qt::KeyboardModifiers variants[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::AltModifier,
                                              Qt::ShiftModifier | Qt::AltModifier};
    QList<KeyChord> out;
    for (Qt::Key key : kKeys) {
        if (!brightness && (key == Qt::Key_MonBrightnessUp || key == Qt::Key_MonBrightnessDown))
            continue;
        for (Qt::KeyboardModifiers mods : variants)
            out.append(KeyChord{key, mods});
    }
    return out;
}

std::optional<MediaKeyController::Action> MediaKeyController::decode(const KeyChord& chord, bool down)
{
    // Alt is the Option key of the layout this was designed on; with Shift it makes a fine step.
    const bool fine = chord.modifiers.testFlag(Qt::AltModifier) && chord.modifiers.testFlag(Qt::ShiftModifier);
    Action a;
    switch (chord.key) {
    case Qt::Key_VolumeUp: a = {Action::Kind::Volume, true, fine}; break;
    case Qt::Key_VolumeDown: a = {Action::Kind::Volume, false, fine}; break;
    case Qt::Key_MonBrightnessUp: a = {Action::Kind::Brightness, true, fine}; break;
    case Qt::Key_MonBrightnessDown: a = {Action::Kind::Brightness, false, fine}; break;
    case Qt::Key_VolumeMute: a = {Action::Kind::Mute, false, false}; break;
    default: return std::nullopt;
    }
    if (!down)
        return Action{Action::Kind::ConsumedKeyUp, false, false};
    return a;
}

QString MediaKeyController::keyName(Qt::Key key)
{
    switch (key) {
    case Qt::Key_MonBrightnessUp: return L10n::text(QStringLiteral("Brightness Up"));
    case Qt::Key_MonBrightnessDown: return L10n::text(QStringLiteral("Brightness Down"));
    case Qt::Key_VolumeUp: return L10n::text(QStringLiteral("Volume Up"));
    case Qt::Key_VolumeDown: return L10n::text(QStringLiteral("Volume Down"));
    case Qt::Key_VolumeMute: return L10n::text(QStringLiteral("Mute"));
    default: return QKeySequence(key).toString(QKeySequence::NativeText);
    }
}

bool MediaKeyController::enabled() const
{
    return m_platform.defaults->boolean(QStringLiteral("mediaKeys.enabled")).value_or(true);
}

void MediaKeyController::start(bool prompt)
{
    if (!enabled() || m_running || !m_platform.keys)
        return;
    if (prompt)
        m_platform.permissions->requestAccessibility();
    take();
}

bool MediaKeyController::take()
{
    // A brightness key nothing can take would be lost to the desktop: those keys are taken
    // only while a monitor or the panel's backlight can take them.
    const QList<KeyChord> wanted = chords(brightnessHasTarget());
    const KeyGrab grab = m_platform.keys->grab(keySet, wanted);
    switch (grab.state) {
    case KeyGrab::State::Grabbed:
        m_taken = wanted;
        m_retry.reset();
        if (m_platform.soundOutput)
            m_platform.soundOutput->follow();
        setProblem(Problem::None);
        setRunning(true);
        return true;
    case KeyGrab::State::Unsupported:
        // Nothing will change while the session runs: no retries, the keys stay the desktop's.
        qCInfo(lcKeys) << "no global keys:" << grab.problem;
        setProblem(Problem::Unsupported);
        setRunning(false);
        return false;
    case KeyGrab::State::HeldElsewhere: {
        QList<Qt::Key> held;
        for (const KeyChord& c : grab.heldElsewhere) {
            if (!held.contains(c.key))
                held.append(c.key);
        }
        setProblem(Problem::HeldElsewhere, held);
        break;
    }
    case KeyGrab::State::Unavailable:
        qCDebug(lcKeys) << "keys not taken:" << grab.problem;
        setProblem(Problem::Unavailable);
        break;
    }
    // A set taken before is given back by a grab that fails.
    setRunning(false);
    // One retry pending at a time, however many starts failed.
    m_retry = m_platform.clock->singleShot(retryMs, [this] { start(false); });
    return false;
}

void MediaKeyController::controllersChanged()
{
    for (const auto& w : std::as_const(m_watches))
        disconnect(w);
    m_watches.clear();
    auto retake = [this] {
        if (m_running && chords(brightnessHasTarget()) != m_taken)
            take();
    };
    for (const MonitorControllerPtr& c : m_controllers()) {
        m_watches << connect(c.get(), &MonitorController::activeKindChanged, this, retake);
        m_watches << connect(c.get(), &MonitorController::valuesChanged, this, retake);
    }
    retake();
}

bool MediaKeyController::takesBrightness(const MonitorController& c)
{
    // Wider than volume: a monitor with a working method but no value yet still takes the
    // key; its step reads the values first.
    return c.values().contains(Control::Brightness) || c.activeKind().has_value();
}

bool MediaKeyController::brightnessHasTarget() const
{
    const QList<MonitorControllerPtr> list = m_controllers();
    if (std::any_of(list.begin(), list.end(), [](const MonitorControllerPtr& c) { return takesBrightness(*c); }))
        return true;
    const auto level = m_platform.panelBrightness ? m_platform.panelBrightness->level() : std::nullopt;
    return level && level->max >= 1;
}

void MediaKeyController::stop()
{
    if (m_platform.keys)
        m_platform.keys->release(keySet);
    setRunning(false);
}

void MediaKeyController::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged();
}

void MediaKeyController::setProblem(Problem problem, QList<Qt::Key> held)
{
    if (m_problem == problem && m_heldElsewhere == held)
        return;
    m_problem = problem;
    m_heldElsewhere = std::move(held);
    emit problemChanged();
}

QString MediaKeyController::problemText() const
{
    switch (m_problem) {
    case Problem::None: return {};
    case Problem::HeldElsewhere: {
        QStringList names;
        for (Qt::Key key : m_heldElsewhere)
            names.append(keyName(key));
        return L10n::format(L10n::text(QStringLiteral("Another program holds these keys: %@")),
                            {names.join(QStringLiteral(", "))});
    }
    case Problem::Unsupported:
        return L10n::text(QStringLiteral(
            "This Wayland session has no global keys: the brightness and volume keys stay with the desktop."));
    case Problem::Unavailable:
        return L10n::text(QStringLiteral("The desktop could not be reached for the brightness and volume keys; trying again."));
    case Problem::HandlerFailed:
        return L10n::text(QStringLiteral("The brightness and volume keys were given back to the desktop after an error."));
    }
    return {};
}

void MediaKeyController::grabLost(const QString& set)
{
    if (set != keySet)
        return;
    // Taking the keys again would only fail the same way; the next start may.
    setProblem(Problem::HandlerFailed);
    setRunning(false);
}

void MediaKeyController::keyEvent(const QString& set, const KeyChord& chord, bool down)
{
    if (set != keySet)
        return;
    const auto action = decode(chord, down);
    if (!action)
        return;
    if (!handle(*action) && action->kind != Action::Kind::ConsumedKeyUp)
        passToDesktop(*action);
}

bool MediaKeyController::handle(const Action& action)
{
    MonitorControllerPtr target;
    switch (action.kind) {
    case Action::Kind::ConsumedKeyUp:
        return m_lastKeyOwned;
    case Action::Kind::Brightness: {
        bool placed = false;
        auto c = controllerUnderMouse(&placed);
        if (c && takesBrightness(*c))
            target = c;
        // The desktop does not say what the pointer is on (XWayland, Xvfb, outputs
        // without EDID): a monitor it places on no screen may be there.
        if (!target && !placed)
            target = brightnessFallback(true);
        if (!target) {
            // Else the laptop panel's backlight, as the desktop would have; without one,
            // any monitor, so a key taken from the desktop never does nothing.
            const auto level = m_platform.panelBrightness ? m_platform.panelBrightness->level() : std::nullopt;
            if (!level || level->max < 1)
                target = brightnessFallback(false);
        }
        break;
    }
    case Action::Kind::Volume:
    case Action::Kind::Mute: {
        auto c = audioMonitor();
        if (c && c->canControl(Control::Volume))
            target = c;
        break;
    }
    }
    m_lastKeyOwned = bool(target);
    if (!target)
        return false;
    // Decided from published state; the monitor is written after the key has been handled.
    if (action.kind == Action::Kind::Brightness)
        spawn(target->step(Control::Brightness, action.up, action.fine));
    else if (action.kind == Action::Kind::Volume)
        spawn(target->step(Control::Volume, action.up, action.fine));
    else
        spawn(target->toggleMute());
    return true;
}

MonitorControllerPtr MediaKeyController::brightnessFallback(bool unplacedOnly) const
{
    // A monitor the desktop shows on a screen of its own is not under the pointer; those
    // it places nowhere may be.
    QList<MonitorControllerPtr> pool;
    for (const MonitorControllerPtr& c : m_controllers()) {
        if (takesBrightness(*c) && (!unplacedOnly || m_platform.displays->screenOf(c->monitor().displayID).isEmpty()))
            pool.append(c);
    }
    if (pool.isEmpty())
        return nullptr;
    if (pool.size() > 1 && m_chosen) {
        // With brightness sync on, the others follow it.
        if (const MonitorControllerPtr chosen = m_chosen(); chosen && pool.contains(chosen))
            return chosen;
    }
    return pool.first();
}

MonitorControllerPtr MediaKeyController::controllerUnderMouse(bool* placed) const
{
    if (placed)
        *placed = false;
    const QPoint at = m_pointer();
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->geometry().contains(at)) {
            screen = s;
            break;
        }
    }
    if (!screen || screen->name().isEmpty())
        return nullptr;
    // The display shown on that screen; the other screens are not tried.
    std::optional<quint32> displayID;
    for (const DisplayInfo& d : m_platform.displays->online()) {
        if (m_platform.displays->screenOf(d.id) == screen->name()) {
            displayID = d.id;
            break;
        }
    }
    if (!displayID)
        return nullptr;
    if (placed)
        *placed = true;
    for (const auto& c : m_controllers()) {
        if (c->monitor().displayID == *displayID)
            return c;
    }
    return nullptr;
}

std::optional<SoundOutputState> MediaKeyController::defaultOutput() const
{
    if (!m_platform.soundOutput)
        return std::nullopt;
    auto out = m_platform.soundOutput->current();
    if (!out || out->name.isEmpty())
        return std::nullopt;
    return out;
}

MonitorControllerPtr MediaKeyController::audioMonitor() const
{
    const auto output = defaultOutput();
    if (!output)
        return nullptr;
    const QList<MonitorControllerPtr> list = m_controllers();
    for (const auto& c : list) {
        const QString& name = c->monitor().name;
        if (containsName(output->name, name) || containsName(name, output->name)
            || (c->settings().customName && containsName(output->name, *c->settings().customName)))
            return c;
    }
    const bool displayAudio = output->transport == SoundTransport::Hdmi || output->transport == SoundTransport::DisplayPort;
    if (displayAudio && list.size() == 1)
        return list.first();
    return nullptr;
}

void MediaKeyController::passToDesktop(const Action& action)
{
    // The desktop's own steps are those of the monitors: a sixteenth, or a sixty-fourth for
    // a fine step.
    const double fraction = action.fine ? 1.0 / 64 : 1.0 / 16;
    if (action.kind == Action::Kind::Brightness) {
        PanelBrightness* panel = m_platform.panelBrightness;
        const auto level = panel ? panel->level() : std::nullopt;
        if (!level || level->max < 1)
            return;
        const qint64 step = MonitorController::stepSize(level->max, action.fine);
        const qint64 next = std::clamp<qint64>(level->value + (action.up ? step : -step), 0, level->max);
        if (!panel->set(next))
            return;
        quint32 builtin = 0;
        for (const DisplayInfo& d : m_platform.displays->online()) {
            if (d.builtin) {
                builtin = d.id;
                break;
            }
        }
        emit levelShowRequested(Control::Brightness, next, level->max, builtin);
        return;
    }

    SoundOutput* sound = m_platform.soundOutput;
    const auto state = defaultOutput();
    if (!sound || !state)
        return;
    auto percent = [](double v) { return qint64(std::lround(std::max(0.0, v) * 100)); };
    if (action.kind == Action::Kind::Mute) {
        sound->setMuted(!state->muted);
        emit levelShowRequested(Control::Volume, state->muted ? percent(state->volume) : 0, 100, 0);
        return;
    }
    // Keys never raise the level past full, and never lower one that is past it already.
    const double next = action.up ? std::min(state->volume + fraction, std::max(1.0, state->volume))
                                  : std::max(0.0, state->volume - fraction);
    sound->setVolume(next);
    if (state->muted)
        sound->setMuted(false); // a volume key ends a mute, as on the monitors
    emit levelShowRequested(Control::Volume, percent(next), 100, 0);
}

} // namespace kov
