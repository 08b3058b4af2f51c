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

    // The whole keyboard, for as long as a panel of the app needs every key (the window
    // switcher): each key and each modifier going down or up reaches the app alone, as
    // keyboardEvent, until releaseKeyboard(). False when another program holds the keyboard.
    // Whoever takes it must give it back on every path; a failing listener gives it back too.
    virtual bool grabKeyboard() = 0;
    virtual void releaseKeyboard() = 0;
    virtual bool keyboardGrabbed() const = 0;
    // The modifiers held down now, as far as the desktop tells.
    virtual Qt::KeyboardModifiers heldModifiers() const = 0;

    // The name grabLost gives the whole keyboard.
    static QString keyboardSet() { return QStringLiteral("keyboard"); }

signals:
    // A chord of a taken set went down (every repeat of a held key too) or up.
    void keyEvent(const QString& set, kov::KeyChord chord, bool down);
    // Something happened that often frees keys another program held: the keyboard map
    // changed, the window manager changed or left, or a program's window went away. Nothing
    // is taken; whoever waits for such keys may ask again.
    void keysMayBeFree();
    // The set was given back without release(): a listener failed while handling one of its
    // keys, or the desktop went away. Nothing is taken again until someone asks.
    void grabLost(const QString& set, const QString& reason);
    // While the keyboard is taken: a key went down (every repeat too) or up. The chord's
    // modifiers are those held after the change, so a released Alt is no longer among them
    // and a pressed one is.
    void keyboardEvent(kov::KeyChord chord, bool down);

protected:
    // Sends keyEvent. A listener that throws must not leave the keys taken with nobody
    // handling them: every set is given back and reported lost.
    void deliver(const QString& set, const KeyChord& chord, bool down);
    // Sends keyboardEvent, with the same rule: a listener that throws gives everything back.
    void deliverKeyboard(const KeyChord& chord, bool down);
    // Gives back every set without telling anyone; deliver() reports them after.
    virtual QStringList releaseAll() = 0;

private:
    void giveEverythingBack(const QString& reason);
};

} // namespace kov
