// The plug-in's object tree and properties, asked as the audio server asks them.
#include "PlugInHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace kovantri::test {
namespace {

// The three short names match the four-letter codes that fourCC gives for these scopes, so a table
// row and its trace message read alike.
constexpr UInt32 glob = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 inpt = kAudioObjectPropertyScopeInput;
constexpr UInt32 outp = kAudioObjectPropertyScopeOutput;

// Google Test builds a new fixture object for each test, so each test starts with its own host and
// with empty notices, requests and queue as far as loading leaves them. Tests that need storage
// filled before loading, or no loading at all, use the plain TEST macro and make the host
// themselves.
struct Loaded : ::testing::Test {
    PlugInHost host;
    // A fatal failure inside load() returns only from load() itself. The macro passes it on to
    // SetUp, and the framework then skips the test body, which would otherwise call through a
    // driver that never came up.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(host.load()); }
};

// Fixes the identity of the twelve objects: plug-in 1 owns box 2 and devices 3 and 12, and
// everything else hangs below device 3. The mirror device 12 lists the same streams and controls
// as its own, yet each of them names 3 as its owner, because an object can report just one.
TEST_F(Loaded, EveryObjectReportsItsClassBaseClassOwnerAndScope)
{
    struct Row {
        AudioObjectID id;
        const char* objectClass;
        const char* baseClass;
        AudioObjectID owner;
        const char* controlScope; // "" for objects that are not controls
    };
    const Row rows[] = {
        {1, "aplg", "aobj", 0, ""},     {2, "abox", "aobj", 1, ""},     {3, "adev", "aobj", 1, ""},
        {4, "astr", "aobj", 3, ""},     {5, "vlme", "levl", 3, "inpt"}, {6, "mute", "togl", 3, "inpt"},
        {7, "astr", "aobj", 3, ""},     {8, "vlme", "levl", 3, "outp"}, {9, "mute", "togl", 3, "outp"},
        {10, "span", "span", 3, "outp"}, {11, "clck", "slct", 3, "glob"}, {12, "adev", "aobj", 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(fourCC(host.value<UInt32>(r.id, kAudioObjectPropertyClass)), r.objectClass);
        EXPECT_EQ(fourCC(host.value<UInt32>(r.id, kAudioObjectPropertyBaseClass)), r.baseClass);
        EXPECT_EQ(host.value<UInt32>(r.id, kAudioObjectPropertyOwner), r.owner);
        // Scope and element are asked only of controls. A control sits on element 0, the main
        // element, so it acts on the whole scope and not on a single channel.
        if (*r.controlScope) {
            EXPECT_EQ(fourCC(host.value<UInt32>(r.id, kAudioControlPropertyScope)), r.controlScope);
            EXPECT_EQ(host.value<UInt32>(r.id, kAudioControlPropertyElement), 0u);
        }
    }
}

// Checks that three calls agree on each property: its size, its existence and whether it can be
// set. A host allocates its buffer from the size, so a wrong figure here would cut data short in
// the later read.
TEST_F(Loaded, SizesAndSettabilityFollowTheTables)
{
    struct Row {
        AudioObjectID id;
        UInt32 selector;
        UInt32 scope;
        UInt32 size;
        bool settable;
    };
    // List sizes are the item count times the item size. An object ID takes 4 bytes, so the
    // plug-in's three objects give 12 and the main device's eight give 32. Thirteen rate ranges of
    // 16 bytes give 208, and thirteen ranged formats of 40 + 16 bytes give 728. The stereo layout
    // is a 12-byte head plus two 20-byte descriptions, 52 in all. Strings and URLs count as one
    // 8-byte reference.
    const Row rows[] = {
        {1, kAudioObjectPropertyManufacturer, glob, 8, false},
        {1, kAudioObjectPropertyOwnedObjects, glob, 12, false},
        {1, kAudioPlugInPropertyBoxList, glob, 4, false},
        {1, kAudioPlugInPropertyDeviceList, glob, 8, false},
        {1, kAudioPlugInPropertyResourceBundle, glob, 8, false},
        {2, kAudioObjectPropertyName, glob, 8, true},
        {2, kAudioObjectPropertyIdentify, glob, 4, true},
        {2, kAudioBoxPropertyAcquired, glob, 4, true},
        {2, kAudioBoxPropertyDeviceList, glob, 8, false},
        {2, kAudioObjectPropertyOwnedObjects, glob, 0, false},
        {2, kAudioObjectPropertyFirmwareVersion, glob, 8, false},
        {3, kAudioDevicePropertyNominalSampleRate, glob, 8, true},
        {12, kAudioDevicePropertyNominalSampleRate, glob, 8, true},
        {3, kAudioDevicePropertyAvailableNominalSampleRates, glob, 208, false},
        {3, kAudioDevicePropertyPreferredChannelLayout, outp, 52, false},
        {3, kAudioDevicePropertyPreferredChannelsForStereo, inpt, 8, false},
        {3, kAudioDevicePropertyStreams, glob, 8, false},
        {3, kAudioDevicePropertyStreams, inpt, 4, false},
        {3, kAudioObjectPropertyControlList, glob, 20, false},
        {12, kAudioObjectPropertyControlList, glob, 16, false},
        {3, kAudioObjectPropertyOwnedObjects, glob, 32, false},
        {12, kAudioObjectPropertyOwnedObjects, glob, 24, false},
        {3, kAudioDevicePropertyRelatedDevices, glob, 4, false},
        {3, kAudioDevicePropertyZeroTimeStampPeriod, glob, 4, false},
        {3, kAudioDevicePropertyIcon, glob, 8, false},
        {4, kAudioStreamPropertyVirtualFormat, glob, 40, true},
        {7, kAudioStreamPropertyPhysicalFormat, glob, 40, true},
        {4, kAudioStreamPropertyAvailableVirtualFormats, glob, 728, false},
        {7, kAudioStreamPropertyAvailablePhysicalFormats, glob, 728, false},
        {7, kAudioStreamPropertyIsActive, glob, 4, true},
        {8, kAudioLevelControlPropertyScalarValue, glob, 4, true},
        {5, kAudioLevelControlPropertyDecibelValue, glob, 4, true},
        {8, kAudioLevelControlPropertyDecibelRange, glob, 16, false},
        {8, kAudioLevelControlPropertyConvertScalarToDecibels, glob, 4, false},
        {9, kAudioBooleanControlPropertyValue, glob, 4, true},
        {10, kAudioStereoPanControlPropertyValue, glob, 4, true},
        {11, kAudioSelectorControlPropertyCurrentItem, glob, 4, true},
        {11, kAudioSelectorControlPropertyAvailableItems, glob, 8, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + fourCC(r.selector) + " " + fourCC(r.scope));
        // 999 matches no row. The box owns nothing and must report 0, so starting from zero would
        // hide a call that succeeds without writing the size.
        UInt32 size = 999;
        EXPECT_EQ(host.size(r.id, r.selector, size, r.scope), 0);
        EXPECT_EQ(size, r.size);
        const auto a = PlugInHost::address(r.selector, r.scope);
        // The 0 after the object ID is the client process ID, which plays no part in these
        // answers.
        EXPECT_TRUE(host.ops().HasProperty(host.driver, r.id, 0, &a));
        // 2 is neither of the normal answers and converts to true, so a call that left it
        // untouched would fail every row that expects false.
        Boolean settable = 2;
        EXPECT_EQ(host.ops().IsPropertySettable(host.driver, r.id, 0, &a, &settable), 0);
        EXPECT_EQ(bool(settable), r.settable);
    }
}

// Existence depends on the object, the selector and the scope together. The default-device flags
// and the latency, for example, are absent from a device's global scope and present in its input
// or output scope. IDs 0 and 13 lie just outside the tree and have no properties, not even a
// class.
TEST_F(Loaded, PropertiesExistOnlyWhereAndInTheScopesTheyAreListed)
{
    struct Row {
        AudioObjectID id;
        UInt32 selector;
        UInt32 scope;
        bool has;
    };
    const Row rows[] = {
        {3, kAudioDevicePropertyDeviceCanBeDefaultDevice, glob, false},
        {3, kAudioDevicePropertyDeviceCanBeDefaultDevice, inpt, true},
        {12, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, outp, true},
        {3, kAudioDevicePropertyLatency, glob, false},
        {3, kAudioDevicePropertySafetyOffset, outp, true},
        {1, kAudioObjectPropertyName, glob, false},
        {2, kAudioDevicePropertyNominalSampleRate, glob, false},
        {4, kAudioLevelControlPropertyScalarValue, glob, false},
        {13, kAudioObjectPropertyClass, glob, false},
        {0, kAudioObjectPropertyClass, glob, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + fourCC(r.selector) + " " + fourCC(r.scope));
        const auto a = PlugInHost::address(r.selector, r.scope);
        // HasProperty returns a plain yes or no, so an unknown object and an unknown property look
        // the same here. The calls after the loop return a status and tell the two apart.
        EXPECT_EQ(bool(host.ops().HasProperty(host.driver, r.id, 0, &a)), r.has);
    }
    // The errors of the other property calls.
    const auto a = PlugInHost::address(kAudioObjectPropertyClass);
    // The plug-in object has a class but no name. Pairing the class with object 13 therefore tests
    // a bad object alone, and pairing the name with object 1 tests an unknown property alone.
    const auto missing = PlugInHost::address(kAudioObjectPropertyName);
    Boolean settable;
    UInt32 size;
    EXPECT_EQ(host.ops().IsPropertySettable(host.driver, 13, 0, &a, &settable), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().IsPropertySettable(host.driver, 1, 0, &missing, &settable), kAudioHardwareUnknownPropertyError);
    // A null address or a null result pointer is reported as an illegal operation, even though the
    // object itself exists.
    EXPECT_EQ(host.ops().IsPropertySettable(host.driver, 1, 0, nullptr, &settable), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(host.ops().GetPropertyDataSize(host.driver, 13, 0, &a, 0, nullptr, &size), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().GetPropertyDataSize(host.driver, 1, 0, &missing, 0, nullptr, &size),
              kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(host.ops().GetPropertyDataSize(host.driver, 1, 0, &a, 0, nullptr, nullptr),
              kAudioHardwareIllegalOperationError);
    UInt32 two = 0;
    UInt32 out = 0;
    // A single value needs its full size: 2 bytes offered for a 4-byte class is an error. List
    // properties behave differently and return as many whole items as fit.
    EXPECT_EQ(host.get(3, kAudioObjectPropertyClass, &two, 2, out), kAudioHardwareBadPropertySizeError);
    // Manufacturer and hidden state can be read but not set, and a set answers with the
    // unknown-property error. The 4-byte value is also the wrong size for the manufacturer's
    // 8-byte reference, so the selector is judged before the size.
    EXPECT_EQ(host.set(1, kAudioObjectPropertyManufacturer, two), kAudioHardwareUnknownPropertyError);
    EXPECT_EQ(host.set(3, kAudioDevicePropertyIsHidden, two), kAudioHardwareUnknownPropertyError);
    // A wrong driver reference is nobody.
    AudioServerPlugInDriverInterface* other = nullptr;
    // The calls still go through the real function table, and only the reference passed as an
    // argument is wrong. It points to valid storage holding a null interface pointer, so it
    // differs from the driver's own reference.
    auto wrong = &other;
    EXPECT_FALSE(host.ops().HasProperty(wrong, 1, 0, &a));
    EXPECT_EQ(host.ops().GetPropertyDataSize(wrong, 1, 0, &a, 0, nullptr, &size), kAudioHardwareBadObjectError);
    // AddRef returns a count and has no room for an error code, so 0 stands for the refusal.
    EXPECT_EQ(host.ops().AddRef(wrong), 0u);
    EXPECT_EQ(host.ops().StartIO(wrong, 3, 0), kAudioHardwareBadObjectError);
    // The set of devices is fixed, so creating and destroying are refused as unsupported, even for
    // device 3, which exists.
    EXPECT_EQ(host.ops().CreateDevice(host.driver, nullptr, nullptr, nullptr), kAudioHardwareUnsupportedOperationError);
    EXPECT_EQ(host.ops().DestroyDevice(host.driver, 3), kAudioHardwareUnsupportedOperationError);
    // Client calls check only that the object is one of the two devices: mirror 12 is accepted
    // even with null client info, while stream 4 is refused. The abort call treats box 2 the same
    // way.
    EXPECT_EQ(host.ops().AddDeviceClient(host.driver, 12, nullptr), 0);
    EXPECT_EQ(host.ops().RemoveDeviceClient(host.driver, 4, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().AbortDeviceConfigurationChange(host.driver, 2, 1, nullptr), kAudioHardwareBadObjectError);
}

// A list is first filtered by the object and the scope, then cut to the whole items that fit the
// buffer. Too small a buffer shortens the list from its end and is not an error.
TEST_F(Loaded, ListsFollowTheDeviceTheScopeAndTheBuffer)
{
    struct Row {
        const char* name;
        AudioObjectID id;
        UInt32 selector;
        UInt32 scope;
        UInt32 buffer;
        std::vector<UInt32> expected;
    };
    // Global scope lists everything, while input and output list only objects of that side, so
    // clock control 11, whose own scope is global, drops out of both. Control 10 is owned by the
    // main device from the start but is missing from its control list until pitch adjust is on.
    // Each device is related only to itself. For the cut, 8 bytes hold two IDs and 3 bytes hold
    // none.
    const std::vector<Row> rows = {
        {"plug-in owns the box and both devices", 1, kAudioObjectPropertyOwnedObjects, glob, 64, {2, 3, 12}},
        {"a 4-byte buffer gets the box", 1, kAudioObjectPropertyOwnedObjects, glob, 4, {2}},
        {"devices of the plug-in", 1, kAudioPlugInPropertyDeviceList, glob, 64, {3, 12}},
        {"devices of the box, 4 bytes", 2, kAudioBoxPropertyDeviceList, glob, 4, {3}},
        {"main owned, global", 3, kAudioObjectPropertyOwnedObjects, glob, 64, {4, 5, 6, 7, 8, 9, 10, 11}},
        {"main owned, input", 3, kAudioObjectPropertyOwnedObjects, inpt, 64, {4, 5, 6}},
        {"main owned, output", 3, kAudioObjectPropertyOwnedObjects, outp, 64, {7, 8, 9, 10}},
        {"mirror owned, global", 12, kAudioObjectPropertyOwnedObjects, glob, 64, {4, 5, 6, 7, 8, 9}},
        {"mirror owned, output", 12, kAudioObjectPropertyOwnedObjects, outp, 64, {7, 8, 9}},
        {"main streams", 3, kAudioDevicePropertyStreams, glob, 64, {4, 7}},
        {"mirror streams, output", 12, kAudioDevicePropertyStreams, outp, 64, {7}},
        {"main controls", 3, kAudioObjectPropertyControlList, glob, 64, {5, 6, 8, 9, 11}},
        {"main controls, output", 3, kAudioObjectPropertyControlList, outp, 64, {8, 9}},
        {"main controls, 8 bytes", 3, kAudioObjectPropertyControlList, glob, 8, {5, 6}},
        {"mirror controls", 12, kAudioObjectPropertyControlList, glob, 64, {5, 6, 8, 9}},
        {"mirror controls, output", 12, kAudioObjectPropertyControlList, outp, 64, {8, 9}},
        {"related, main", 3, kAudioDevicePropertyRelatedDevices, glob, 64, {3}},
        {"related, mirror", 12, kAudioDevicePropertyRelatedDevices, glob, 64, {12}},
        {"related, too small a buffer", 12, kAudioDevicePropertyRelatedDevices, glob, 3, {}},
        {"the box owns nothing", 2, kAudioObjectPropertyOwnedObjects, glob, 64, {}},
        {"a stream owns nothing", 4, kAudioObjectPropertyOwnedObjects, glob, 64, {}},
        {"a control owns nothing", 5, kAudioObjectPropertyOwnedObjects, glob, 64, {}},
        {"clock items", 11, kAudioSelectorControlPropertyAvailableItems, glob, 64, {0, 1}},
        {"stereo channels", 3, kAudioDevicePropertyPreferredChannelsForStereo, outp, 8, {1, 2}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(host.list(r.id, r.selector, r.scope, r.buffer), r.expected);
    }
}

// Pins the strings and numbers a host sees right after loading, before anything has been set. The
// UIDs matter most, since hosts use them to find a device again.
TEST_F(Loaded, TextsAndNumbersOfTheTree)
{
    struct Row {
        AudioObjectID id;
        UInt32 selector;
        const char* text;
    };
    // The box and the main device carry the same UID string. That works because boxes and devices
    // are looked up through separate translate properties.
    const Row rows[] = {
        {1, kAudioObjectPropertyManufacturer, "Apple Inc."},
        {1, kAudioPlugInPropertyResourceBundle, ""},
        {2, kAudioObjectPropertyName, "Tarnwell Box"},
        {2, kAudioObjectPropertyModelName, "Tarnwell"},
        {2, kAudioObjectPropertyManufacturer, "Quenmoor Audio Inc."},
        {2, kAudioBoxPropertyBoxUID, "Kovantri_UID"},
        {3, kAudioObjectPropertyName, "Kovantri Audio"},
        {12, kAudioObjectPropertyName, "Kovantri Audio Mirror"},
        {3, kAudioObjectPropertyManufacturer, "Kovantri"},
        {12, kAudioObjectPropertyManufacturer, "Kovantri"},
        {3, kAudioDevicePropertyDeviceUID, "Kovantri_UID"},
        {12, kAudioDevicePropertyDeviceUID, "Kovantri_2_UID"},
        {12, kAudioDevicePropertyModelUID, "Kovantri_ModelUID"},
    };
    // Taken before the first string is fetched, so that the comparison further down covers exactly
    // the strings read in between.
    const long live = KovValueLiveCount();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.id) + " " + fourCC(r.selector));
        EXPECT_EQ(host.text(r.id, r.selector), r.text);
    }
    // The serial number has the form of a UUID in lower case.
    const std::string serial = host.text(2, kAudioObjectPropertySerialNumber);
    // Thirty-two hexadecimal digits and four hyphens make 36 characters.
    EXPECT_EQ(serial.size(), 36u);
    for (char c : serial)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-') << serial;
    // Every string handed out was the caller's to release; nothing was kept.
    EXPECT_EQ(KovValueLiveCount(), live);

    struct Number {
        AudioObjectID id;
        UInt32 selector;
        UInt32 scope;
        UInt32 value;
    };
    // For a stream, direction 1 means input and 0 means output, so stream 4 is the microphone side
    // and 7 the speaker side. The mirror device differs from the main one in being hidden. The
    // zero time stamp period is counted in frames: 16384 frames at 48000 Hz last about 0.34
    // seconds.
    const Number numbers[] = {
        {2, kAudioBoxPropertyTransportType, glob, kAudioDeviceTransportTypeVirtual},
        {2, kAudioBoxPropertyHasAudio, glob, 1},     {2, kAudioBoxPropertyHasVideo, glob, 0},
        {2, kAudioBoxPropertyHasMIDI, glob, 0},      {2, kAudioBoxPropertyIsProtected, glob, 0},
        {2, kAudioBoxPropertyAcquired, glob, 1},     {2, kAudioBoxPropertyAcquisitionFailed, glob, 0},
        {2, kAudioObjectPropertyIdentify, glob, 0},  {3, kAudioDevicePropertyTransportType, glob, kAudioDeviceTransportTypeVirtual},
        {3, kAudioDevicePropertyClockDomain, glob, 0}, {3, kAudioDevicePropertyDeviceIsAlive, glob, 1},
        {3, kAudioDevicePropertyDeviceIsRunning, glob, 0},
        {3, kAudioDevicePropertyDeviceCanBeDefaultDevice, outp, 1},
        {3, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, outp, 1},
        {3, kAudioDevicePropertyLatency, outp, 0},   {3, kAudioDevicePropertySafetyOffset, inpt, 0},
        {3, kAudioDevicePropertyIsHidden, glob, 0},  {12, kAudioDevicePropertyIsHidden, glob, 1},
        {3, kAudioDevicePropertyZeroTimeStampPeriod, glob, 16384},
        {4, kAudioStreamPropertyIsActive, glob, 1},  {4, kAudioStreamPropertyDirection, glob, 1},
        {7, kAudioStreamPropertyDirection, glob, 0}, {4, kAudioStreamPropertyTerminalType, glob, kAudioStreamTerminalTypeMicrophone},
        {7, kAudioStreamPropertyTerminalType, glob, kAudioStreamTerminalTypeSpeaker},
        {7, kAudioStreamPropertyStartingChannel, glob, 1}, {7, kAudioStreamPropertyLatency, glob, 0},
        {9, kAudioBooleanControlPropertyValue, glob, 0}, {11, kAudioSelectorControlPropertyCurrentItem, glob, 0},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(std::to_string(n.id) + " " + fourCC(n.selector));
        EXPECT_EQ(host.value<UInt32>(n.id, n.selector, n.scope), n.value);
    }
    // Layout tag 0 means that the channel descriptions define the layout. Labels 1 and 2 are left
    // and right, so the array order is also the channel order.
    const auto layout = host.value<AudioChannelLayoutStereo>(3, kAudioDevicePropertyPreferredChannelLayout, outp);
    EXPECT_EQ(layout.mChannelLayoutTag, 0u);
    EXPECT_EQ(layout.mNumberChannelDescriptions, 2u);
    EXPECT_EQ(layout.mChannelDescriptions[0].mChannelLabel, 1u);
    EXPECT_EQ(layout.mChannelDescriptions[1].mChannelLabel, 2u);
    // The bounds are whole numbers that floating point holds exactly, so they are compared without
    // a tolerance.
    const auto range = host.value<AudioValueRange>(8, kAudioLevelControlPropertyDecibelRange);
    EXPECT_EQ(range.mMinimum, -64.0);
    EXPECT_EQ(range.mMaximum, 0.0);
    EXPECT_EQ(host.value<Float32>(10, kAudioStereoPanControlPropertyValue), 0.5f);
}

// Talks to the factory and the interface directly, without load(), so the driver is seen before
// Initialize has run.
TEST(PlugInLoad, FactoryInterfacesAndReferenceCount)
{
    PlugInHost host;
    KovUUIDBytes other = kAudioServerPlugInTypeUUID;
    // Flipping the lowest bit of the last byte gives an identifier that differs from the real one
    // in a single bit. The factory and QueryInterface must compare all sixteen bytes to refuse it.
    other.bytes[15] ^= 1;
    EXPECT_EQ(Tarnwell_Create(nullptr, other), nullptr);
    void* driver = Tarnwell_Create(nullptr, kAudioServerPlugInTypeUUID);
    ASSERT_NE(driver, nullptr);
    const auto& ops = **static_cast<AudioServerPlugInDriverRef>(driver);
    void* out = nullptr;
    EXPECT_EQ(ops.QueryInterface(driver, kIUnknownUUID, &out), 0);
    // Asking for the base interface must give back the very same pointer, since a COM-style object
    // is identified by its IUnknown pointer.
    EXPECT_EQ(out, driver);
    EXPECT_EQ(ops.QueryInterface(driver, other, &out), KOV_E_NOINTERFACE);
    EXPECT_EQ(ops.QueryInterface(driver, kAudioServerPlugInDriverInterfaceUUID, nullptr),
              kAudioHardwareIllegalOperationError);
    // The factory call, one successful query and two failed ones together leave the count at 1, so
    // this call makes it 2.
    EXPECT_EQ(ops.AddRef(driver), 2u);
    EXPECT_EQ(ops.Release(driver), 1u);
    EXPECT_EQ(ops.Release(driver), 0u);
    EXPECT_EQ(ops.Release(driver), 0u); // stays at 0, nothing torn down
    // Before Initialize the box has no name yet.
    host.driver = static_cast<AudioServerPlugInDriverRef>(driver);
    EXPECT_EQ(host.text(2, kAudioObjectPropertyName), "(none)");
}

// The plug-in picks up the acquired state from the host's storage while loading. Only a stored
// false, or a number that is zero in its low 32 bits, leaves the box released. A missing value or
// one of another kind means acquired.
TEST(PlugInLoad, TheBoxAcquiredStateComesFromHostStorage)
{
    struct Row {
        const char* name;
        // A function and not a ready value, so each row creates its object only when its turn
        // comes.
        std::function<KovValueRef()> stored;
        bool acquired;
    };
    // The row with 1 shifted left by 32 stores 4294967296, which is not zero as a 64-bit number
    // but becomes 0 when read as 32 bits, so the box counts as released.
    const Row rows[] = {
        {"nothing stored", [] { return nullptr; }, true},
        {"false", [] { return KovBooleanCreate(false); }, false},
        {"the number 0", [] { return KovNumberCreate(0); }, false},
        {"a number whose low 32 bits are 0", [] { return KovNumberCreate(int64_t(1) << 32); }, false},
        {"the number 5", [] { return KovNumberCreate(5); }, true},
        {"a text", [] { return KovStringCreate("no"); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs a new host, and its storage must be filled before load(), because the
        // state is taken over at that point.
        PlugInHost host;
        if (KovValueRef v = r.stored())
            host.storage["box acquired"] = v;
        ASSERT_NO_FATAL_FAILURE(host.load());
        EXPECT_EQ(host.value<UInt32>(2, kAudioBoxPropertyAcquired), r.acquired ? 1u : 0u);
        EXPECT_EQ(host.list(1, kAudioPlugInPropertyDeviceList).size(), r.acquired ? 2u : 0u);
    }
}

// Releasing the box has an immediate part and a delayed part. The lists, the stored value and the
// box's own notice change inside the set call, while the plug-in's device list notice waits in the
// queue. A host that reads the list early already sees the new state.
TEST_F(Loaded, ReleasingTheBoxTakesTheDevicesAwayAndIsRemembered)
{
    EXPECT_EQ(host.set<UInt32>(2, kAudioBoxPropertyAcquired, 0), 0);
    EXPECT_EQ(host.list(1, kAudioObjectPropertyOwnedObjects), std::vector<UInt32>({2}));
    EXPECT_TRUE(host.list(1, kAudioPlugInPropertyDeviceList).empty());
    EXPECT_TRUE(host.list(2, kAudioBoxPropertyDeviceList).empty());
    ASSERT_EQ(host.storage.count("box acquired"), 1u);
    EXPECT_EQ(KovValueGetKind(host.storage["box acquired"]), KovValueBoolean);
    EXPECT_FALSE(KovValueBooleanValue(host.storage["box acquired"]));
    // One notice on the box carries both changed properties. Nothing is announced for plug-in
    // object 1 until the queue runs.
    EXPECT_EQ(host.notices, std::vector<Notice>({{2, {kAudioBoxPropertyAcquired, kAudioBoxPropertyDeviceList}}}));
    ASSERT_EQ(host.queue.size(), 1u);
    host.runQueue();
    EXPECT_EQ(host.notices.back(), (Notice{1, {kAudioPlugInPropertyDeviceList}}));
    // The same state again does nothing.
    host.notices.clear();
    EXPECT_EQ(host.set<UInt32>(2, kAudioBoxPropertyAcquired, 0), 0);
    EXPECT_TRUE(host.notices.empty());
    EXPECT_TRUE(host.queue.empty());
    EXPECT_EQ(host.set<uint16_t>(2, kAudioBoxPropertyAcquired, 1), kAudioHardwareBadPropertySizeError);
    // Any number other than zero counts as acquired, so 7 brings both devices back and is stored
    // as a plain true. The 2-byte write just before it was refused and changed nothing.
    EXPECT_EQ(host.set<UInt32>(2, kAudioBoxPropertyAcquired, 7), 0);
    EXPECT_EQ(host.list(1, kAudioPlugInPropertyDeviceList), std::vector<UInt32>({3, 12}));
    EXPECT_TRUE(KovValueBooleanValue(host.storage["box acquired"]));
}

// Scalar, decibels and gain are three views of one value. The scalar runs in a straight line over
// the decibel range, dB = 64 * scalar - 64, and the gain is 10^(dB / 20), except that the bottom
// of the range means a gain of 0.
TEST_F(Loaded, VolumeIsOneStoredGainSharedByEveryVolumeControl)
{
    struct Row {
        const char* name;
        UInt32 selector;
        Float32 written;
        Float32 gain; // what the plug-in holds, seen through the scalar and decibels below
        Float32 scalar;
        Float32 decibels;
    };
    // Scalar 0.5 gives -32 dB and a gain of 10^-1.6, about 0.0251. For -6 dB the scalar is 58 / 64
    // = 0.90625 and the gain about 0.5012. Input outside the range is clamped first, so -70 dB
    // reads back as -64 and +3 dB as 0.
    const Row rows[] = {
        {"scalar one half", kAudioLevelControlPropertyScalarValue, 0.5f, 0.0251189f, 0.5f, -32.0f},
        {"scalar 0", kAudioLevelControlPropertyScalarValue, 0.0f, 0.0f, 0.0f, -64.0f},
        {"scalar above 1", kAudioLevelControlPropertyScalarValue, 1.2f, 1.0f, 1.0f, 0.0f},
        {"scalar below 0", kAudioLevelControlPropertyScalarValue, -0.3f, 0.0f, 0.0f, -64.0f},
        {"+3 dB", kAudioLevelControlPropertyDecibelValue, 3.0f, 1.0f, 1.0f, 0.0f},
        {"-70 dB", kAudioLevelControlPropertyDecibelValue, -70.0f, 0.0f, 0.0f, -64.0f},
        {"-6 dB", kAudioLevelControlPropertyDecibelValue, -6.0f, 0.501187f, 0.90625f, -6.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset to full first so every row is a change.
        ASSERT_EQ(host.set<Float32>(5, kAudioLevelControlPropertyScalarValue, 1.0f), 0);
        // Setting full volume may itself have announced a change, so the list is emptied before
        // the write under test.
        host.notices.clear();
        ASSERT_EQ(host.set<Float32>(8, r.selector, r.written), 0);
        // The gain column decides whether a notice is due: a row that ends at 1 equals the full
        // volume just set. A real change sends one notice with both selectors, on the control that
        // was written and not on control 5 too.
        if (r.gain != 1.0f)
            EXPECT_EQ(host.notices, std::vector<Notice>({{8, {kAudioLevelControlPropertyScalarValue,
                                                              kAudioLevelControlPropertyDecibelValue}}}));
        else
            EXPECT_TRUE(host.notices.empty()); // full was already stored
        // The reset went through input control 5 and the write through output control 8. Reading
        // both proves that neither keeps a value of its own.
        for (AudioObjectID control : {5u, 8u}) {
            EXPECT_NEAR(host.value<Float32>(control, kAudioLevelControlPropertyScalarValue), r.scalar, 1e-5);
            EXPECT_NEAR(host.value<Float32>(control, kAudioLevelControlPropertyDecibelValue), r.decibels, 1e-4);
        }
    }
    // Writing the same value twice announces it once.
    host.notices.clear();
    ASSERT_EQ(host.set<Float32>(8, kAudioLevelControlPropertyScalarValue, 0.25f), 0);
    ASSERT_EQ(host.set<Float32>(8, kAudioLevelControlPropertyScalarValue, 0.25f), 0);
    EXPECT_EQ(host.notices.size(), 1u);
    // A Float64 takes 8 bytes where 4 are expected. The write is refused whole, so the scalar
    // stays at 0.25.
    EXPECT_EQ(host.set<Float64>(8, kAudioLevelControlPropertyScalarValue, 0.5), kAudioHardwareBadPropertySizeError);
    EXPECT_NEAR(host.value<Float32>(8, kAudioLevelControlPropertyScalarValue), 0.25f, 1e-5);
}

// The converters use the same straight line and the same clamping as the control, but change no
// state. They let a host label a slider without moving it.
TEST_F(Loaded, TheConvertersFollowTheControlsOwnCurve)
{
    struct Row {
        UInt32 selector;
        Float32 in;
        Float32 out;
    };
    const Row rows[] = {
        {kAudioLevelControlPropertyConvertScalarToDecibels, 0.5f, -32.0f},
        {kAudioLevelControlPropertyConvertScalarToDecibels, 1.5f, 0.0f},
        {kAudioLevelControlPropertyConvertScalarToDecibels, -1.0f, -64.0f},
        {kAudioLevelControlPropertyConvertDecibelsToScalar, -32.0f, 0.5f},
        {kAudioLevelControlPropertyConvertDecibelsToScalar, -80.0f, 0.0f},
        {kAudioLevelControlPropertyConvertDecibelsToScalar, 6.0f, 1.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(fourCC(r.selector) + " " + std::to_string(r.in));
        Float32 v = r.in;
        UInt32 out = 0;
        // The buffer works both ways: the value to convert goes in through it and the result
        // overwrites it. That is why v must be filled before the call.
        ASSERT_EQ(host.get(8, r.selector, &v, sizeof v, out), 0);
        EXPECT_NEAR(v, r.out, 1e-5);
    }
    // A scalar set on the control reads back as the decibels its converter gives.
    ASSERT_EQ(host.set<Float32>(8, kAudioLevelControlPropertyScalarValue, 0.3f), 0);
    Float32 converted = 0.3f;
    UInt32 out = 0;
    // For 0.3 the line gives 64 * 0.3 - 64 = -44.8 dB. Both paths must arrive there, or a host
    // would show one figure while the slider moves and another after it is set.
    ASSERT_EQ(host.get(8, kAudioLevelControlPropertyConvertScalarToDecibels, &converted, 4, out), 0);
    EXPECT_NEAR(host.value<Float32>(8, kAudioLevelControlPropertyDecibelValue), converted, 1e-4);
}

// Mute is one flag behind both mute controls, while each stream has an activity flag of its own.
// Either way the notice names only the object that was written, so the other mute control changes
// without one.
TEST_F(Loaded, MuteAndStreamActivityAreSharedFlagsAnnouncedOnTheObjectSet)
{
    // Set on the input side and read on the output side. Any number other than zero is stored as
    // 1, so 5 reads back as 1.
    ASSERT_EQ(host.set<UInt32>(6, kAudioBooleanControlPropertyValue, 5), 0);
    EXPECT_EQ(host.value<UInt32>(9, kAudioBooleanControlPropertyValue), 1u);
    EXPECT_EQ(host.notices, std::vector<Notice>({{6, {kAudioBooleanControlPropertyValue}}}));
    ASSERT_EQ(host.set<UInt32>(9, kAudioBooleanControlPropertyValue, 1), 0);
    EXPECT_EQ(host.notices.size(), 1u); // no change, no notice
    EXPECT_EQ(host.set<uint16_t>(9, kAudioBooleanControlPropertyValue, 0), kAudioHardwareBadPropertySizeError);
    ASSERT_EQ(host.set<UInt32>(9, kAudioBooleanControlPropertyValue, 0), 0);
    EXPECT_EQ(host.value<UInt32>(6, kAudioBooleanControlPropertyValue), 0u);
    EXPECT_EQ(host.notices.back(), (Notice{9, {kAudioBooleanControlPropertyValue}}));

    host.notices.clear();
    ASSERT_EQ(host.set<UInt32>(7, kAudioStreamPropertyIsActive, 0), 0);
    EXPECT_EQ(host.value<UInt32>(7, kAudioStreamPropertyIsActive), 0u);
    EXPECT_EQ(host.value<UInt32>(4, kAudioStreamPropertyIsActive), 1u);
    EXPECT_EQ(host.notices, std::vector<Notice>({{7, {kAudioStreamPropertyIsActive}}}));
}

// Builds an interleaved float PCM description of the kind the streams accept. The byte counts
// follow the channels alone, at 4 bytes per sample, so passing 16 bits changes just that one
// field. Two channels give 8 bytes per frame, and the same per packet since a packet holds one
// frame.
AudioStreamBasicDescription format(Float64 rate, UInt32 channels = 2, UInt32 bits = 32)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 4 * channels;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4 * channels;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    return f;
}

// The device's rate list and the stream's format list must agree item by item, in the same order,
// so that a host can match one against the other by index.
TEST_F(Loaded, TheThirteenRatesAndTheirFormats)
{
    const Float64 rates[] = {8000, 16000, 24000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 705600, 768000};
    AudioValueRange ranges[13];
    UInt32 out = 0;
    ASSERT_EQ(host.get(3, kAudioDevicePropertyAvailableNominalSampleRates, ranges, sizeof ranges, out), 0);
    EXPECT_EQ(out, 208u);
    AudioStreamRangedDescription formats[13];
    ASSERT_EQ(host.get(7, kAudioStreamPropertyAvailablePhysicalFormats, formats, sizeof formats, out), 0);
    EXPECT_EQ(out, 728u);
    for (int i = 0; i < 13; ++i) {
        // Each range has equal ends, which makes it a single fixed rate and not a span that a host
        // could choose from.
        EXPECT_EQ(ranges[i].mMinimum, rates[i]);
        EXPECT_EQ(ranges[i].mMaximum, rates[i]);
        EXPECT_EQ(formats[i].mFormat.mSampleRate, rates[i]);
        EXPECT_EQ(formats[i].mSampleRateRange.mMinimum, rates[i]);
        EXPECT_EQ(formats[i].mFormat.mChannelsPerFrame, 2u);
        // Float is flag 1 and packed is flag 8, together 9.
        EXPECT_EQ(formats[i].mFormat.mFormatFlags, 9u);
    }
    // A two-item buffer holds two items, without error.
    ASSERT_EQ(host.get(3, kAudioDevicePropertyAvailableNominalSampleRates, ranges, 40, out), 0);
    EXPECT_EQ(out, 32u);
    const auto f = host.value<AudioStreamBasicDescription>(4, kAudioStreamPropertyVirtualFormat);
    EXPECT_EQ(f.mSampleRate, 48000.0);
    EXPECT_EQ(fourCC(f.mFormatID), "lpcm");
    EXPECT_EQ(f.mBytesPerFrame, 8u);
    EXPECT_EQ(f.mBitsPerChannel, 32u);
}

// A new rate takes three steps. The set call checks it and queues work, the queue asks the server
// for a configuration change, and the rate moves only when the server calls
// PerformDeviceConfigurationChange. Until then every read gives the old rate.
TEST_F(Loaded, ARateChangeWaitsForTheServersConfigurationChange)
{
    struct Row {
        const char* name;
        // The rows write values of different types and sizes to different objects, so each one
        // carries its whole call.
        std::function<OSStatus(PlugInHost&)> set;
        OSStatus status;
        bool requests;
    };
    // Setting the current rate succeeds but asks for nothing. A rate of the wrong size, a wrong
    // channel count and a wrong bit depth each fail with their own kind of error. A well-formed
    // description with an unlisted rate gets the same error as setting that rate on the device.
    const Row rows[] = {
        {"main device 44100", [](PlugInHost& h) { return h.set<Float64>(3, kAudioDevicePropertyNominalSampleRate, 44100); }, 0, true},
        {"mirror device 96000", [](PlugInHost& h) { return h.set<Float64>(12, kAudioDevicePropertyNominalSampleRate, 96000); }, 0, true},
        {"input stream format 8000", [](PlugInHost& h) { return h.set(4, kAudioStreamPropertyVirtualFormat, format(8000)); }, 0, true},
        {"the current rate", [](PlugInHost& h) { return h.set<Float64>(3, kAudioDevicePropertyNominalSampleRate, 48000); }, 0, false},
        {"12000", [](PlugInHost& h) { return h.set<Float64>(3, kAudioDevicePropertyNominalSampleRate, 12000); }, kAudioHardwareIllegalOperationError, false},
        {"a rate of 4 bytes", [](PlugInHost& h) { return h.set<Float32>(3, kAudioDevicePropertyNominalSampleRate, 44100); }, kAudioHardwareBadPropertySizeError, false},
        {"one channel", [](PlugInHost& h) { return h.set(7, kAudioStreamPropertyPhysicalFormat, format(44100, 1)); }, kAudioDeviceUnsupportedFormatError, false},
        {"16 bits", [](PlugInHost& h) { return h.set(7, kAudioStreamPropertyPhysicalFormat, format(44100, 2, 16)); }, kAudioDeviceUnsupportedFormatError, false},
        {"a format at 12000", [](PlugInHost& h) { return h.set(7, kAudioStreamPropertyVirtualFormat, format(12000)); }, kAudioHardwareIllegalOperationError, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        host.requests.clear();
        host.notices.clear();
        EXPECT_EQ(r.set(host), r.status);
        EXPECT_TRUE(host.requests.empty()); // asked from the queue, never inside the set
        EXPECT_TRUE(host.notices.empty());
        EXPECT_EQ(host.queue.size(), r.requests ? 1u : 0u);
        host.runQueue();
        if (r.requests) {
            // The request names device 3 with action 1 no matter whether the main device, the
            // mirror or a stream was written, because all of them share one rate.
            EXPECT_EQ(host.requests, std::vector<ConfigurationRequest>({{3, 1}}));
        }
        // No row performs the change, so the rate is still 48000 when the next row starts. The row
        // that sets the current rate depends on this.
        EXPECT_EQ(host.value<Float64>(3, kAudioDevicePropertyNominalSampleRate), 48000.0); // not yet
    }
    // The server performs the last request: both devices, both streams, every format.
    ASSERT_EQ(host.set<Float64>(12, kAudioDevicePropertyNominalSampleRate, 44100), 0);
    host.runQueue();
    // Device and action must repeat the pair from the request. Several rates were asked for in the
    // loop, and the one set last, 44100, is the one that takes effect.
    ASSERT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 3, 1, nullptr), 0);
    EXPECT_EQ(host.value<Float64>(3, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_EQ(host.value<Float64>(12, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_EQ(host.value<AudioStreamBasicDescription>(4, kAudioStreamPropertyVirtualFormat).mSampleRate, 44100.0);
    EXPECT_EQ(host.value<AudioStreamBasicDescription>(7, kAudioStreamPropertyPhysicalFormat).mSampleRate, 44100.0);
    EXPECT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 4, 1, nullptr), kAudioHardwareBadObjectError);
}

// Action 1 needs a rate that was asked for earlier. With none waiting it fails, while an action
// number the driver does not use, here 9, is accepted and changes nothing.
TEST(PlugInLoad, AConfigurationChangeWithNoValidRequestFails)
{
    PlugInHost host;
    ASSERT_NO_FATAL_FAILURE(host.load());
    EXPECT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 3, 1, nullptr), kAudioHardwareBadObjectError);
    EXPECT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 12, 9, nullptr), 0);
    EXPECT_EQ(host.value<Float64>(3, kAudioDevicePropertyNominalSampleRate), 48000.0);
}

// The clock selector switches at once and announces it, but pitch control 10 joins the main
// device's control list only after the server has performed action 2. Action 3 takes it out again.
// The mirror device never lists it.
TEST_F(Loaded, TheClockSourceItemTurnsPitchAdjustOnThroughTheServer)
{
    // Any item number other than zero selects item 1, so 7 reads back as 1.
    ASSERT_EQ(host.set<UInt32>(11, kAudioSelectorControlPropertyCurrentItem, 7), 0);
    EXPECT_EQ(host.value<UInt32>(11, kAudioSelectorControlPropertyCurrentItem), 1u);
    EXPECT_EQ(host.notices, std::vector<Notice>({{11, {kAudioSelectorControlPropertyCurrentItem}}}));
    host.runQueue();
    EXPECT_EQ(host.requests, std::vector<ConfigurationRequest>({{3, 2}}));
    // The request has been sent but not performed, so control 10 is still missing from the list.
    EXPECT_EQ(host.list(3, kAudioObjectPropertyControlList), std::vector<UInt32>({5, 6, 8, 9, 11}));
    ASSERT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 3, 2, nullptr), 0);
    EXPECT_EQ(host.list(3, kAudioObjectPropertyControlList), std::vector<UInt32>({5, 6, 8, 9, 10, 11}));
    EXPECT_EQ(host.list(3, kAudioObjectPropertyControlList, outp), std::vector<UInt32>({8, 9, 10}));
    EXPECT_EQ(host.list(12, kAudioObjectPropertyControlList, outp), std::vector<UInt32>({8, 9}));
    // Back to the fixed clock: the request turns pitch adjust off again.
    ASSERT_EQ(host.set<UInt32>(11, kAudioSelectorControlPropertyCurrentItem, 0), 0);
    host.runQueue();
    EXPECT_EQ(host.requests.back(), (ConfigurationRequest{3, 3}));
    ASSERT_EQ(host.ops().PerformDeviceConfigurationChange(host.driver, 3, 3, nullptr), 0);
    EXPECT_EQ(host.list(3, kAudioObjectPropertyControlList, outp), std::vector<UInt32>({8, 9}));

    // Pitch is clamped and announced.
    host.notices.clear();
    // Pitch adjust is off again here and control 10 is unlisted, yet it still takes a value. 3 is
    // clamped to 1, the top of its range.
    ASSERT_EQ(host.set<Float32>(10, kAudioStereoPanControlPropertyValue, 3.0f), 0);
    EXPECT_EQ(host.value<Float32>(10, kAudioStereoPanControlPropertyValue), 1.0f);
    EXPECT_EQ(host.notices, std::vector<Notice>({{10, {kAudioStereoPanControlPropertyValue}}}));
}

// The item to name travels in the qualifier, apart from the buffer that receives the name. Each
// has its own size check, and an item number beyond 1 is an illegal operation.
TEST_F(Loaded, ClockItemNamesTakeAnItemNumberAsQualifier)
{
    struct Row {
        const char* name;
        // Kept as raw bytes so that a row can also hold a qualifier of the wrong length.
        std::vector<uint8_t> qualifier;
        UInt32 buffer;
        OSStatus status;
        const char* text;
    };
    // Copies the number into four bytes in the machine's own byte order, which is how the driver
    // reads a UInt32 qualifier.
    auto item = [](UInt32 v) {
        std::vector<uint8_t> q(4);
        std::memcpy(q.data(), &v, 4);
        return q;
    };
    const std::vector<Row> rows = {
        {"item 0", item(0), 8, 0, "Internal Fixed"},
        {"item 1", item(1), 8, 0, "Internal Adjustable"},
        {"item 2", item(2), 8, kAudioHardwareIllegalOperationError, ""},
        {"an 8-byte qualifier", std::vector<uint8_t>(8, 0), 8, kAudioHardwareBadPropertySizeError, ""},
        {"a 4-byte buffer", item(0), 4, kAudioHardwareBadPropertySizeError, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        KovValueRef s = nullptr;
        UInt32 out = 0;
        EXPECT_EQ(host.get(11, kAudioSelectorControlPropertyItemName, &s, r.buffer, out, glob, UInt32(r.qualifier.size()),
                           r.qualifier.data()),
                  r.status);
        // The reference is valid only after success, and it then belongs to the caller, who must
        // release it.
        if (r.status == 0) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(KovValueText(s), r.text);
            KovValueRelease(s);
        }
    }
}

// Lookup compares the whole string, case included. A UID that matches nothing is no error: the
// call succeeds and gives object ID 0.
TEST_F(Loaded, UIDsTranslateExactly)
{
    struct Row {
        const char* uid;
        UInt32 box;
        UInt32 device;
    };
    const Row rows[] = {
        {"Kovantri_UID", 2, 3}, {"Kovantri_2_UID", 0, 12}, {"kovantri_uid", 0, 0}, {"", 0, 0}, {"Kovantri_ModelUID", 0, 0},
    };
    const long live = KovValueLiveCount();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uid);
        KovStringRef q = KovStringCreate(r.uid);
        // 99 is no object in the tree, so an answer of 0 must have been written by the driver.
        UInt32 id = 99, out = 0;
        // The qualifier is the address of the string reference, not the text itself, so its size
        // is that of a pointer.
        EXPECT_EQ(host.get(1, kAudioPlugInPropertyTranslateUIDToBox, &id, 4, out, glob, sizeof q, &q), 0);
        EXPECT_EQ(id, r.box);
        EXPECT_EQ(host.get(1, kAudioPlugInPropertyTranslateUIDToDevice, &id, 4, out, glob, sizeof q, &q), 0);
        EXPECT_EQ(id, r.device);
        // The next three calls each break one size: an answer buffer of 3 bytes, a qualifier of 4
        // bytes where a reference takes 8, and no qualifier at all.
        EXPECT_EQ(host.get(1, kAudioPlugInPropertyTranslateUIDToDevice, &id, 3, out, glob, sizeof q, &q),
                  kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(host.get(1, kAudioPlugInPropertyTranslateUIDToDevice, &id, 4, out, glob, 4, &q),
                  kAudioHardwareBadPropertySizeError);
        EXPECT_EQ(host.get(1, kAudioPlugInPropertyTranslateUIDToBox, &id, 4, out, glob, 0, nullptr),
                  kAudioHardwareBadPropertySizeError);
        KovValueRelease(q);
    }
    // Each query string was released once by the test, so an equal count shows that no lookup kept
    // a reference to one.
    EXPECT_EQ(KovValueLiveCount(), live);
}

// Unlike volume and mute, the name is announced even when the same value is written again.
TEST_F(Loaded, TheBoxNameIsKeptInMemoryAndAnnouncedEveryTime)
{
    KovStringRef name = KovStringCreate("Desk");
    ASSERT_EQ(host.set(2, kAudioObjectPropertyName, name), 0);
    ASSERT_EQ(host.set(2, kAudioObjectPropertyName, name), 0);
    EXPECT_EQ(host.notices, std::vector<Notice>({{2, {kAudioObjectPropertyName}}, {2, {kAudioObjectPropertyName}}}));
    // The second set must let go of the reference taken by the first. Without that the count would
    // be 3 and the string would never be freed.
    EXPECT_EQ(KovValueRetainCount(name), 2); // ours and the plug-in's
    // Our reference goes before the name is read back, so the text can only come from the one the
    // plug-in holds.
    KovValueRelease(name);
    EXPECT_EQ(host.text(2, kAudioObjectPropertyName), "Desk");
    const auto a = PlugInHost::address(kAudioObjectPropertyName);
    // The size is right for a string reference but the data pointer is null, which is an illegal
    // operation and not a size error.
    EXPECT_EQ(host.ops().SetPropertyData(host.driver, 2, 0, &a, 0, nullptr, 8, nullptr), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(host.set<UInt32>(2, kAudioObjectPropertyName, 1), kAudioHardwareBadPropertySizeError);
}

// The message is logged before the size is checked, so even a refused write leaves a line in the
// log. Only a write of the right size queues the delayed notice.
TEST_F(Loaded, IdentifyLogsFirstAndAnnouncesTwoSecondsLater)
{
    const std::string message = "The identify property has been set on the Box implemented by the Tarnwell driver.";
    EXPECT_EQ(host.set<uint16_t>(2, kAudioObjectPropertyIdentify, 1), kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(host.logged, std::vector<std::string>({message}));
    EXPECT_TRUE(host.queue.empty());
    EXPECT_EQ(host.set<UInt32>(2, kAudioObjectPropertyIdentify, 1), 0);
    ASSERT_EQ(host.queue.size(), 1u);
    // The delay is in nanoseconds, so two seconds are 2,000,000,000.
    EXPECT_EQ(host.queue[0].delayNs, 2000000000ull);
    EXPECT_TRUE(host.notices.empty());
    host.runQueue();
    EXPECT_EQ(host.notices, std::vector<Notice>({{2, {kAudioObjectPropertyIdentify}}}));
    // Nothing is stored by the set: the property reads 0 again once the notice is out, ready for
    // the next request.
    EXPECT_EQ(host.value<UInt32>(2, kAudioObjectPropertyIdentify), 0u);
}

// The firmware version and the device icon depend on what the host supplies, so both can fail at
// read time although the properties exist and report a size.
TEST(PlugInLoad, VersionAndIconComeFromTheDriversOwnFolder)
{
    // The process ID in the name keeps test processes that run at the same time out of each
    // other's folders.
    const auto dir = std::filesystem::temp_directory_path() / ("kovantri-driver-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        PlugInHost host(1, 1, "", "");
        ASSERT_NO_FATAL_FAILURE(host.load());
        OSStatus status = 0;
        host.text(2, kAudioObjectPropertyFirmwareVersion, &status);
        EXPECT_EQ(status, kAudioHardwareUnspecifiedError);
        host.text(3, kAudioDevicePropertyIcon, &status);
        EXPECT_EQ(status, kAudioHardwareUnspecifiedError);
    }
    {
        PlugInHost host(1, 1, dir.c_str(), "1.2.3");
        ASSERT_NO_FATAL_FAILURE(host.load());
        EXPECT_EQ(host.text(2, kAudioObjectPropertyFirmwareVersion), "1.2.3");
        OSStatus status = 0;
        host.text(3, kAudioDevicePropertyIcon, &status);
        EXPECT_EQ(status, kAudioHardwareUnspecifiedError); // the folder has no icon yet
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the next read. It appears after load(), which shows that the icon is
        // looked up on each request and not just once at the start.
        std::ofstream(dir / "AppIcon.svg") << "<svg/>";
        KovValueRef url = nullptr;
        UInt32 out = 0;
        // Asked of the mirror this time, where the earlier reads asked the main device. Both take
        // the icon from the same folder.
        ASSERT_EQ(host.get(12, kAudioDevicePropertyIcon, &url, 8, out), 0);
        EXPECT_EQ(KovValueGetKind(url), KovValueURL);
        EXPECT_EQ(std::string(KovValueText(url)), "file://" + (dir / "AppIcon.svg").string());
        KovValueRelease(url);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace kovantri::test
