/*
 * Takes global keys on an X display and checks what is heard and who holds them. Typed keys travel
 * through the X server to LinuxKeys, whose keyEvent signals an Ear collects while the event loop
 * runs. RivalKeys acts as a second client: a chord it can grab is free, and one it is refused is
 * held. The keymap, the lock keys and the environment outlive a single test, so a test that
 * changes them puts them back before an assertion can end it.
 */
#include "fixtures/RivalKeys.h"
#include "platform/linux/LinuxKeys.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kov;
using namespace kov::test;

namespace {

constexpr Qt::KeyboardModifiers kFine = Qt::ShiftModifier | Qt::AltModifier;

// The tests pick chords by index and compare lists in this order, so a new chord belongs at the
// end.
const QList<KeyChord> kSet = {
    {Qt::Key_MonBrightnessUp, Qt::NoModifier},
    {Qt::Key_MonBrightnessUp, kFine},
    {Qt::Key_VolumeMute, Qt::NoModifier},
    {Qt::Key_VolumeDown, Qt::ShiftModifier},
};

struct Heard {
    QString set;
    KeyChord chord;
    bool down;
    bool operator==(const Heard&) const = default;
    // GoogleTest finds this by argument-dependent lookup when a comparison fails. std::hex stays
    // in force for the modifiers too.
    friend void PrintTo(const Heard& h, std::ostream* os)
    {
        *os << h.set.toStdString() << ":" << std::hex << int(h.chord.key) << "+" << int(h.chord.modifiers)
            << (h.down ? " down" : " up");
    }
};

// What a LinuxKeys hears, in order.
struct Ear {
    // The lambda captures this and has no context object, so an Ear must stay where it was built
    // while the keys can still emit.
    explicit Ear(Keys& keys)
    {
        QObject::connect(&keys, &Keys::keyEvent, [this](const QString& set, KeyChord chord, bool down) {
            heard.append({set, chord, down});
        });
    }
    // Waits for n more events.
    bool wait(int n)
    {
        // The target counts from the events already held: with 2 not yet taken, wait(2) returns
        // once there are 4. Call take() between steps to keep the numbers simple.
        const qsizetype target = heard.size() + n;
        return QTest::qWaitFor([&] { return heard.size() >= target; }, 5000);
    }
    QList<Heard> take() { return std::exchange(heard, {}); }
    QList<Heard> heard;
};

} // namespace

TEST(LinuxKeysX11, TakenKeysArriveWithTheirModifiersWhateverTheLocks)
{
    LinuxKeys keys;
    Ear ear(keys);
    const KeyGrab grab = keys.grab("media", kSet);
    ASSERT_EQ(grab.state, KeyGrab::State::Grabbed) << grab.problem.toStdString();
    EXPECT_TRUE(keys.isGrabbed("media"));

    typeKeys({"XF86MonBrightnessUp"});
    // One keystroke is two events, down and up.
    ASSERT_TRUE(ear.wait(2));
    EXPECT_EQ(ear.take(), (QList<Heard>{{"media", kSet[0], true}, {"media", kSet[0], false}}));

    typeKeys({"shift+alt+XF86MonBrightnessUp"});
    ASSERT_TRUE(ear.wait(2));
    EXPECT_EQ(ear.take(), (QList<Heard>{{"media", kSet[1], true}, {"media", kSet[1], false}}));

    // Caps Lock and Num Lock on: the same chords.
    typeKeys({"Caps_Lock", "Num_Lock"});
    // An X key grab matches the exact modifier state, lock bits included, so a grab of the bare
    // chord alone would miss these.
    typeKeys({"XF86AudioMute", "shift+XF86AudioLowerVolume"});
    // The locks go off before the wait, so a failed assertion does not leave them on for later
    // tests.
    typeKeys({"Caps_Lock", "Num_Lock"});
    ASSERT_TRUE(ear.wait(4));
    EXPECT_EQ(ear.take(), (QList<Heard>{{"media", kSet[2], true},
                                       {"media", kSet[2], false},
                                       {"media", kSet[3], true},
                                       {"media", kSet[3], false}}));

    // A chord not in the set (Alt alone, Control) is not taken and not heard: only the mute
    // typed after them arrives.
    typeKeys({"alt+XF86MonBrightnessUp", "ctrl+XF86AudioMute", "XF86AudioMute"});
    // A wrongly taken chord would come first in the list and fail the comparison.
    ASSERT_TRUE(ear.wait(2));
    EXPECT_EQ(ear.take(), (QList<Heard>{{"media", kSet[2], true}, {"media", kSet[2], false}}));
}

TEST(LinuxKeysX11, AKeyAnotherClientHoldsFailsTheWholeSet)
{
    RivalKeys rival;
    ASSERT_TRUE(rival.ok());
    // The rival takes the later chord first, so the order expected below can only come from the
    // request.
    ASSERT_TRUE(rival.grab(kSet[3]));
    ASSERT_TRUE(rival.grab(kSet[1]));

    LinuxKeys keys;
    const KeyGrab grab = keys.grab("media", kSet);
    EXPECT_EQ(grab.state, KeyGrab::State::HeldElsewhere);
    EXPECT_EQ(grab.heldElsewhere, (QList<KeyChord>{kSet[1], kSet[3]})) << "in the order they were asked for";
    EXPECT_FALSE(keys.isGrabbed("media"));

    // Nothing was kept: a third client can take every other chord.
    RivalKeys third;
    // grabAll returns the chords it was refused, so an empty list means success. The other two are
    // left out because the first rival still holds them.
    EXPECT_EQ(third.grabAll({kSet[0], kSet[2]}), QList<KeyChord>{});
}

TEST(LinuxKeysX11, ReleasedKeysAreFreeForOthersAtOnce)
{
    LinuxKeys keys;
    ASSERT_EQ(keys.grab("media", kSet).state, KeyGrab::State::Grabbed);
    {
        RivalKeys rival;
        EXPECT_EQ(rival.grabAll(kSet), kSet) << "every chord is ours while taken";
    }
    keys.release("media");
    EXPECT_FALSE(keys.isGrabbed("media"));
    RivalKeys rival;
    EXPECT_EQ(rival.grabAll(kSet), QList<KeyChord>{});
}

TEST(LinuxKeysX11, AFailingListenerGivesEveryKeyBack)
{
    LinuxKeys keys;
    ASSERT_EQ(keys.grab("media", kSet).state, KeyGrab::State::Grabbed);
    ASSERT_EQ(keys.grab("other", {{Qt::Key_F12, Qt::ControlModifier}}).state, KeyGrab::State::Grabbed);
    // The exception is thrown inside the delivery of a key of "media", yet "other" must be given
    // up as well.
    QObject::connect(&keys, &Keys::keyEvent, [](const QString&, KeyChord, bool) { throw std::runtime_error("boom"); });
    QSignalSpy lost(&keys, &Keys::grabLost);

    typeKeys({"XF86AudioMute"});
    // grabLost comes once for each set, hence two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() == 2; }, 5000));
    EXPECT_FALSE(keys.isGrabbed("media"));
    EXPECT_FALSE(keys.isGrabbed("other"));
    RivalKeys rival;
    EXPECT_EQ(rival.grabAll(kSet + QList<KeyChord>{{Qt::Key_F12, Qt::ControlModifier}}), QList<KeyChord>{});
}

TEST(LinuxKeysX11, KeysFollowThemWhenTheKeymapMovesThem)
{
    LinuxKeys keys;
    Ear ear(keys);
    ASSERT_EQ(keys.grab("media", {kSet[2]}).state, KeyGrab::State::Grabbed);
    // Mute moves from its own key code to a free one.
    auto remap = [](const QStringList& expressions) {
        QStringList args;
        for (const QString& e : expressions)
            args << "-e" << e;
        // execute() gives a negative value when xmodmap cannot start or crashes, so that counts as
        // failure too.
        return QProcess::execute("xmodmap", args) == 0;
    };
    ASSERT_TRUE(remap({"keycode 121 = NoSymbol", "keycode 200 = XF86AudioMute"}));
    // Once the mapping notice has reached us, the key is ours on its new code.
    EXPECT_TRUE(QTest::qWaitFor([] { return !RivalKeys().grab(kSet[2]); }, 5000));
    typeKeys({"XF86AudioMute"});
    // The result is kept, not asserted here, so that the keymap is restored before the test can
    // end.
    const bool heard = ear.wait(2);
    remap({"keycode 200 = NoSymbol", "keycode 121 = XF86AudioMute"});
    ASSERT_TRUE(heard);
    EXPECT_EQ(ear.take().first(), (Heard{"media", kSet[2], true}));
    EXPECT_TRUE(keys.isGrabbed("media"));
}

TEST(LinuxKeysX11, AWaylandSessionHasNoGlobalKeys)
{
    // The X display stays reachable; the variable alone must make the grab unsupported.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    LinuxKeys keys;
    const KeyGrab grab = keys.grab("media", kSet);
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(grab.state, KeyGrab::State::Unsupported);
    EXPECT_FALSE(keys.isGrabbed("media"));
    RivalKeys rival;
    EXPECT_EQ(rival.grabAll(kSet), QList<KeyChord>{}) << "the keys stay the desktop's";
}

TEST(LinuxKeysX11, NoDisplayIsReportedAsUnavailable)
{
    // No server is expected at this display number. The constructor must cope with that and leave
    // the report to grab().
    LinuxKeys keys(":65000");
    const KeyGrab grab = keys.grab("media", kSet);
    EXPECT_EQ(grab.state, KeyGrab::State::Unavailable);
    EXPECT_FALSE(grab.problem.isEmpty());
}
