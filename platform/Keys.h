#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace kov {

// One key together with the modifiers held with it. Modifiers match exactly: Shift+Alt is
// not Alt. Caps Lock and Num Lock never count, so a chord works whatever their state.
struct KeyChord {
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool operator==(const KeyChord&) const = default;
};

// What became of a request to take a set of keys for the app.
struct KeyGrab {
    enum class State {
        Grabbed,       // every key of the set is the app's now
        HeldElsewhere, // another program holds some of them; the app took none
        Unsupported,   // the session has no global keys (Wayland): the keys stay the desktop's
        Unavailable,   // the desktop could not be reached; trying again later may work
    };
    State state = State::Unavailable;
    // The chords another program holds (HeldElsewhere), in the order they were asked for.
    QList<KeyChord> heldElsewhere;
    // Why, for the log (Unavailable, Unsupported); empty otherwise.
    QString problem;
};

// Global keys: the app takes a named set of keys from the whole desktop, all of them or none,
// and hears them go down and up wherever the focus is. A taken key no longer reaches the
// program that has the focus or the desktop.
class Keys : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes every chord of the set, or none of them (a set that is taken already is given
    // back first). A chord the keyboard has no key for is left out without failing.
    virtual KeyGrab grab(const QString& set, const QList<KeyChord>& chords) = 0;
    // Gives the set back; the desktop has its keys again when this returns.
    virtual void release(const QString& set) = 0;
    virtual bool isGrabbed(const QString& set) const = 0;

signals:
    // A chord of a taken set went down (every repeat of a held key too) or up.
    void keyEvent(const QString& set, kov::KeyChord chord, bool down);
    // The set was given back without release(): a listener failed while handling one of its
    // keys, or the desktop went away. Nothing is taken again until someone asks.
    void grabLost(const QString& set, const QString& reason);

protected:
    // Sends keyEvent. A listener that throws must not leave the keys taken with nobody
    // handling them: every set is given back and reported lost.
    void deliver(const QString& set, const KeyChord& chord, bool down);
    // Gives back every set without telling anyone; deliver() reports them after.
    virtual QStringList releaseAll() = 0;
};

} // namespace kov
