/*
 * Pins how the settings of all monitors are kept as one JSON document under a single Defaults key.
 * An update takes a monitor's current settings, or defaults if it has none, applies the caller's
 * change and hands the document on to Defaults, which holds it in memory or writes it to a file
 * later, at the latest on flush. Reading is all or nothing: one bad record makes the whole
 * document unreadable, and it is then backed up before a save replaces it. Tests often open a
 * second store on the same data to see what was really saved.
 */
#include "app/monitors/model/SettingsStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace kov;

namespace {

// Reads the stored JSON directly, so a mistake made alike in the store's reading and writing
// cannot hide. The document must already be stored, as the result of data() is dereferenced; a key
// without a record gives an empty object.
QJsonObject storedRecord(const Defaults& d, const QString& key)
{
    return QJsonDocument::fromJson(*d.data("monitors.v1")).object().value(key).toObject();
}

// Goes around the store, to put in place documents it would not write itself.
void storeDocument(Defaults& d, const char* json) { d.setData("monitors.v1", QByteArray(json)); }

} // namespace

TEST(SettingsStore, FreshRecordTakesCallersLgDefault)
{
    MemoryDefaults d;
    SettingsStore store(d);
    const auto lg = store.settings("1E6D-5B09-0", true);
    EXPECT_TRUE(lg.lgInputMode);
    MonitorSettings expected;
    expected.lgInputMode = true;
    EXPECT_EQ(lg, expected);
    // Same key, other default: the call above left no record behind, so the caller's value still
    // decides.
    EXPECT_FALSE(store.settings("1E6D-5B09-0", false).lgInputMode);
    EXPECT_FALSE(d.contains("monitors.v1")); // reading stores nothing
}

TEST(SettingsStore, UpdateStoresDefaultsPlusChangeAndOmitsUnsetOptionals)
{
    MemoryDefaults d;
    SettingsStore store(d);
    // Only brightness is changed, yet the whole record is written. lgInputMode becomes true
    // because the caller's default for a new record is saved along with the change.
    store.update("10AC-A0CB-1", true, [](MonitorSettings& s) { s.brightness = 40; });
    const QJsonObject o = storedRecord(d, "10AC-A0CB-1");
    EXPECT_EQ(o.value("brightness").toInt(), 40);
    EXPECT_EQ(o.value("autoSwitchInput"), QJsonValue(true));
    EXPECT_EQ(o.value("restoreOnConnect"), QJsonValue(true));
    EXPECT_EQ(o.value("lgInputMode"), QJsonValue(true));
    EXPECT_EQ(o.value("control"), QJsonValue("auto"));
    // The signature is a list and not an optional, so having none is written as an empty array,
    // while unset optionals are left out instead of being written as null.
    EXPECT_TRUE(o.value("usbSignature").isArray());
    EXPECT_TRUE(o.value("usbSignature").toArray().isEmpty());
    EXPECT_EQ(o.value("switchViaUSBDetection"), QJsonValue(true));
    for (const char* absent : {"customName", "contrast", "volume", "preferredInputId", "networkKind", "networkHost"})
        EXPECT_FALSE(o.contains(absent)) << absent;

    // A new store reads back what was saved.
    SettingsStore again(d);
    // Passes false on purpose: the saved true has to win over the caller's default.
    EXPECT_EQ(again.settings("10AC-A0CB-1", false), store.settings("10AC-A0CB-1", false));
}

TEST(SettingsStore, RoundTripsEveryField)
{
    MemoryDefaults d;
    SettingsStore store(d);
    // Most values differ from the defaults, so a field that is not saved shows up in the
    // comparison. The empty name and the brightness of 0 are there because a truth test would
    // mistake them for unset.
    store.update("K", false, [](MonitorSettings& s) {
        s.customName = QString();
        s.brightness = 0;
        s.contrast = 75;
        s.volume = 100;
        s.autoSwitchInput = false;
        s.preferredInputId = "0F";
        s.restoreOnConnect = false;
        s.lgInputMode = true;
        s.control = ControlKind::Samsung;
        s.networkKind = ControlKind::Webos;
        s.networkHost = "192.168.1.20";
        s.usbSignature = {"05e3:0610", "2109:2817"};
        s.switchViaUSBDetection = false;
    });
    SettingsStore again(d);
    EXPECT_EQ(again.settings("K", false), store.settings("K", false));
    EXPECT_EQ(again.settings("K", false).customName, QString()); // empty name kept, not dropped
}

struct DecodeCase {
    const char* name;
    const char* document;
    bool readable;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsStoreDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SettingsStoreDecoding, WholeDocumentIsReadableOrNot)
{
    MemoryDefaults d;
    storeDocument(d, GetParam().document);
    SettingsStore store(d);
    // An unreadable document shows as no monitors at all, so the readable cases need at least one
    // record. In badRecordSpoilsGoodOne the record A is fine by itself, but B's text volume
    // empties the whole result.
    EXPECT_EQ(!store.monitors().isEmpty(), GetParam().readable);
}

// A number must have a whole value, however it is written: 50.0 and 5e1 pass, 50.5 does not. It
// must also fit in 64 signed bits: 9223372036854775807 is the largest allowed, one more is
// refused, yet the same digits with a minus sign are the smallest allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsStoreDecoding,
    ::testing::Values(
        DecodeCase{"valid", R"({"A":{"control":"ddc"}})", true},
        DecodeCase{"upperCaseControl", R"({"A":{"control":"DDC"}})", false},
        DecodeCase{"unknownNetworkKind", R"({"A":{"networkKind":"hdmi"}})", false},
        DecodeCase{"wrongBoolType", R"({"A":{"autoSwitchInput":"yes"}})", false},
        DecodeCase{"fractionalBrightness", R"({"A":{"brightness":50.5}})", false},
        DecodeCase{"wholeNumberAsDouble", R"({"A":{"brightness":50.0}})", true},
        DecodeCase{"signatureNotStrings", R"({"A":{"usbSignature":[1]}})", false},
        DecodeCase{"recordNotObject", R"({"A":3,"B":{"volume":10}})", false},
        DecodeCase{"badRecordSpoilsGoodOne", R"({"A":{},"B":{"volume":"x"}})", false},
        DecodeCase{"notJson", "{oops", false},
        DecodeCase{"unknownMembersIgnored", R"({"A":{"futureField":[1,2]}})", true},
        DecodeCase{"largestInteger", R"({"A":{"brightness":9223372036854775807}})", true},
        DecodeCase{"smallestInteger", R"({"A":{"volume":-9223372036854775808}})", true},
        DecodeCase{"integerBeyond64Bits", R"({"A":{"contrast":9223372036854775808}})", false},
        DecodeCase{"integerFarBeyond64Bits", R"({"A":{"contrast":123456789012345678901234567890}})", false},
        DecodeCase{"exponentInteger", R"({"A":{"brightness":5e1}})", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Integers are read as written, not through a double (which changes 2^53 + 1 and refuses
// 2^63 - 1), and written back the same.
TEST(SettingsStore, LargeIntegersAreReadExactly)
{
    MemoryDefaults d;
    // The brightness is 2^53 + 1, the first whole number a double cannot hold; it would come back
    // ending in 992 instead of 993.
    storeDocument(d, R"({"A":{"brightness":9007199254740993,"contrast":9223372036854775807,"volume":-9223372036854775808}})");
    SettingsStore store(d);
    const auto a = store.settings("A", false);
    EXPECT_EQ(a.brightness, Q_INT64_C(9007199254740993));
    EXPECT_EQ(a.contrast, std::numeric_limits<qint64>::max());
    EXPECT_EQ(a.volume, std::numeric_limits<qint64>::min());
    // Saving B writes the document anew, and A's numbers with it. The raw text is searched next,
    // because it shows the digits themselves rather than what a reader makes of them.
    store.update("B", false, [](MonitorSettings& s) { s.brightness = 1; });
    EXPECT_NE(d.data("monitors.v1")->indexOf("9007199254740993"), -1);
    SettingsStore again(d);
    EXPECT_EQ(again.settings("A", false), a);
}

TEST(SettingsStore, NullsAndMissingMembersTakeDefaults)
{
    MemoryDefaults d;
    storeDocument(d, R"({"A":{"networkHost":"tv.local"},
                         "B":{"autoSwitchInput":null,"brightness":null,"lgInputMode":null,"control":null}})");
    SettingsStore store(d);
    const auto a = store.settings("A", true);
    EXPECT_EQ(a.networkHost, QString("tv.local"));
    EXPECT_TRUE(a.autoSwitchInput);
    EXPECT_TRUE(a.restoreOnConnect);
    EXPECT_TRUE(a.switchViaUSBDetection);
    EXPECT_FALSE(a.lgInputMode); // stored record without the member: false, whatever the caller's default
    EXPECT_EQ(a.control, ControlKind::Auto);
    // A null counts as a missing member, not as a wrong type. A text in autoSwitchInput would have
    // made both records unreadable.
    const auto b = store.settings("B", true);
    EXPECT_TRUE(b.autoSwitchInput);
    EXPECT_FALSE(b.brightness);
    // Also proves that B was really read: a monitor without a record would have taken the caller's
    // true.
    EXPECT_FALSE(b.lgInputMode);
}

TEST(SettingsStore, UnreadableDocumentIsKeptBeforeTheFirstSaveReplacesIt)
{
    MemoryDefaults d;
    // The capitals in "DDC" are what make this unreadable; the brightness beside it is valid and
    // is lost to the store too, which is why the original text is worth keeping.
    const QByteArray original(R"({"A":{"control":"DDC","brightness":80}})");
    d.setData("monitors.v1", original);
    SettingsStore store(d);
    EXPECT_TRUE(store.monitors().isEmpty());
    EXPECT_FALSE(d.contains("monitors.v1.unreadable")); // nothing written until a save
    // The new document holds only B, so from here on A's settings exist in the backup alone.
    store.update("B", false, [](MonitorSettings& s) { s.volume = 10; });
    EXPECT_EQ(d.data("monitors.v1.unreadable"), original);
    EXPECT_EQ(storedRecord(d, "B").value("volume").toInt(), 10);
    // The next save leaves the kept copy alone.
    store.update("B", false, [](MonitorSettings& s) { s.volume = 11; });
    EXPECT_EQ(d.data("monitors.v1.unreadable"), original);
}

// Each unreadable document keeps a backup of its own: a second one (the next start, or one
// another writer left) never replaces the first. A value that is not text at all is kept
// as it was.
TEST(SettingsStore, EveryUnreadableDocumentKeepsItsOwnBackup)
{
    MemoryDefaults d;
    const QByteArray first(R"({"A":{"control":"DDC"}})");
    const QByteArray second("{not json");
    d.setData("monitors.v1", first);
    {
        // The inner blocks end each store before the next opens, as a restart of the program
        // would.
        SettingsStore store(d);
        store.update("B", false, [](MonitorSettings& s) { s.volume = 10; });
    }
    d.setData("monitors.v1", second);
    {
        SettingsStore store(d);
        store.update("B", false, [](MonitorSettings& s) { s.volume = 11; });
        // The same document again (the next start after a failed save) is not kept twice.
        d.setData("monitors.v1", second);
        store.update("B", false, [](MonitorSettings& s) { s.volume = 12; });
    }
    // Stores a JSON object where the store expects text. Its backup must remain an object, which
    // the last kept.contains below checks.
    d.setValue("monitors.v1", QJsonObject{{"A", 1}});
    {
        SettingsStore store(d);
        EXPECT_TRUE(store.monitors().isEmpty());
        store.update("B", false, [](MonitorSettings& s) { s.volume = 13; });
    }
    QList<QJsonValue> kept;
    // Backups are found by their common prefix, so the test does not depend on how the later keys
    // are numbered or named.
    for (const QString& key : d.keys()) {
        if (key.startsWith("monitors.v1.unreadable"))
            kept << d.value(key);
    }
    // Four unreadable values were put in place, but the second document came twice and shares one
    // backup, which leaves three.
    EXPECT_EQ(kept.size(), 3);
    EXPECT_TRUE(kept.contains(QJsonValue(QString::fromUtf8(first))));
    EXPECT_TRUE(kept.contains(QJsonValue(QString::fromUtf8(second))));
    EXPECT_TRUE(kept.contains(QJsonValue(QJsonObject{{"A", 1}})));
    EXPECT_EQ(storedRecord(d, "B").value("volume").toInt(), 13);
}

// The slider's path: 120 steps in two seconds reach the store at once, and the file at most
// five times, the last value on disk once written out.
TEST(SettingsStore, SliderDragWritesTheFileAFewTimes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults d(path, clock);
    SettingsStore store(d);
    qint64 elapsed = 0;
    for (int step = 0; step < 120; ++step) {
        // The read that follows must see the step at once, whether or not the file has been
        // written by then.
        store.update("K", false, [&](MonitorSettings& s) { s.brightness = step; });
        EXPECT_EQ(store.settings("K", false).brightness, step);
        // Worked out from the start, not by adding a rounded step: 2000 / 120 is 16.67 ms, so the
        // times run 16, 33, 50 and so on, and end at exactly 2000. Adding 16 each time would stop
        // at 1920.
        const qint64 next = (step + 1) * 2000 / 120;
        clock.advance(next - elapsed);
        elapsed = next;
    }
    EXPECT_TRUE(store.flush());
    // Counted after the flush, so the final write is among the five.
    EXPECT_LE(d.fileWrites(), 5);
    // A second FileDefaults on the same path sees what is on disk, not what the first one holds in
    // memory.
    FileDefaults reread(path, clock);
    EXPECT_EQ(SettingsStore(reread).settings("K", false).brightness, 119);
}

// "kovantri --assign" while the app runs: the app's next save keeps the assignment, also of
// a monitor whose record the app changes at the same time, and the app uses it from then on.
TEST(SettingsStore, AnotherWritersRecordsAreMergedByRecordAndMember)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    VirtualClock clock;
    FileDefaults appDefaults(path, clock);
    SettingsStore app(appDefaults);
    // Puts a brightness of 40 on disk, the common starting point from which both writers go on.
    app.update("K1", false, [](MonitorSettings& s) { s.brightness = 40; });
    ASSERT_TRUE(app.flush());

    app.update("K1", false, [](MonitorSettings& s) { s.brightness = 41; }); // not written yet
    {
        FileDefaults cliDefaults(path, clock);
        SettingsStore cli(cliDefaults);
        cli.update("K2", false, [](MonitorSettings& s) { s.networkHost = "10.0.0.2"; });
        // The other writer's K1 still has brightness 40, since the 41 has not reached the file.
        // Its record is therefore newer in networkHost but older in brightness.
        cli.update("K1", false, [](MonitorSettings& s) { s.networkHost = "10.0.0.1"; });
        ASSERT_TRUE(cli.flush());
    }
    // Here both sides have changed K1. Taking either record whole would lose something: the app's
    // has no networkHost, the file's has the old brightness. Each member is taken from the side
    // that changed it, giving 42 together with the host.
    app.update("K1", false, [](MonitorSettings& s) { s.brightness = 42; });
    ASSERT_TRUE(app.flush());

    FileDefaults reread(path, clock);
    SettingsStore stored(reread);
    EXPECT_EQ(stored.settings("K2", false).networkHost, QString("10.0.0.2"));
    EXPECT_EQ(stored.settings("K1", false).networkHost, QString("10.0.0.1"));
    EXPECT_EQ(stored.settings("K1", false).brightness, 42);
    // The app's own view must include the merged values as well, K2 among them, although the app
    // never updated that monitor.
    EXPECT_EQ(app.monitors(), stored.monitors());
}

TEST(ControlKind, TextValuesAreExactAndOrdered)
{
    QStringList texts;
    // Collected in the order of ControlKinds::all, so moving a kind fails here just as a changed
    // text does. The texts are what stored records contain, and other capitals are not accepted
    // when reading them back.
    for (auto k : ControlKinds::all)
        texts << ControlKinds::rawValue(k);
    EXPECT_EQ(texts, QStringList({"auto", "ddc", "webos", "samsung"}));
    EXPECT_EQ(ControlKinds::fromRawValue("webos"), ControlKind::Webos);
    EXPECT_FALSE(ControlKinds::fromRawValue("WebOS"));
    EXPECT_FALSE(ControlKinds::fromRawValue(""));
    EXPECT_EQ(ControlKinds::label(ControlKind::Ddc).isEmpty(), false);
}
