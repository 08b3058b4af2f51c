#include "app/monitors/model/SettingsStore.h"
#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kov;

namespace {

QJsonObject storedRecord(const Defaults& d, const QString& key)
{
    return QJsonDocument::fromJson(*d.data("monitors.v1")).object().value(key).toObject();
}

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
    EXPECT_FALSE(store.settings("1E6D-5B09-0", false).lgInputMode);
    EXPECT_FALSE(d.contains("monitors.v1")); // reading stores nothing
}

TEST(SettingsStore, UpdateStoresDefaultsPlusChangeAndOmitsUnsetOptionals)
{
    MemoryDefaults d;
    SettingsStore store(d);
    store.update("10AC-A0CB-1", true, [](MonitorSettings& s) { s.brightness = 40; });
    const QJsonObject o = storedRecord(d, "10AC-A0CB-1");
    EXPECT_EQ(o.value("brightness").toInt(), 40);
    EXPECT_EQ(o.value("autoSwitchInput"), QJsonValue(true));
    EXPECT_EQ(o.value("restoreOnConnect"), QJsonValue(true));
    EXPECT_EQ(o.value("lgInputMode"), QJsonValue(true));
    EXPECT_EQ(o.value("control"), QJsonValue("auto"));
    EXPECT_TRUE(o.value("usbSignature").isArray());
    EXPECT_TRUE(o.value("usbSignature").toArray().isEmpty());
    EXPECT_EQ(o.value("switchViaUSBDetection"), QJsonValue(true));
    for (const char* absent : {"customName", "contrast", "volume", "preferredInputId", "networkKind", "networkHost"})
        EXPECT_FALSE(o.contains(absent)) << absent;

    // A new store reads back what was saved.
    SettingsStore again(d);
    EXPECT_EQ(again.settings("10AC-A0CB-1", false), store.settings("10AC-A0CB-1", false));
}

TEST(SettingsStore, RoundTripsEveryField)
{
    MemoryDefaults d;
    SettingsStore store(d);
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
    EXPECT_EQ(!store.monitors().isEmpty(), GetParam().readable);
}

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
        DecodeCase{"recordNotObject", R"({"A":3})", false},
        DecodeCase{"badRecordSpoilsGoodOne", R"({"A":{},"B":{"volume":"x"}})", false},
        DecodeCase{"notJson", "{oops", false},
        DecodeCase{"unknownMembersIgnored", R"({"A":{"futureField":[1,2]}})", true}),
    [](const auto& info) { return std::string(info.param.name); });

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
    const auto b = store.settings("B", true);
    EXPECT_TRUE(b.autoSwitchInput);
    EXPECT_FALSE(b.brightness);
    EXPECT_FALSE(b.lgInputMode);
}

TEST(SettingsStore, UnreadableDocumentIsKeptBeforeTheFirstSaveReplacesIt)
{
    MemoryDefaults d;
    const QByteArray original(R"({"A":{"control":"DDC","brightness":80}})");
    d.setData("monitors.v1", original);
    SettingsStore store(d);
    EXPECT_TRUE(store.monitors().isEmpty());
    EXPECT_FALSE(d.contains("monitors.v1.unreadable")); // nothing written until a save
    store.update("B", false, [](MonitorSettings& s) { s.volume = 10; });
    EXPECT_EQ(d.data("monitors.v1.unreadable"), original);
    EXPECT_EQ(storedRecord(d, "B").value("volume").toInt(), 10);
    // The next save leaves the kept copy alone.
    store.update("B", false, [](MonitorSettings& s) { s.volume = 11; });
    EXPECT_EQ(d.data("monitors.v1.unreadable"), original);
}

TEST(ControlKind, TextValuesAreExactAndOrdered)
{
    QStringList texts;
    for (auto k : ControlKinds::all)
        texts << ControlKinds::rawValue(k);
    EXPECT_EQ(texts, QStringList({"auto", "ddc", "webos", "samsung"}));
    EXPECT_EQ(ControlKinds::fromRawValue("webos"), ControlKind::Webos);
    EXPECT_FALSE(ControlKinds::fromRawValue("WebOS"));
    EXPECT_FALSE(ControlKinds::fromRawValue(""));
    EXPECT_EQ(ControlKinds::label(ControlKind::Ddc).isEmpty(), false);
}
