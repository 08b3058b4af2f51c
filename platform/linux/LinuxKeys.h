#pragma once

#include "platform/linux/Internal.h"
#include "platform/linux/XcbConnection.h"

#include "platform/Keys.h"

#include <QString>

#include <map>
#include <set>
#include <memory>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;
struct _XCBKeySymbols;

namespace kov {

// Global keys on X11: passive grabs on the root window over a connection of our own, with
// the Caps Lock and Num Lock variants of every chord. A grab another client already holds is
// refused by the server (BadAccess); then nothing of the set stays grabbed. Events arrive on
// the Qt event loop through the connection's socket. A keymap change moves the grabs to the
// new key codes. The server drops every grab of ours when the connection closes, so a crashed
// process leaves no key taken.
class LinuxKeys final : public Keys {
    Q_OBJECT
public:
    // displayName empty means $DISPLAY. Nothing connects before the first grab.
    explicit LinuxKeys(QString displayName = {}, QObject* parent = nullptr);
    ~LinuxKeys() override;

    KeyGrab grab(const QString& set, const QList<KeyChord>& chords) override;
    void release(const QString& set) override;
    bool isGrabbed(const QString& set) const override;
    bool grabKeyboard() override;
    void releaseKeyboard() override;
    bool keyboardGrabbed() const override { return m_keyboard; }
    Qt::KeyboardModifiers heldModifiers() const override;

    // A Wayland session: an X server there (XWayland) sees only the keys typed into X windows.
    static bool waylandSession();
    // The X key symbol of a key (0 when there is none in our table).
    static quint32 keysym(Qt::Key key);
    // The key of an X key symbol (Qt::Key_unknown when there is none in our table).
    static Qt::Key keyOf(quint32 keysym);

protected:
    QStringList releaseAll() override;

private:
    struct Binding {
        quint8 keycode = 0;
        quint16 mods = 0; // without the lock variants
        KeyChord chord;
    };
    struct Set {
        QList<KeyChord> chords;
        std::vector<Binding> bindings;
    };

    bool connectServer(QString* problem);
    void disconnectServer();
    void readModifierMap();
    void detectRepeats();
    quint16 modsOf(Qt::KeyboardModifiers modifiers) const;
    Qt::KeyboardModifiers modifiersOf(quint16 state) const;
    void keyboardKey(quint8 keycode, quint16 state, bool down);
    std::vector<quint16> lockVariants() const;
    std::vector<Binding> bindingsOf(const QList<KeyChord>& chords) const;
    KeyGrab take(const std::vector<Binding>& bindings, const QList<KeyChord>& chords);
    void ungrab(const std::vector<Binding>& bindings);
    void roundTrip();
    void readEvents();
    // Whether a key event is part of a held key's repeat and goes to no listener.
    bool isRepeat(const xcb_key_press_event_t* key, bool down);
    void keyboardChanged();
    void connectionLost();
    // Listens for what often frees keys another client holds: changes of the window
    // manager's check window and client list on the root, and the check window's end.
    void watchHolders();
    void watchWindowManager();

    QString m_displayName;
    xcb_connection_t* m_conn = nullptr;
    quint32 m_root = 0;
    _XCBKeySymbols* m_symbols = nullptr;
    // The key codes of each key symbol asked for, as m_symbols gives them (it searches the
    // whole keyboard map each time); emptied whenever the map is read again.
    mutable std::map<quint32, std::vector<quint8>> m_codes;
    std::unique_ptr<QSocketNotifier> m_notifier;
    quint16 m_altMask = 0;
    quint16 m_metaMask = 0;
    quint16 m_numLockMask = 0;
    // The modifier bit each modifier key sets, so the state after its change is known.
    std::map<quint8, quint16> m_modifierKeys;
    bool m_keyboard = false;
    quint32 m_clientListAtom = 0;
    quint32 m_wmCheckAtom = 0;
    // The window manager's check window, whose end means the window manager left.
    quint32 m_wmWindow = 0;
    // The event code of XKB's events on this connection; 0 without XKB.
    quint8 m_xkbEvent = 0;
    // An event read ahead while telling a repeat from a release.
    Reply<xcb_generic_event_t> m_next;
    // When each key last came up, to tell a repeat's release from a real one.
    std::map<quint8, quint32> m_releasedAt;
    // Keys whose release listeners heard at a repeat; their repeats go nowhere until they
    // really come up.
    std::set<quint8> m_repeating;
    std::map<QString, Set> m_sets;
    // The chord each key went down as: it comes up as that chord whatever is held then.
    std::map<quint8, std::pair<QString, KeyChord>> m_down;
};

} // namespace kov
