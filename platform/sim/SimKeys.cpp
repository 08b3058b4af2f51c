/*
 * Keeps named sets of grabbed chords and routes simulated key presses to them. grab() records a
 * set, and press() finds the receiver: a grabbed keyboard comes first, then the sets, and
 * otherwise the key goes unheard. Scenario presses, type() and tap() all end up in press(), while
 * hold() sends modifier keys straight to the keyboard's holder. Chords held elsewhere matter when
 * a set is asked for, not when a key is pressed.
 */
#include "platform/sim/SimKeys.h"

#include <QJsonArray>

#include <cmath>
#include <utility>

namespace kov {

namespace {

std::optional<Qt::Key> keyNamed(const QString& name)
{
    if (name == QLatin1String("brightnessUp"))
        return Qt::Key_MonBrightnessUp;
    if (name == QLatin1String("brightnessDown"))
        return Qt::Key_MonBrightnessDown;
    if (name == QLatin1String("volumeUp"))
        return Qt::Key_VolumeUp;
    if (name == QLatin1String("volumeDown"))
        return Qt::Key_VolumeDown;
    if (name == QLatin1String("mute"))
        return Qt::Key_VolumeMute;
    return std::nullopt;
}

} // namespace

// Unknown names reject the whole chord rather than being skipped, since dropping a modifier would
// turn it into a different chord. Missing modifiers mean none.
std::optional<KeyChord> SimKeys::chord(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    const auto key = keyNamed(o.value(QStringLiteral("key")).toString());
    if (!key)
        return std::nullopt;
    KeyChord c{*key, Qt::NoModifier};
    for (const auto& m : o.value(QStringLiteral("modifiers")).toArray()) {
        const QString name = m.toString();
        if (name == QLatin1String("shift"))
            c.modifiers |= Qt::ShiftModifier;
        else if (name == QLatin1String("control"))
            c.modifiers |= Qt::ControlModifier;
        else if (name == QLatin1String("alt"))
            c.modifiers |= Qt::AltModifier;
        else if (name == QLatin1String("meta"))
            c.modifiers |= Qt::MetaModifier;
        else
            return std::nullopt;
    }
    return c;
}

SimKeys::SimKeys(Clock* clock, const QJsonObject& keys, QObject* parent)
    : Keys(parent)
{
    for (const auto& v : keys.value(QStringLiteral("heldElsewhere")).toArray()) {
        if (const auto c = chord(v))
            m_elsewhere.append(*c);
    }
    m_unsupported = keys.value(QStringLiteral("unsupported")).toBool();
    // Without a clock the presses are not played, but the held chords and the unsupported flag
    // above still apply.
    if (!clock)
        return;
    for (const auto& v : keys.value(QStringLiteral("presses")).toArray()) {
        const QJsonValue at = v.toObject().value(QStringLiteral("at"));
        const auto c = chord(v);
        // The upper bound of 1e9 seconds keeps the milliseconds well within 64 bits. A press at
        // 1.5 is set for 1500 ms.
        if (!c || !at.isDouble() || !std::isfinite(at.toDouble()) || at.toDouble() < 0 || at.toDouble() > 1e9)
            continue;
        m_timers.push_back(clock->singleShot(qint64(std::llround(at.toDouble() * 1000)), [this, c = *c] { tap(c); }));
    }
}

KeyGrab SimKeys::grab(const QString& set, const QList<KeyChord>& chords)
{
    ++m_askCount;
    // The old set goes first, so a grab that fails leaves nothing held under this name.
    release(set);
    KeyGrab result;
    if (m_unsupported) {
        result.state = KeyGrab::State::Unsupported;
        result.problem = QStringLiteral("the simulated session has no global keys");
        return result;
    }
    if (m_unavailable) {
        result.state = KeyGrab::State::Unavailable;
        result.problem = QStringLiteral("the simulated desktop cannot be reached");
        return result;
    }
    // All or nothing: one chord held elsewhere refuses the whole set. The result lists each such
    // chord once, even if it was asked for twice.
    for (const KeyChord& c : chords) {
        if (m_elsewhere.contains(c) && !result.heldElsewhere.contains(c))
            result.heldElsewhere.append(c);
    }
    if (!result.heldElsewhere.isEmpty()) {
        result.state = KeyGrab::State::HeldElsewhere;
        return result;
    }
    result.state = KeyGrab::State::Grabbed;
    m_sets[set] = chords;
    ++m_grabCount;
    return result;
}

void SimKeys::release(const QString& set) { m_sets.erase(set); }

bool SimKeys::isGrabbed(const QString& set) const { return m_sets.count(set) > 0; }

// Sets already grabbed keep these chords; the next grab() is what sees the change.
void SimKeys::holdElsewhere(const QList<KeyChord>& chords)
{
    for (const KeyChord& c : chords) {
        if (!m_elsewhere.contains(c))
            m_elsewhere.append(c);
    }
}

bool SimKeys::grabKeyboard()
{
    if (m_keyboardElsewhere || m_unsupported || m_unavailable)
        return false;
    m_keyboard = true;
    return true;
}

void SimKeys::releaseKeyboard() { m_keyboard = false; }

void SimKeys::hold(Qt::KeyboardModifiers modifiers)
{
    const std::pair<Qt::KeyboardModifier, Qt::Key> keys[] = {{Qt::ShiftModifier, Qt::Key_Shift},
                                                              {Qt::ControlModifier, Qt::Key_Control},
                                                              {Qt::AltModifier, Qt::Key_Alt},
                                                              {Qt::MetaModifier, Qt::Key_Meta}};
    for (const auto& [modifier, key] : keys) {
        const bool want = modifiers.testFlag(modifier);
        if (m_held.testFlag(modifier) == want)
            continue;
        // The state changes before the key is delivered. Shift going down therefore carries Shift
        // in its chord, and Shift coming up no longer does. The state is kept even when the
        // keyboard is not grabbed, because type() uses it.
        m_held.setFlag(modifier, want);
        if (m_keyboard)
            deliverKeyboard(KeyChord{key, m_held}, want);
    }
}

bool SimKeys::type(Qt::Key key) { return tap(KeyChord{key, m_held}); }

bool SimKeys::press(const KeyChord& chord, bool down)
{
    if (m_keyboard) {
        deliverKeyboard(chord, down);
        return true;
    }
    // When several sets hold the chord, the first in name order gets it.
    for (const auto& [name, chords] : m_sets) {
        if (chords.contains(chord)) {
            const QString set = name; // the listener may release it
            // The loop must end after this call, because a listener that releases the set
            // invalidates the map iterator.
            deliver(set, chord, down);
            return true;
        }
    }
    return false;
}

bool SimKeys::tap(const KeyChord& chord)
{
    // The answer is that of the key going down. A listener may release its set on that, and the
    // key coming up then finds no receiver.
    const bool heard = press(chord, true);
    press(chord, false);
    return heard;
}

// Chords come in the order of set names, and one held by two sets appears twice.
QList<KeyChord> SimKeys::grabbedChords() const
{
    QList<KeyChord> out;
    for (const auto& [name, chords] : m_sets)
        out += chords;
    return out;
}

// Names are collected before the map is cleared. The keyboard grab and the chords held elsewhere
// stay as they are.
QStringList SimKeys::releaseAll()
{
    QStringList names;
    for (const auto& [name, chords] : m_sets)
        names.append(name);
    m_sets.clear();
    return names;
}

} // namespace kov
