#pragma once

#include "platform/sim/Internal.h"

#include "platform/Clock.h"
#include "platform/Keys.h"

#include <QJsonObject>

#include <map>
#include <optional>
#include <vector>

namespace kov {

// Global keys of the simulated desktop. Tests and scenarios press keys; another program may
// hold some chords, and a session may have no global keys at all.
class SimKeys final : public Keys {
    Q_OBJECT
public:
    // keys: the scenario's "keys" member (see SimScenario), played on the clock:
    //   {"heldElsewhere": [chord, ...], "unsupported": bool,
    //    "presses": [{"at": seconds, "key": name, "modifiers": [...]}, ...]}
    // A chord is {"key": name, "modifiers": ["shift", "control", "alt", "meta"]}; the names
    // are brightnessUp, brightnessDown, volumeUp, volumeDown and mute. A press goes down and
    // comes up at its time; entries that cannot be read are left out.
    explicit SimKeys(Clock* clock = nullptr, const QJsonObject& keys = {}, QObject* parent = nullptr);

    KeyGrab grab(const QString& set, const QList<KeyChord>& chords) override;
    void release(const QString& set) override;
    bool isGrabbed(const QString& set) const override;
    bool grabKeyboard() override;
    void releaseKeyboard() override;
    bool keyboardGrabbed() const override { return m_keyboard; }
    Qt::KeyboardModifiers heldModifiers() const override { return m_held; }

    // Another program holds the whole keyboard (a screen locker, a menu of another program).
    void holdKeyboardElsewhere(bool held) { m_keyboardElsewhere = held; }
    // Modifier keys go down or up until exactly these are held; each change is a key of its
    // own (Shift, Control, Alt, Meta), heard by whoever holds the keyboard.
    void hold(Qt::KeyboardModifiers modifiers);
    // A key goes down and up with the modifiers held now. True when the app heard it.
    bool type(Qt::Key key);

    // Another program takes these chords (in addition to those it holds).
    void holdElsewhere(const QList<KeyChord>& chords);
    // The other program gives every chord back.
    void releaseElsewhere() { m_elsewhere.clear(); }
    void setUnsupported(bool unsupported) { m_unsupported = unsupported; }
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }

    // A key goes down or up. True when the app holds the keyboard or a set with that chord
    // (the app heard it); false when it went to the desktop.
    bool press(const KeyChord& chord, bool down = true);
    // Down, then up.
    bool tap(const KeyChord& chord);

    QList<KeyChord> grabbedChords() const;
    // Sets taken, and sets asked for (taken or not).
    int grabCount() const { return m_grabCount; }
    int askCount() const { return m_askCount; }

    static std::optional<KeyChord> chord(const QJsonValue& value);

protected:
    QStringList releaseAll() override;

private:
    std::map<QString, QList<KeyChord>> m_sets;
    QList<KeyChord> m_elsewhere;
    bool m_unsupported = false;
    bool m_unavailable = false;
    bool m_keyboard = false;
    bool m_keyboardElsewhere = false;
    Qt::KeyboardModifiers m_held;
    int m_grabCount = 0;
    int m_askCount = 0;
    std::vector<TimerHandle> m_timers;
};

} // namespace kov
