/*
 * Tests how a preset store keeps its presets, its schedule rule and its sync switch in the
 * defaults. A PresetsRig holds the defaults, the clock and the monitors; stored values are seeded
 * before start(), because the store reads them there, then a test changes the store and compares
 * its lists with the stored documents. Two table-driven suites feed stored text to the reader and
 * check that a document is taken whole or not at all, and that an unreadable one is copied to a
 * backup key by the next change. The rest covers names, updates, unknown ids and deletion.
 */
#include "PresetsRig.h"

#include "app/core/Localization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kov;
using namespace kov::test;

namespace {

const ControlValues fullValues{{Control::Brightness, {40, 100}}, {Control::Contrast, {60, 100}}, {Control::Volume, {15, 100}}};

// Parses the raw blob without the store's own reader, so checks see the exact keys. A missing key
// or text that is no JSON array gives an empty array.
QJsonArray storedList(const Defaults& defaults)
{
    return QJsonDocument::fromJson(defaults.data(Presets::presetsKey).value_or(QByteArray())).array();
}

} // namespace

TEST(PresetsStore, RoundTripThroughTheDefaults)
{
    PresetsRig rig;
    rig.connect("A", fullValues, QStringLiteral("0x0F"));
    rig.connect("B", {{Control::Volume, {7, 100}}});
    Presets& presets = rig.start();
    presets.saveCurrent("Work");
    presets.saveCurrent(""); // named by its place
    presets.rename(presets.presets().first(), " Work  ");
    // No monitor C is connected: the update adds an entry for it, and the reload below must bring
    // that entry back with the input alone.
    presets.updateEntry(presets.presets().last().id, "C", [](Preset::Entry& e) { e.input = "HDMI_1"; });
    presets.setSyncBrightness(true);
    ScheduleRule rule;
    rule.enabled = true;
    rule.dayPreset = presets.presets().first().id;
    rule.dayStart = -5; // any stored number goes through unchanged
    rule.nightStart = 99999;
    presets.setSchedule(rule);

    const QList<Preset> saved = presets.presets();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].name, " Work  ");
    EXPECT_EQ(saved[1].name, L10n::format(L10n::text("Preset %@"), {2}));
    EXPECT_EQ(saved[0].monitors.value("A"), entry(40, 60, 15, QStringLiteral("0x0F")));
    EXPECT_EQ(saved[0].monitors.value("B"), entry(std::nullopt, std::nullopt, 7));

    // The first store is destroyed before the second reads the same defaults, so whatever the
    // second one knows must have been written out. The reference presets dangles from here on;
    // saved is a copy taken earlier.
    rig.presets.reset();
    Presets again(rig.defaults, rig.clock, rig.zone, *rig.manager);
    EXPECT_EQ(again.presets(), saved);
    EXPECT_TRUE(again.syncBrightness());
    EXPECT_EQ(again.schedule(), rule);

    // Ids go out in upper case; absent values are left out, so B's entry is volume alone.
    const QJsonObject first = storedList(rig.defaults).at(0).toObject();
    EXPECT_EQ(first.value("id").toString(), saved[0].id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(first.value("monitors").toObject().value("B").toObject(), (QJsonObject{{"volume", 7}}));
}

// ---- how a stored list is read ------------------------------------------------------------

struct DecodeCase {
    const char* name;
    // The stored value: the text of a data blob, or (asText false) a JSON value of its own.
    const char* stored;
    // How many presets are read; -1: the whole document cannot be read.
    int presets;
    bool asText = true;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class PresetsDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Adjacent string literals are joined at compile time, so these drop a ready key and value into
// the JSON texts below. One UUID is in upper case and the other in lower case, as both spellings
// must be read.
#define ID "\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""
#define ID2 "\"id\":\"0e9ad5a4-1f6b-4c3e-9d1a-2b5c7e8f9a01\""

TEST_P(PresetsDecoding, ReadWholeOrNotAtAll)
{
    const DecodeCase& c = GetParam();
    PresetsRig rig;
    QJsonValue stored = QString::fromUtf8(c.stored);
    if (!c.asText)
        stored = QJsonDocument::fromJson(c.stored).array();
    rig.defaults.setValue(Presets::presetsKey, stored);

    Presets& presets = rig.start();
    // An unreadable document leaves the list empty, so -1 counts as 0 presets here and as 0 + 1 =
    // 1 after the save below.
    const int read = c.presets < 0 ? 0 : c.presets;
    EXPECT_EQ(presets.presets().size(), read);
    // Reading writes nothing back.
    EXPECT_EQ(rig.defaults.value(Presets::presetsKey), stored);
    EXPECT_FALSE(rig.defaults.contains(Presets::presetsBackupKey));

    // The first change keeps an unreadable document aside before it replaces it.
    presets.saveCurrent("new");
    EXPECT_EQ(storedList(rig.defaults).size(), read + 1);
    if (c.presets < 0)
        EXPECT_EQ(rig.defaults.value(Presets::presetsBackupKey), stored);
    else
        EXPECT_FALSE(rig.defaults.contains(Presets::presetsBackupKey));
}

// One bad element spoils the whole list: oneElementWithoutName starts with a valid preset and
// still reads as -1. Entry values may be null or missing, but id, name and monitors are required.
// Numbers must be whole and fit 64 bits, so 4.0 passes, while 2.5 and 1e19 (above about 9.2e18)
// fail. An id in braces is refused, although QUuid itself would parse it.
INSTANTIATE_TEST_SUITE_P(
    Rules, PresetsDecoding,
    ::testing::Values(
        DecodeCase{"emptyList", "[]", 0},
        DecodeCase{"fullEntry", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"brightness\":1,\"contrast\":2,\"volume\":3,\"input\":\"0x11\"}}}]", 1},
        DecodeCase{"lowerCaseId", "[{" ID2 ",\"name\":\"A\",\"monitors\":{}}]", 1},
        DecodeCase{"emptyName", "[{" ID ",\"name\":\"\",\"monitors\":{}}]", 1},
        DecodeCase{"nullAndMissingEntryValues", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"brightness\":null,\"input\":null}}}]", 1},
        DecodeCase{"unknownKeysIgnored", "[{" ID ",\"name\":\"A\",\"x\":[1],\"monitors\":{\"K\":{\"gamma\":\"?\",\"volume\":4.0}}}]", 1},
        DecodeCase{"twoPresets", "[{" ID ",\"name\":\"A\",\"monitors\":{}},{" ID2 ",\"name\":\"B\",\"monitors\":{}}]", 2},
        DecodeCase{"notJson", "[{", -1},
        DecodeCase{"notAnArray", "{\"presets\":[]}", -1},
        DecodeCase{"elementNotAnObject", "[{" ID ",\"name\":\"A\",\"monitors\":{}},7]", -1},
        DecodeCase{"oneElementWithoutName", "[{" ID ",\"name\":\"A\",\"monitors\":{}},{" ID2 ",\"monitors\":{}}]", -1},
        DecodeCase{"nullName", "[{" ID ",\"name\":null,\"monitors\":{}}]", -1},
        DecodeCase{"nameNotText", "[{" ID ",\"name\":5,\"monitors\":{}}]", -1},
        DecodeCase{"missingId", "[{\"name\":\"A\",\"monitors\":{}}]", -1},
        DecodeCase{"idNotText", "[{\"id\":12,\"name\":\"A\",\"monitors\":{}}]", -1},
        DecodeCase{"idNotAUuid", "[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FZ\",\"name\":\"A\",\"monitors\":{}}]", -1},
        DecodeCase{"idInBraces", "[{\"id\":\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\",\"name\":\"A\",\"monitors\":{}}]", -1},
        DecodeCase{"missingMonitors", "[{" ID ",\"name\":\"A\"}]", -1},
        DecodeCase{"monitorsNotAnObject", "[{" ID ",\"name\":\"A\",\"monitors\":[]}]", -1},
        DecodeCase{"entryNotAnObject", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":null}}]", -1},
        DecodeCase{"brightnessNotANumber", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"brightness\":\"50\"}}}]", -1},
        DecodeCase{"volumeAFraction", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"volume\":2.5}}}]", -1},
        DecodeCase{"contrastBeyond64Bits", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"contrast\":1e19}}}]", -1},
        DecodeCase{"inputNotText", "[{" ID ",\"name\":\"A\",\"monitors\":{\"K\":{\"input\":17}}}]", -1},
        DecodeCase{"storedAsJsonNotData", "[]", -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

#undef ID
#undef ID2

// A backup key that is already taken is left alone and the next free suffix is used: with "older"
// in place, the broken list goes to the key ending in .2. The schedule has a backup key of its
// own, so its first unreadable document needs no suffix.
TEST(PresetsStore, AKeptDocumentIsNeverOverwritten)
{
    PresetsRig rig;
    rig.defaults.setData(Presets::presetsBackupKey, "older");
    rig.defaults.setData(Presets::presetsKey, "broken");
    rig.defaults.setData(Presets::scheduleKey, "broken too");
    rig.start().saveCurrent("");
    rig.presets->setSchedule(ScheduleRule{});
    // By now the stored documents are readable again, so one more write must not create a backup
    // ending in .3.
    rig.presets->persist();
    EXPECT_EQ(rig.defaults.data(Presets::presetsBackupKey), "older");
    EXPECT_EQ(rig.defaults.data(QString(Presets::presetsBackupKey) + ".2"), "broken");
    EXPECT_FALSE(rig.defaults.contains(QString(Presets::presetsBackupKey) + ".3"));
    EXPECT_EQ(rig.defaults.data(Presets::scheduleBackupKey), "broken too");
}

TEST(PresetsStore, NothingStoredStartsEmptyAndDefaultsTheRest)
{
    PresetsRig rig;
    Presets& presets = rig.start();
    EXPECT_TRUE(presets.presets().isEmpty());
    EXPECT_FALSE(presets.syncBrightness());
    EXPECT_EQ(presets.schedule(), ScheduleRule{});
    EXPECT_TRUE(rig.defaults.keys().filter("presets").isEmpty());
    EXPECT_TRUE(rig.defaults.keys().filter("schedule").isEmpty());
}

struct ScheduleDecodeCase {
    const char* name;
    const char* stored;
    bool reads;
    friend void PrintTo(const ScheduleDecodeCase& c, std::ostream* os) { *os << c.name; }
};

class ScheduleDecoding : public ::testing::TestWithParam<ScheduleDecodeCase> {};

TEST_P(ScheduleDecoding, ReadWholeOrTheDefaultRule)
{
    const auto& c = GetParam();
    PresetsRig rig;
    rig.defaults.setData(Presets::scheduleKey, c.stored);
    Presets& presets = rig.start();
    if (c.reads) {
        // Only the difference from the default rule shows that the text was read, so each case
        // marked true has to hold a rule unlike ScheduleRule{}.
        EXPECT_NE(presets.schedule(), ScheduleRule{});
    } else {
        EXPECT_EQ(presets.schedule(), ScheduleRule{});
    }
    EXPECT_EQ(rig.defaults.data(Presets::scheduleKey), QByteArray(c.stored));

    // Setting the rule the store already has still counts as a change: it is what moves an
    // unreadable document to the backup key. A readable one leaves no backup.
    presets.setSchedule(presets.schedule());
    EXPECT_EQ(rig.defaults.data(Presets::scheduleBackupKey), c.reads ? std::nullopt : std::optional(QByteArray(c.stored)));
}

// enabled and both start times are required, while a preset may be null or absent and unknown keys
// are ignored. Start times need only be whole numbers, so -3 and 5000 are read as they stand. A
// preset that is present but is no UUID text makes the whole rule unreadable.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScheduleDecoding,
    ::testing::Values(
        ScheduleDecodeCase{"full", R"({"enabled":true,"dayPreset":"6F9619FF-8B86-D011-B42D-00C04FC964FF","nightPreset":"0e9ad5a4-1f6b-4c3e-9d1a-2b5c7e8f9a01","dayStart":1,"nightStart":2})", true},
        ScheduleDecodeCase{"presetsNullOrMissing", R"({"enabled":false,"dayPreset":null,"dayStart":-3,"nightStart":5000,"more":1})", true},
        ScheduleDecodeCase{"missingEnabled", R"({"dayStart":1,"nightStart":2})", false},
        ScheduleDecodeCase{"enabledNotBoolean", R"({"enabled":1,"dayStart":1,"nightStart":2})", false},
        ScheduleDecodeCase{"missingDayStart", R"({"enabled":true,"nightStart":2})", false},
        ScheduleDecodeCase{"nullNightStart", R"({"enabled":true,"dayStart":1,"nightStart":null})", false},
        ScheduleDecodeCase{"startNotWhole", R"({"enabled":true,"dayStart":1.5,"nightStart":2})", false},
        ScheduleDecodeCase{"presetNotAUuid", R"({"enabled":true,"nightPreset":"night","dayStart":1,"nightStart":2})", false},
        ScheduleDecodeCase{"presetNotText", R"({"enabled":true,"dayPreset":7,"dayStart":1,"nightStart":2})", false},
        ScheduleDecodeCase{"notAnObject", R"([true,480,1200])", false},
        ScheduleDecodeCase{"notJson", "enabled", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the operations ------------------------------------------------------------------

TEST(PresetsStore, DefaultNamesCountTheListAndGivenNamesStayExact)
{
    PresetsRig rig;
    Presets& presets = rig.start();
    // The number in a default name is the list size plus one at the time of saving: the third save
    // sees two presets and becomes 3. After the removal two are left, so the last save becomes 3
    // again. The name of two spaces is not empty and is kept exactly.
    presets.saveCurrent("");
    presets.saveCurrent("  ");
    presets.saveCurrent("");
    presets.remove(presets.presets().first());
    presets.saveCurrent("");
    QStringList names;
    for (const auto& p : presets.presets())
        names << p.name;
    const auto numbered = [](int n) { return L10n::format(L10n::text("Preset %@"), {n}); };
    // After a delete the next default name can repeat one that is there.
    EXPECT_EQ(names, (QStringList{"  ", numbered(3), numbered(3)}));
    // With no monitor connected a preset is still added, with no entries.
    EXPECT_EQ(storedList(rig.defaults).at(0).toObject().value("monitors"), QJsonObject{});
}

TEST(PresetsStore, UpdateReplacesConnectedEntriesAndKeepsOthers)
{
    PresetsRig rig;
    auto a = rig.connect("A", fullValues);
    Presets& presets = rig.start();
    presets.saveCurrent("P");
    // This monitor is not connected, so updateWithCurrent has no reading for it and must keep the
    // entry as it is.
    presets.updateEntry(presets.presets().first().id, "gone", [](Preset::Entry& e) { e.volume = 3; });

    // The monitor stops reporting contrast, and its input becomes known.
    a.backend().values.remove(Control::Contrast);
    a.backend().current = "0x0F";
    spawn(a.controller->refresh());
    presets.updateWithCurrent(presets.presets().first());
    // The entry of a connected monitor is replaced, not merged: the old contrast of 60 disappears
    // because the monitor no longer reports one.
    EXPECT_EQ(presets.presets().first().monitors.value("A"), entry(40, std::nullopt, 15, QStringLiteral("0x0F")));
    EXPECT_EQ(presets.presets().first().monitors.value("gone"), entry(std::nullopt, std::nullopt, 3));
    EXPECT_EQ(Preset::decodeList(*rig.defaults.data(Presets::presetsKey)), presets.presets());

    // An id that is not in the list changes nothing and writes nothing.
    const auto before = rig.defaults.value(Presets::presetsKey);
    int notices = 0;
    QObject::connect(&presets, &Presets::presetsChanged, [&] { ++notices; });
    const Preset stranger = makePreset("x", {});
    presets.updateWithCurrent(stranger);
    presets.rename(stranger, "y");
    presets.updateEntry(stranger.id, "A", [](Preset::Entry& e) { e.volume = 1; });
    EXPECT_EQ(rig.defaults.value(Presets::presetsKey), before);
    EXPECT_EQ(notices, 0);
}

TEST(PresetsStore, DeletingAScheduledPresetClearsItAndLooksAgain)
{
    // 21:00: night.
    PresetsRig rig(QDateTime(QDate(2026, 1, 5), QTime(21, 0), QTimeZone("Europe/Berlin")));
    auto a = rig.connect("A", fullValues);
    const Preset day = makePreset("day", {{"A", entry(90)}});
    const Preset night = makePreset("night", {{"A", entry(10)}});
    // Both documents must be in the defaults before start(), since the store reads them then. The
    // periods begin at 480 (8:00) and 1200 (20:00), so 21:00, minute 1260, is night.
    rig.storePresets({day, night});
    rig.storeSchedule(ScheduleRule{true, day.id, night.id, 480, 1200});
    Presets& presets = rig.start();
    presets.tick();
    ASSERT_EQ(a.writes(), (std::vector<std::string>{"set brightness 10"}));

    // The deleted preset is the one not in force. Only its place in the rule is cleared; the
    // switch, the night preset and both times stay.
    presets.remove(day);
    EXPECT_EQ(presets.presets(), (QList<Preset>{night}));
    EXPECT_EQ(presets.schedule(), (ScheduleRule{true, std::nullopt, night.id, 480, 1200}));
    EXPECT_EQ(ScheduleRule::decode(*rig.defaults.data(Presets::scheduleKey)), presets.schedule());
    // The schedule forgot its period and looked again: the night preset is applied once more.
    EXPECT_EQ(a.writes(), (std::vector<std::string>{"set brightness 10", "set brightness 10"}));
    EXPECT_EQ(Preset::decodeList(*rig.defaults.data(Presets::presetsKey)), presets.presets());
}
