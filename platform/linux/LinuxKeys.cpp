/*
 * Takes key chords on X11 for named sets and passes the key events that follow to listeners. grab
 * connects on demand, turns chords into key codes with modifier bits and asks the server for them;
 * a set it gets whole is kept in m_sets, which readEvents searches on a press. Events enter
 * through the socket notifier or queued readEvents calls, since waiting for a reply can leave
 * events inside xcb. While m_keyboard is set, key events bypass the sets and go to
 * deliverKeyboard. A keymap change takes the sets again on their new key codes, and a lost
 * connection empties them.
 */
#include "platform/linux/LinuxKeys.h"
#include "platform/linux/XcbConnection.h"

#include "platform/Log.h"

#include <QSocketNotifier>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a field "explicit", which C++ keeps for itself.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kov {

namespace {

// The core protocol's error code for a grab another client already holds; take tells it apart from
// other refusals.
constexpr quint8 kBadAccess = 10;

// One row serves both directions: keysym searches by key, keyOf by symbol. A key or symbol listed
// twice would resolve to its first row.
struct KeysymEntry {
    Qt::Key key;
    quint32 keysym;
};

// The keys the app takes. Letters are their lower-case symbols, as the keymap lists them.
constexpr KeysymEntry kKeysyms[] = {
    {Qt::Key_MonBrightnessUp, XF86XK_MonBrightnessUp},
    {Qt::Key_MonBrightnessDown, XF86XK_MonBrightnessDown},
    {Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume},
    {Qt::Key_VolumeDown, XF86XK_AudioLowerVolume},
    {Qt::Key_VolumeMute, XF86XK_AudioMute},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Space, XK_space},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_PageUp, XK_Page_Up},
    {Qt::Key_PageDown, XK_Page_Down},
    {Qt::Key_Minus, XK_minus},
    {Qt::Key_Equal, XK_equal},
    {Qt::Key_Comma, XK_comma},
    {Qt::Key_Period, XK_period},
    {Qt::Key_Slash, XK_slash},
    {Qt::Key_Backslash, XK_backslash},
    {Qt::Key_Semicolon, XK_semicolon},
    {Qt::Key_Apostrophe, XK_apostrophe},
    {Qt::Key_BracketLeft, XK_bracketleft},
    {Qt::Key_BracketRight, XK_bracketright},
    {Qt::Key_QuoteLeft, XK_grave},
};

} // namespace

// Letters, digits and function keys run in the same order in Qt and X, so an offset is enough:
// Key_C is Key_A + 2 and becomes XK_a + 2, which is XK_c. Other keys are looked up in kKeysyms.
quint32 LinuxKeys::keysym(Qt::Key key)
{
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + quint32(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + quint32(key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + quint32(key - Qt::Key_0);
    for (const auto& e : kKeysyms) {
        if (e.key == key)
            return e.keysym;
    }
    // bindingsOf skips a chord whose key has no symbol here.
    return 0;
}

// Accepts more than keysym gives out: capital letters, the modifier keys and the shifted Tab
// symbol also map to a key. XK_a and XK_A both become Key_A, so going there and back does not
// always return the same symbol.
Qt::Key LinuxKeys::keyOf(quint32 sym)
{
    if (sym >= XK_F1 && sym <= XK_F35)
        return Qt::Key(Qt::Key_F1 + int(sym - XK_F1));
    if (sym >= XK_a && sym <= XK_z)
        return Qt::Key(Qt::Key_A + int(sym - XK_a));
    if (sym >= XK_A && sym <= XK_Z)
        return Qt::Key(Qt::Key_A + int(sym - XK_A));
    if (sym >= XK_0 && sym <= XK_9)
        return Qt::Key(Qt::Key_0 + int(sym - XK_0));
    // Modifier keys are known in this direction only. keysym gives 0 for them, so they cannot be
    // the main key of a grabbed chord, but keyboardKey can still report them while the whole
    // keyboard is taken.
    switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R: return Qt::Key_Shift;
    case XK_Control_L:
    case XK_Control_R: return Qt::Key_Control;
    case XK_Alt_L:
    case XK_Alt_R: return Qt::Key_Alt;
    case XK_Super_L:
    case XK_Super_R: return Qt::Key_Meta;
    case XK_ISO_Left_Tab: return Qt::Key_Tab;
    default: break;
    }
    for (const auto& e : kKeysyms) {
        if (e.keysym == sym)
            return e.key;
    }
    return Qt::Key_unknown;
}

// A variable that is set but empty counts as no Wayland session.
bool LinuxKeys::waylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

LinuxKeys::LinuxKeys(QString displayName, QObject* parent)
    : Keys(parent)
    , m_displayName(std::move(displayName))
{
}

// The grabs go before the connection, because giving them back takes requests on it. The
// readEvents calls queued on the way are dropped by Qt together with this object.
LinuxKeys::~LinuxKeys()
{
    releaseKeyboard();
    releaseAll();
    disconnectServer();
}

// Returns at once on a working connection, so callers may call it before every use. On failure
// m_conn stays null, which the other methods test for.
bool LinuxKeys::connectServer(QString* problem)
{
    if (m_conn && !xcb_connection_has_error(m_conn))
        return true;
    // A connection in error never recovers in xcb; its symbols, notifier and handle are freed
    // before a new one is opened.
    if (m_conn)
        disconnectServer();
    const XcbScreen opened = openXcbScreen(m_displayName.toLocal8Bit(), problem);
    if (!opened.connection)
        return false;
    xcb_connection_t* c = opened.connection;
    m_conn = c;
    m_root = opened.screen->root;
    // The symbol table has to exist before readModifierMap, which looks up the symbols of each
    // modifier key in it.
    m_symbols = xcb_key_symbols_alloc(c);
    m_codes.clear();
    readModifierMap();
    detectRepeats();
    watchHolders();
    // Watches the socket only once the setup is done. Events that arrived during the setup's
    // replies may already sit inside xcb, which is why grab and grabKeyboard queue a readEvents
    // call afterwards.
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &LinuxKeys::readEvents);
    return true;
}

void LinuxKeys::disconnectServer()
{
    // The notifier goes first, since it must not outlive the descriptor that xcb_disconnect
    // closes. An event read ahead belongs to this connection and is dropped with it.
    m_notifier.reset();
    m_next.reset();
    if (m_symbols) {
        xcb_key_symbols_free(m_symbols);
        m_symbols = nullptr;
        m_codes.clear();
    }
    if (m_conn) {
        xcb_disconnect(m_conn);
        m_conn = nullptr;
    }
}

void LinuxKeys::detectRepeats()
{
    // A held key repeats as a release and a press; with detectable auto-repeat the server
    // sends this connection the presses alone, so a held key never looks let go and pressed.
    m_xkbEvent = 0;
    // This reply is cached and owned by xcb, so unlike the others it is not put in a Reply that
    // would free it. Without the extension m_xkbEvent stays 0 and keymap changes come as core
    // mapping events.
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(m_conn, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return;
    // The server expects this version exchange before any other XKB request from a client.
    Reply<xcb_xkb_use_extension_reply_t> use(xcb_xkb_use_extension_reply(
        m_conn, xcb_xkb_use_extension(m_conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    if (!use || !use->supported)
        return;
    constexpr uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    Reply<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        m_conn, xcb_xkb_per_client_flags(m_conn, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
    // The reply holds the flags now in force, so a missing bit means the request was not honoured.
    // That is no failure: isRepeat then pairs releases with presses by their times.
    if (!flags || !(flags->value & flag))
        qCDebug(lcPlatformKeys) << "the X server sends repeats as releases and presses; those at one instant count as one";
    // A client that uses XKB hears of keymap changes through XKB's own events only.
    m_xkbEvent = xkb->first_event;
    constexpr uint16_t changes = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    constexpr uint16_t everyPart = 0xff;
    xcb_xkb_select_events(m_conn, XCB_XKB_ID_USE_CORE_KBD, changes, 0, changes, everyPart, everyPart, nullptr);
}

void LinuxKeys::watchHolders()
{
    // Both requests are sent before either reply is awaited, so the two names cost one wait. The 0
    // asks the server to create a missing atom, which makes the names usable even before a window
    // manager has started.
    auto intern = [this](const char* name) { return xcb_intern_atom(m_conn, 0, uint16_t(qstrlen(name)), name); };
    const auto clientList = intern("_NET_CLIENT_LIST");
    const auto wmCheck = intern("_NET_SUPPORTING_WM_CHECK");
    Reply<xcb_intern_atom_reply_t> a(xcb_intern_atom_reply(m_conn, clientList, nullptr));
    Reply<xcb_intern_atom_reply_t> b(xcb_intern_atom_reply(m_conn, wmCheck, nullptr));
    m_clientListAtom = a ? a->atom : 0;
    m_wmCheckAtom = b ? b->atom : 0;
    // Only root properties: the windows' own moves and resizes would wake us for nothing.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Key events need no bit in this mask: a passive grab delivers them to its client by itself.
    xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
    // Event masks belong to a connection. Forgetting the old window makes watchWindowManager
    // select events again on a new connection, even when the window is still the same.
    m_wmWindow = 0;
    watchWindowManager();
}

// Follows the window named by the root property, so that its end arrives as a destroy event. Runs
// at connect and again whenever the property changes.
void LinuxKeys::watchWindowManager()
{
    if (!m_wmCheckAtom)
        return;
    // The length is counted in 32-bit units, so 1 asks for a single window id. Format and size are
    // checked before the cast, because any client can write the property or leave it empty.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, m_root, m_wmCheckAtom, XCB_ATOM_WINDOW, 0, 1), nullptr));
    const xcb_window_t window = reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4
        ? *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()))
        : XCB_NONE;
    if (window == m_wmWindow)
        return;
    m_wmWindow = window;
    // A stale property names a window that is gone: the error that answers is read and
    // dropped with the events.
    if (window != XCB_NONE) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, window, XCB_CW_EVENT_MASK, &mask);
        // No reply is awaited here, so without the flush the request could stay in xcb's buffer
        // and the window's end go unnoticed.
        xcb_flush(m_conn);
    }
}

// Rebuilds the modifier masks and m_modifierKeys from the server's table. lockVariants, and so
// every grab and ungrab, depends on the result: grabs made under the old masks must be given back
// before this runs.
void LinuxKeys::readModifierMap()
{
    // Which modifier bit Alt, Super and Num Lock sit on is the keymap's choice.
    m_altMask = m_metaMask = m_numLockMask = 0;
    m_modifierKeys.clear();
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(m_conn, xcb_get_modifier_mapping(m_conn), nullptr));
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        // The table has eight rows, Shift, Lock, Control and Mod1 to Mod5, each perModifier codes
        // long. With 4 codes a row, Mod4 is row 6: entries 24 to 27, bit 1 << 6 = 64.
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = codes[mod * perModifier + k];
                // Code 0 fills the unused slots of a row.
                if (code == 0)
                    continue;
                m_modifierKeys[code] = quint16(1u << mod);
                // Looks at the plain and the shifted symbol, since a key may carry its modifier
                // symbol on either.
                for (int col = 0; col < 2; ++col) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_symbols, code, col);
                    const quint16 bit = quint16(1u << mod);
                    if (sym == XK_Alt_L || sym == XK_Alt_R)
                        m_altMask |= bit;
                    else if (sym == XK_Super_L || sym == XK_Super_R)
                        m_metaMask |= bit;
                    else if (sym == XK_Num_Lock)
                        m_numLockMask |= bit;
                }
            }
        }
    }
    // Without a key that names them, Alt and Super fall back to their customary bits, Mod1 and
    // Mod4. Num Lock has no fallback: its mask stays 0 and lockVariants leaves it out.
    if (!m_altMask)
        m_altMask = XCB_MOD_MASK_1;
    if (!m_metaMask)
        m_metaMask = XCB_MOD_MASK_4;
}

// With Alt on Mod1, Ctrl+Alt becomes 4 | 8 = 12. Qt modifiers other than these four, such as the
// keypad flag, are dropped.
quint16 LinuxKeys::modsOf(Qt::KeyboardModifiers modifiers) const
{
    quint16 mods = 0;
    if (modifiers & Qt::ShiftModifier)
        mods |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mods |= m_altMask;
    if (modifiers & Qt::MetaModifier)
        mods |= m_metaMask;
    return mods;
}

// The reverse of modsOf. Lock bits and the mouse button bits of an X state are ignored.
Qt::KeyboardModifiers LinuxKeys::modifiersOf(quint16 state) const
{
    Qt::KeyboardModifiers out;
    if (state & XCB_MOD_MASK_SHIFT)
        out |= Qt::ShiftModifier;
    if (state & XCB_MOD_MASK_CONTROL)
        out |= Qt::ControlModifier;
    if (state & m_altMask)
        out |= Qt::AltModifier;
    if (state & m_metaMask)
        out |= Qt::MetaModifier;
    return out;
}

// The server matches a grab's modifiers exactly, so a chord grabbed without the lock bits would go
// dead while Caps Lock is on. With Num Lock on Mod2 (16) the variants are 0, 2, 16 and 18.
std::vector<quint16> LinuxKeys::lockVariants() const
{
    std::vector<quint16> v{0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask) {
        v.push_back(m_numLockMask);
        v.push_back(quint16(m_numLockMask | XCB_MOD_MASK_LOCK));
    }
    return v;
}

// Turns chords into key code and modifier pairs under the current keymap, so it needs m_symbols
// and fresh masks. One symbol may sit on several keys, and each of them gets a binding.
std::vector<LinuxKeys::Binding> LinuxKeys::bindingsOf(const QList<KeyChord>& chords) const
{
    std::vector<Binding> out;
    for (const KeyChord& chord : chords) {
        const quint32 sym = keysym(chord.key);
        if (!sym)
            continue;
        const quint16 mods = modsOf(chord.modifiers);
        auto known = m_codes.find(sym);
        if (known == m_codes.end()) {
            std::vector<quint8> list;
            std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(m_symbols, sym));
            // The list ends with XCB_NO_SYMBOL. A symbol on no key gives an empty list, which is
            // cached too and saves the next search.
            for (const xcb_keycode_t* c = codes.get(); c && *c != XCB_NO_SYMBOL; ++c)
                list.push_back(*c);
            known = m_codes.emplace(sym, std::move(list)).first;
        }
        for (const quint8 c : known->second) {
            // Two chords can end on the same key code and modifiers; the first one asked for keeps
            // the binding.
            const bool seen = std::any_of(out.begin(), out.end(),
                                          [&](const Binding& b) { return b.keycode == c && b.mods == mods; });
            if (!seen)
                out.push_back(Binding{c, mods, chord});
        }
    }
    return out;
}

// Takes all bindings or none. It does not touch m_sets: the caller stores the bindings on success.
// The pending entries point into bindings, which must stay unchanged until this returns.
KeyGrab LinuxKeys::take(const std::vector<Binding>& bindings, const QList<KeyChord>& chords)
{
    struct Pending {
        const Binding* binding;
        quint16 variant;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    // Sends every request before checking any, so the answers come back together instead of
    // costing one round trip each. Two bindings with Num Lock mapped make 2 * 4 = 8 requests.
    for (const Binding& b : bindings) {
        for (quint16 variant : lockVariants()) {
            pending.push_back({&b, variant,
                               xcb_grab_key_checked(m_conn, 0, m_root, quint16(b.mods | variant), b.keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    KeyGrab result;
    result.state = KeyGrab::State::Grabbed;
    std::vector<const Pending*> taken;
    QList<KeyChord> held;
    for (const Pending& p : pending) {
        Reply<xcb_generic_error_t> error(xcb_request_check(m_conn, p.cookie));
        if (!error) {
            taken.push_back(&p);
            continue;
        }
        if (error->error_code == kBadAccess) {
            // One chord may be refused in up to four lock variants and on several key codes; it is
            // listed once.
            if (!held.contains(p.binding->chord))
                held.append(p.binding->chord);
        } else if (result.problem.isEmpty()) {
            result.problem = QStringLiteral("the X server refused a key grab (error %1)").arg(error->error_code);
        }
    }
    if (held.isEmpty() && result.problem.isEmpty())
        return result;

    // Half the keys would be worse than none: give back what was taken.
    for (const Pending* p : taken)
        xcb_ungrab_key(m_conn, p->binding->keycode, m_root, quint16(p->binding->mods | p->variant));
    // Waits until the server has handled the releases, so the keys are free for others when the
    // caller gets the refusal.
    roundTrip();
    // Keys held elsewhere decide the state even when another error came up as well; that error's
    // text stays in problem.
    if (!held.isEmpty()) {
        result.state = KeyGrab::State::HeldElsewhere;
        for (const KeyChord& c : chords) { // in the order they were asked for
            if (held.contains(c))
                result.heldElsewhere.append(c);
        }
    } else {
        result.state = KeyGrab::State::Unavailable;
    }
    return result;
}

// Replaces whatever the set held before. The old grabs go first, so a failed call leaves the set
// with no keys rather than its former ones.
KeyGrab LinuxKeys::grab(const QString& set, const QList<KeyChord>& chords)
{
    release(set);
    KeyGrab result;
    // Tested before connecting, since XWayland would accept the grabs and yet not see keys typed
    // into Wayland windows.
    if (waylandSession()) {
        result.state = KeyGrab::State::Unsupported;
        result.problem = QStringLiteral("a Wayland session has no global key grabs");
        return result;
    }
    if (!connectServer(&result.problem)) {
        result.state = KeyGrab::State::Unavailable;
        return result;
    }
    std::vector<Binding> bindings = bindingsOf(chords);
    result = take(bindings, chords);
    // Only a complete grab is recorded, so isGrabbed is true just for sets that hold all their
    // bindings.
    if (result.state == KeyGrab::State::Grabbed)
        m_sets[set] = Set{chords, std::move(bindings)};
    else
        qCDebug(lcPlatformKeys) << "could not take" << set << result.problem << result.heldElsewhere.size() << "held elsewhere";
    // Replies were waited for above; events that came with them are queued inside xcb.
    QMetaObject::invokeMethod(this, &LinuxKeys::readEvents, Qt::QueuedConnection);
    return result;
}

// Builds the same variants take used, so m_numLockMask must not have changed in between. The
// requests are only buffered here; callers follow up with roundTrip.
void LinuxKeys::ungrab(const std::vector<Binding>& bindings)
{
    if (!m_conn)
        return;
    for (const Binding& b : bindings) {
        for (quint16 variant : lockVariants())
            xcb_ungrab_key(m_conn, b.keycode, m_root, quint16(b.mods | variant));
    }
}

void LinuxKeys::roundTrip()
{
    // The server has handled every request before it answers this one. Events that came in
    // meanwhile wait inside xcb, where the socket notifier does not see them.
    if (!m_conn)
        return;
    Reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    QMetaObject::invokeMethod(this, &LinuxKeys::readEvents, Qt::QueuedConnection);
}

// Does nothing for an unknown set. After the round trip another program can take the keys at once.
void LinuxKeys::release(const QString& set)
{
    auto it = m_sets.find(set);
    if (it == m_sets.end())
        return;
    ungrab(it->second.bindings);
    m_sets.erase(it);
    roundTrip();
}

bool LinuxKeys::isGrabbed(const QString& set) const { return m_sets.count(set) > 0; }

// Takes every key for deliverKeyboard until releaseKeyboard; a second call while it holds changes
// nothing. It fails when another client has the keyboard grabbed, and the sets stay as they are
// either way.
bool LinuxKeys::grabKeyboard()
{
    if (m_keyboard)
        return true;
    QString problem;
    if (waylandSession() || !connectServer(&problem))
        return false;
    // Our own passive grab may be active now (the trigger key is down); an active grab of
    // the same client takes over from it.
    const auto cookie = xcb_grab_keyboard(m_conn, 0, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    Reply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(m_conn, cookie, nullptr));
    m_keyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    if (!m_keyboard)
        qCDebug(lcPlatformKeys) << "the keyboard could not be taken, status" << (reply ? int(reply->status) : -1);
    QMetaObject::invokeMethod(this, &LinuxKeys::readEvents, Qt::QueuedConnection);
    return m_keyboard;
}

void LinuxKeys::releaseKeyboard()
{
    if (!m_keyboard)
        return;
    // Cleared before the connection is looked at, so the flag also falls when the connection is
    // already gone.
    m_keyboard = false;
    if (!m_conn)
        return;
    xcb_ungrab_keyboard(m_conn, XCB_CURRENT_TIME);
    roundTrip();
}

// Asks the server for the present state instead of tracking it from events, so it is also right
// for keys pressed while nothing was grabbed. The call waits for a reply.
Qt::KeyboardModifiers LinuxKeys::heldModifiers() const
{
    if (!m_conn || xcb_connection_has_error(m_conn))
        return Qt::NoModifier;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(m_conn, xcb_query_pointer(m_conn, m_root), nullptr));
    return reply ? modifiersOf(reply->mask) : Qt::NoModifier;
}

void LinuxKeys::keyboardKey(quint8 keycode, quint16 state, bool down)
{
    // The event carries the state before its own change; a modifier key changes it.
    const auto modifier = m_modifierKeys.find(keycode);
    // Pressing Control alone arrives with state 0 and is reported as 0 | 4, Control held; its
    // release arrives with 4 and is reported as 0.
    if (modifier != m_modifierKeys.end())
        state = down ? quint16(state | modifier->second) : quint16(state & ~modifier->second);
    // Column 0 is the unshifted symbol, so Shift+A is reported as Key_A with the Shift modifier. A
    // symbol keyOf does not know still goes out, as Key_unknown.
    const KeyChord chord{keyOf(xcb_key_symbols_get_keysym(m_symbols, keycode, 0)), modifiersOf(state)};
    deliverKeyboard(chord, down);
}

// Gives back every set and returns the names of those that were held. A grab of the whole keyboard
// is not touched.
QStringList LinuxKeys::releaseAll()
{
    QStringList names;
    for (const auto& [name, set] : m_sets) {
        ungrab(set.bindings);
        names.append(name);
    }
    m_sets.clear();
    roundTrip();
    return names;
}

bool LinuxKeys::isRepeat(const xcb_key_press_event_t* key, bool down)
{
    // Without detectable repeats (a server or a device that does not honour it) a repeat
    // comes as a release and a press of the same key at one instant; no hand lets go and
    // presses again within a millisecond.
    const quint8 code = key->detail;
    if (down) {
        const auto released = m_releasedAt.find(code);
        // Server times are unsigned 32-bit milliseconds, so the difference also holds across the
        // wrap: a release at 4294967295 and a press at 0 are 1 apart.
        const bool pairedWithRelease = released != m_releasedAt.end() && key->time - released->second <= 1;
        if (released != m_releasedAt.end())
            m_releasedAt.erase(released);
        if (pairedWithRelease)
            m_repeating.insert(code);
        // Listeners heard this key let go already (the pair came in two reads): they hear
        // nothing more of it until it really comes up.
        return m_repeating.count(code) > 0;
    }
    // Usually the pair's press is read with its release.
    m_next.reset(xcb_poll_for_queued_event(m_conn));
    // The read-ahead looks only at events already inside xcb and never waits. Whatever it finds
    // stays in m_next, which readEvents takes before polling again, so no event is lost or
    // reordered. m_next is empty when this starts, as readEvents has just emptied it.
    const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(m_next.get());
    // A release at 5000 followed by a press of the same key at 5000 is a repeat: the release is
    // dropped here, and the press is judged on its own when its turn comes, as if the server had
    // sent presses alone.
    if (next && (next->response_type & 0x7f) == XCB_KEY_PRESS && next->detail == code && next->time - key->time <= 1)
        return true;
    if (m_repeating.erase(code))
        return true; // its release went out at the first repeat
    // Remembered in case the matching press arrives with a later read; the press branch compares
    // against it and removes it.
    m_releasedAt[code] = key->time;
    return false;
}

void LinuxKeys::readEvents()
{
    // m_conn is tested on every turn because listeners run inside the loop and may call back into
    // this object.
    while (m_conn) {
        Reply<xcb_generic_event_t> event(m_next ? m_next.release() : xcb_poll_for_event(m_conn));
        if (!event)
            break;
        // The top bit only marks events sent by another client. Errors carry type 0 and match no
        // branch, so they are read and freed; the test that m_xkbEvent is not 0 keeps them from
        // passing as XKB events.
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            const bool down = type == XCB_KEY_PRESS;
            if (isRepeat(key, down))
                continue;
            if (m_keyboard) {
                // Every key is the panel's now, also the release of the key that opened it.
                m_down.erase(key->detail);
                keyboardKey(key->detail, key->state, down);
                continue;
            }
            // Modifiers let go before the key would make its release another chord.
            if (!down) {
                const auto pressed = m_down.find(key->detail);
                if (pressed != m_down.end()) {
                    // Copied before the erase, which would destroy them. The set may have been
                    // released while the key was down; its release is then swallowed.
                    const auto [set, chord] = pressed->second;
                    m_down.erase(pressed);
                    if (m_sets.count(set))
                        deliver(set, chord, false);
                    continue;
                }
            }
            // Drops the lock and mouse button bits, so Ctrl pressed with Num Lock on Mod2, state 4
            // | 16 = 20, matches a binding whose mods are 4.
            const quint16 relevant = quint16(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | m_altMask | m_metaMask);
            const quint16 mods = quint16(key->state & relevant & ~m_numLockMask);
            // The name and chord are copied out of m_sets, as the listener called by deliver may
            // change it. If two sets hold the same binding, the first by name gets the key.
            QString target;
            KeyChord chord;
            for (const auto& [name, set] : m_sets) {
                for (const Binding& b : set.bindings) {
                    if (b.keycode == key->detail && b.mods == mods) {
                        target = name;
                        chord = b.chord;
                        break;
                    }
                }
                if (!target.isEmpty())
                    break;
            }
            if (target.isEmpty())
                continue;
            if (down)
                m_down[key->detail] = {target, chord};
            deliver(target, chord, down);
        } else if (m_xkbEvent && type == m_xkbEvent) {
            // The second byte names the kind of XKB event.
            const quint8 kind = reinterpret_cast<const quint8*>(event.get())[1];
            if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
                // The table is built anew because xcb's refresh call works from a core mapping
                // event, which this is not. m_codes is emptied before keyboardChanged, which would
                // otherwise bind to the old key codes.
                xcb_key_symbols_free(m_symbols);
                m_symbols = xcb_key_symbols_alloc(m_conn);
                m_codes.clear();
                keyboardChanged();
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window != m_root || (change->atom != m_clientListAtom && change->atom != m_wmCheckAtom))
                continue;
            // The property may now name another window manager's window, which has to be watched
            // in its turn.
            if (change->atom == m_wmCheckAtom)
                watchWindowManager();
            emit keysMayBeFree();
        } else if (type == XCB_DESTROY_NOTIFY) {
            const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
            if (m_wmWindow == XCB_NONE || gone->window != m_wmWindow)
                continue;
            m_wmWindow = XCB_NONE;
            emit keysMayBeFree();
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
            xcb_refresh_keyboard_mapping(m_symbols, mapping);
            m_codes.clear();
            if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER)
                keyboardChanged();
        }
    }
    // The poll returns null both when no event is left and when the connection broke; only this
    // test tells them apart.
    if (m_conn && xcb_connection_has_error(m_conn))
        connectionLost();
}

void LinuxKeys::keyboardChanged()
{
    // The same keys may sit on other key codes now: take them there, or give the set up.
    const auto sets = m_sets;
    for (const auto& [name, set] : sets)
        ungrab(set.bindings);
    roundTrip();
    // Comes after all the ungrabs. If Num Lock moved from bit 16 to bit 32, ungrabbing with the
    // new mask would leave the variants with 16 grabbed.
    readModifierMap();
    QStringList lost;
    for (const auto& [name, set] : sets) {
        std::vector<Binding> bindings = bindingsOf(set.chords);
        if (take(bindings, set.chords).state == KeyGrab::State::Grabbed) {
            m_sets[name].bindings = std::move(bindings);
        } else {
            m_sets.erase(name);
            lost.append(name);
        }
    }
    // Signals go out only after m_sets is settled, so a listener that calls grab or release finds
    // a consistent state.
    for (const QString& name : lost)
        emit grabLost(name, QStringLiteral("the keyboard changed and another program holds some of the keys"));
    emit keysMayBeFree();
}

// Nothing has to be ungrabbed, since the server freed the grabs with the connection. The state is
// emptied before any signal, so a listener may call grab at once: it opens a new connection, and
// its set is not wiped afterwards.
void LinuxKeys::connectionLost()
{
    QStringList lost;
    if (std::exchange(m_keyboard, false))
        lost.append(keyboardSet());
    for (const auto& [name, set] : m_sets)
        lost.append(name);
    m_sets.clear();
    disconnectServer();
    for (const QString& name : lost)
        emit grabLost(name, QStringLiteral("the connection to the X server was lost"));
}

} // namespace kov
