// The plug-in's objects and properties: the factory, the driver table, Initialize, the
// configuration changes and every property of the fixed object tree.
#include "driver/TarnwellState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#ifndef KOVANTRI_DRIVER_VERSION
// Used when the build sets no version. It becomes the box's firmware version unless
// Tarnwell_SetEnvironment supplies another.
#define KOVANTRI_DRIVER_VERSION "0.0.0"
#endif
#ifndef KOVANTRI_BOX_SERIAL
#define KOVANTRI_BOX_SERIAL "6f1c2a4e-8b3d-4c7e-9a15-2d0b7e3f9c41"
#endif

namespace tarnwell {

namespace {

// Texts and identifiers of the tree.
constexpr const char* kPlugIn_Manufacturer = "Apple Inc.";
constexpr const char* kBox_DefaultName = "Tarnwell Box";
constexpr const char* kBox_ModelName = "Tarnwell";
constexpr const char* kBox_Manufacturer = "Quenmoor Audio Inc.";
constexpr const char* kBox_SerialNumber = KOVANTRI_BOX_SERIAL;
// The same text as kDevice_UID. That causes no clash because the selector picks the list searched:
// translated to a box it gives kObjectID_Box, translated to a device it gives kObjectID_Device.
constexpr const char* kBox_UID = "Kovantri_UID";
constexpr const char* kDevice_Name = "Kovantri Audio";
constexpr const char* kDevice2_Name = "Kovantri Audio Mirror";
constexpr const char* kDevice_Manufacturer = "Kovantri";
constexpr const char* kDevice_UID = "Kovantri_UID";
constexpr const char* kDevice2_UID = "Kovantri_2_UID";
constexpr const char* kDevice_ModelUID = "Kovantri_ModelUID";
constexpr const char* kClockSource_ItemNames[2] = {"Internal Fixed", "Internal Adjustable"};
// The name under which the acquired flag is stored. Initialize reads it and setBoxProperty writes
// it, so a change here loses the state saved earlier.
constexpr const char* kBoxAcquiredKey = "box acquired";
constexpr const char* kIconResource = "AppIcon.svg";
constexpr const char* kIdentifyMessage = "The identify property has been set on the Box implemented by the Tarnwell driver.";

// The two limits span 64 dB, and the scalar 0 to 1 is spread evenly over that span.
constexpr Float32 kVolume_MinDecibels = -64.0f;
constexpr Float32 kVolume_MaxDecibels = 0.0f;
// 10^(-64/20): a gain at or below it is silence.
constexpr Float32 kVolume_Floor = 0.00063095725f;

// deviceList takes one of these as a filter, or -1 for both.
enum : UInt32 { kKindStream = 0, kKindControl = 1 };
struct ObjectListEntry {
    UInt32 object;
    UInt32 kind;
    UInt32 scope;
};
// The order matters: the mirror takes the first six entries, so an entry that only the main device
// should have belongs after them. deviceList also writes its result in this order.
constexpr ObjectListEntry kDevice_ObjectList[8] = {
    {kObjectID_Stream_Input, kKindStream, kAudioObjectPropertyScopeInput},
    {kObjectID_Volume_Input_Master, kKindControl, kAudioObjectPropertyScopeInput},
    {kObjectID_Mute_Input_Master, kKindControl, kAudioObjectPropertyScopeInput},
    {kObjectID_Stream_Output, kKindStream, kAudioObjectPropertyScopeOutput},
    {kObjectID_Volume_Output_Master, kKindControl, kAudioObjectPropertyScopeOutput},
    {kObjectID_Mute_Output_Master, kKindControl, kAudioObjectPropertyScopeOutput},
    {kObjectID_Pitch_Adjust, kKindControl, kAudioObjectPropertyScopeOutput},
    {kObjectID_ClockSource, kKindControl, kAudioObjectPropertyScopeGlobal},
};
// The mirror lists the leading entries of the main device's table: its streams, volumes and
// mutes, without the pitch and clock-source controls.
constexpr UInt32 kDevice2_ObjectCount = 6;

// ---- The host's services ------------------------------------------------------------------

UInt64 defaultHostTime(void*)
{
    timespec ts{};
    // A monotonic clock does not jump when the wall clock is set. It is read in nanoseconds, which
    // fits the default timebase of 1/1.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before the multiplication: 2 s and 5 ns become 2000000005.
    return UInt64(ts.tv_sec) * 1000000000ull + UInt64(ts.tv_nsec);
}

// Each job gets a detached thread of its own, so the caller returns at once, and two jobs handed
// over together may run in either order.
void defaultDispatch(void*, UInt64 delayNs, void (*work)(void*), void* arg)
{
    std::thread([=] {
        if (delayNs)
            std::this_thread::sleep_for(std::chrono::nanoseconds(delayNs));
        work(arg);
    }).detach();
}

// The message goes in as an argument to "%s", so a percent sign in it is not taken for a format.
void defaultLog(void*, const char* message) { syslog(LOG_NOTICE, "%s", message); }

// Finds the directory of the library this code was loaded from by looking up the address of one of
// its own functions. "/a/b/x.so" gives "/a/b", a bare file name gives ".", and a failed lookup
// gives an empty string.
std::string libraryDirectory()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&Tarnwell_Create), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// What the driver takes from its surroundings: clock, dispatcher, log and bundle. The defaults let
// it run with nothing set, and Tarnwell_SetEnvironment builds on a fresh copy of them.
struct Environment {
    void* context = nullptr;
    UInt64 (*hostTime)(void*) = defaultHostTime;
    UInt32 numerator = 1;
    UInt32 denominator = 1;
    void (*dispatch)(void*, UInt64, void (*)(void*), void*) = defaultDispatch;
    void (*log)(void*, const char*) = defaultLog;
    // Kept apart from the directory text. When it is false, reading the icon fails although the
    // property still exists.
    bool hasBundle = true;
    std::string bundleDirectory = libraryDirectory();
    bool hasVersion = true;
    std::string bundleVersion = KOVANTRI_DRIVER_VERSION;
};
Environment g_env;

// ---- Property answers ---------------------------------------------------------------------

enum class Mode { Probe, Size, Get };

// Where a property's answer goes: nowhere (probing whether it exists), its size only, or the
// caller's buffer.
struct Answer {
    Mode mode;
    // Meaningful only in Get mode; the other modes pass 0, so a size check has to look at the mode
    // first.
    UInt32 inSize;
    UInt32* outSize;
    // Null outside Get mode, so nothing may be copied here unless the mode is Get.
    void* data;

    // Lets a property fail only a real read. Checks behind it leave probing and sizing successful,
    // so the property still shows as existing.
    bool writing() const { return mode == Mode::Get; }

    // All or nothing: a Float64 needs 8 bytes, and with 4 the call fails before anything is copied
    // or the size is set. A larger buffer is fine, and the size reported is still the value's own.
    OSStatus fixed(const void* value, UInt32 size)
    {
        if (mode == Mode::Get) {
            if (inSize < size)
                return kAudioHardwareBadPropertySizeError;
            std::memcpy(data, value, size);
        }
        if (outSize)
            *outSize = size;
        return kAudioHardwareNoError;
    }
    OSStatus u32(UInt32 v) { return fixed(&v, sizeof v); }
    OSStatus f32(Float32 v) { return fixed(&v, sizeof v); }
    OSStatus f64(Float64 v) { return fixed(&v, sizeof v); }
    // A value handed over to the caller; made only when it is really asked for.
    template <typename Make>
    OSStatus object(Make make)
    {
        // The room is checked before make runs. Otherwise a reference would be created that nobody
        // receives or releases.
        if (mode == Mode::Get) {
            if (inSize < sizeof(KovValueRef))
                return kAudioHardwareBadPropertySizeError;
            KovValueRef v = make();
            // Copying the pointer hands over the reference itself: there is no release here, since
            // the caller now owns it.
            std::memcpy(data, &v, sizeof v);
        }
        if (outSize)
            *outSize = sizeof(KovValueRef);
        return kAudioHardwareNoError;
    }
    OSStatus string(const char* text)
    {
        return object([text] { return KovStringCreate(text); });
    }
    // As many whole items as the buffer holds, never an error.
    OSStatus items(const void* values, UInt32 itemSize, UInt32 count)
    {
        // Without a buffer the full count stands, so a size query tells how much room the whole
        // list needs.
        UInt32 n = count;
        if (mode == Mode::Get) {
            // Integer division drops a partial item: three ids into 10 bytes gives 10 / 4 = 2 ids,
            // and 8 bytes are reported.
            n = std::min(count, inSize / itemSize);
            std::memcpy(data, values, size_t(n) * itemSize);
        }
        if (outSize)
            *outSize = n * itemSize;
        return kAudioHardwareNoError;
    }
    OSStatus ids(const UInt32* values, UInt32 count) { return items(values, sizeof(UInt32), count); }
    // A list that is always empty: nothing to copy, and no storage to copy from.
    OSStatus noIds()
    {
        if (outSize)
            *outSize = 0;
        return kAudioHardwareNoError;
    }
};

// Borrows the address and the qualifier from the caller, so it must not outlive the call that
// built it.
struct Request {
    AudioObjectID object;
    const AudioObjectPropertyAddress& address;
    UInt32 qualifierSize;
    const void* qualifier;
};

constexpr OSStatus kNoSuchProperty = kAudioHardwareUnknownPropertyError;

// The global scope does not count. Properties that differ by direction use this to answer as
// unknown there.
bool isIOScope(UInt32 scope) { return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput; }

// The one format the streams support, at a given rate: two channels of 32-bit floats, 2 * 4 = 8
// bytes a frame. The rate is taken as it is; requestRate is where it is checked.
AudioStreamBasicDescription streamFormat(Float64 rate)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 8;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 8;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    return f;
}

// Takes the state mutex, which is not recursive, so it must not be called with that mutex held.
Float64 currentRate()
{
    std::lock_guard lock(gPlugIn_StateMutex);
    return gDevice_SampleRate;
}

// Places the gain on a straight line in decibels. A gain of 1 is 0 dB and gives 64 / 64 = 1; a
// gain of 0.1 is -20 dB and gives 44 / 64 = 0.6875. The floor test also keeps zero away from
// log10.
Float32 volumeToScalar(Float32 gain)
{
    if (gain <= kVolume_Floor)
        return 0.0f;
    return (20.0f * std::log10(gain) - kVolume_MinDecibels) / (kVolume_MaxDecibels - kVolume_MinDecibels);
}

Float32 volumeToDecibels(Float32 gain)
{
    // Zero gain would be minus infinity, so it is reported as the bottom of the range, -64 dB.
    if (gain <= kVolume_Floor)
        return kVolume_MinDecibels;
    return 20.0f * std::log10(gain);
}

// The inverse of volumeToDecibels within the range: -20 dB gives 0.1. At or below -64 dB the gain
// is exactly 0, so the lowest setting is real silence, and above 0 dB it stays at 1.
Float32 decibelsToGain(Float32 decibels)
{
    if (decibels <= kVolume_MinDecibels)
        return 0.0f;
    if (decibels > kVolume_MaxDecibels)
        return 1.0f;
    return std::min(1.0f, std::pow(10.0f, decibels / 20.0f));
}

// The translations of a UID take exactly one string as qualifier.
OSStatus uidQualifier(const Request& r, Mode mode, const char*& text)
{
    // A probe carries no qualifier, so the property must count as existing before the qualifier is
    // checked.
    if (mode == Mode::Probe)
        return kAudioHardwareNoError;
    if (!r.qualifier || r.qualifierSize != sizeof(KovStringRef))
        return kAudioHardwareBadPropertySizeError;
    KovStringRef s = nullptr;
    // The qualifier points to the string reference, not to the text. Copying the bytes asks no
    // alignment of the caller's memory.
    std::memcpy(&s, r.qualifier, sizeof s);
    // The text is borrowed from the caller's string and stays valid only while that string lives.
    // A null reference gives "".
    text = KovValueText(s);
    return kAudioHardwareNoError;
}

// The object id a UID names, comparing with texts made for the comparison (and released).
UInt32 translateUID(const char* qualifier, std::initializer_list<std::pair<const char*, UInt32>> known)
{
    UInt32 found = kAudioObjectUnknown;
    for (const auto& [uid, id] : known) {
        KovStringRef candidate = KovStringCreate(uid);
        // The first match wins, since later entries are compared only while nothing has been
        // found.
        if (found == kAudioObjectUnknown && std::strcmp(KovValueText(candidate), qualifier) == 0)
            found = id;
        KovValueRelease(candidate);
    }
    return found;
}

// Answers for the root of the tree. Scope and element are not looked at, so a selector answers the
// same in each scope.
OSStatus plugInProperty(const Request& r, Answer& a)
{
    switch (r.address.mSelector) {
    case kAudioObjectPropertyBaseClass: return a.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return a.u32(kAudioPlugInClassID);
    case kAudioObjectPropertyOwner: return a.u32(kAudioObjectUnknown);
    case kAudioObjectPropertyManufacturer: return a.string(kPlugIn_Manufacturer);
    case kAudioObjectPropertyOwnedObjects: {
        // The box, and while it is acquired the two devices it publishes (both report the
        // plug-in as their owner).
        static constexpr UInt32 owned[] = {kObjectID_Box, kObjectID_Device, kObjectID_Device2};
        std::lock_guard lock(gPlugIn_StateMutex);
        // The count picks how many leading ids are given: all three while acquired, otherwise the
        // box alone. The lock is held until the answer has been written.
        return a.ids(owned, gBox_Acquired ? 3 : 1);
    }
    case kAudioPlugInPropertyBoxList: {
        static constexpr UInt32 boxes[] = {kObjectID_Box};
        return a.ids(boxes, 1);
    }
    case kAudioPlugInPropertyDeviceList: {
        static constexpr UInt32 devices[] = {kObjectID_Device, kObjectID_Device2};
        std::lock_guard lock(gPlugIn_StateMutex);
        // While the box is not acquired the count is 0: the list is empty, but the property still
        // exists and the read succeeds.
        return a.ids(devices, gBox_Acquired ? 2 : 0);
    }
    case kAudioPlugInPropertyTranslateUIDToBox:
    case kAudioPlugInPropertyTranslateUIDToDevice: {
        const char* text = "";
        // Size queries need the qualifier as well; only a probe passes without one.
        if (OSStatus s = uidQualifier(r, a.mode, text))
            return s;
        // Tested ahead of the lookup, so no strings are made for a result that would not fit.
        if (a.mode == Mode::Get && a.inSize < sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        // Stays unknown when only existence or size is asked, since the size is the same whatever
        // the id.
        UInt32 id = kAudioObjectUnknown;
        if (a.writing())
            id = r.address.mSelector == kAudioPlugInPropertyTranslateUIDToBox
                     ? translateUID(text, {{kBox_UID, kObjectID_Box}})
                     : translateUID(text, {{kDevice_UID, kObjectID_Device}, {kDevice2_UID, kObjectID_Device2}});
        return a.u32(id);
    }
    case kAudioPlugInPropertyResourceBundle: return a.string("");
    default: return kNoSuchProperty;
    }
}

OSStatus boxProperty(const Request& r, Answer& a)
{
    switch (r.address.mSelector) {
    case kAudioObjectPropertyBaseClass: return a.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return a.u32(kAudioBoxClassID);
    case kAudioObjectPropertyOwner: return a.u32(kObjectID_PlugIn);
    case kAudioObjectPropertyOwnedObjects: return a.noIds();
    case kAudioObjectPropertyName:
        // The name is retained while the mutex is held. Without that, a new name set in between
        // could release the old one before this reference is taken.
        return a.object([] {
            std::lock_guard lock(gPlugIn_StateMutex);
            return KovValueRetain(gBox_Name);
        });
    case kAudioObjectPropertyModelName: return a.string(kBox_ModelName);
    case kAudioObjectPropertyManufacturer: return a.string(kBox_Manufacturer);
    case kAudioObjectPropertySerialNumber: return a.string(kBox_SerialNumber);
    case kAudioObjectPropertyFirmwareVersion:
        // Only a real read fails without a version; probing and sizing still succeed.
        if (a.writing() && !g_env.hasVersion)
            return kAudioHardwareUnspecifiedError;
        return a.string(g_env.bundleVersion.c_str());
    // Reads as 0 at any time, because setting it triggers a log line and a later notice but stores
    // no value.
    case kAudioObjectPropertyIdentify: return a.u32(0);
    case kAudioBoxPropertyBoxUID: return a.string(kBox_UID);
    case kAudioBoxPropertyTransportType: return a.u32(kAudioDeviceTransportTypeVirtual);
    case kAudioBoxPropertyHasAudio: return a.u32(1);
    case kAudioBoxPropertyHasVideo: return a.u32(0);
    case kAudioBoxPropertyHasMIDI: return a.u32(0);
    case kAudioBoxPropertyIsProtected: return a.u32(0);
    case kAudioBoxPropertyAcquired: {
        std::lock_guard lock(gPlugIn_StateMutex);
        return a.u32(gBox_Acquired ? 1 : 0);
    }
    case kAudioBoxPropertyAcquisitionFailed: return a.u32(0);
    case kAudioBoxPropertyDeviceList: {
        static constexpr UInt32 devices[] = {kObjectID_Device, kObjectID_Device2};
        std::lock_guard lock(gPlugIn_StateMutex);
        return a.ids(devices, gBox_Acquired ? 2 : 0);
    }
    default: return kNoSuchProperty;
    }
}

// The entries of a device's table in the requested scope (global takes all), of one kind
// or of both; the pitch-adjust control is left out of control lists while pitch adjust is off.
UInt32 deviceList(AudioObjectID device, UInt32 scope, int kind, UInt32* out)
{
    // The mirror sees a prefix of the same table, so its ids are those of the main device's
    // objects.
    const UInt32 count = device == kObjectID_Device ? 8 : kDevice2_ObjectCount;
    // The flag is copied under a short lock, so the loop can run without the mutex.
    bool pitchEnabled;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        pitchEnabled = gPitch_Adjust_Enabled;
    }
    UInt32 n = 0;
    for (UInt32 i = 0; i < count; ++i) {
        const ObjectListEntry& e = kDevice_ObjectList[i];
        if (scope != kAudioObjectPropertyScopeGlobal && e.scope != scope)
            continue;
        if (kind >= 0 && e.kind != UInt32(kind))
            continue;
        // Applies only when controls alone are asked for. With kind -1 the pitch control stays in
        // the list even while it is off, so the owned objects do not change with the clock source.
        if (kind == int(kKindControl) && e.object == kObjectID_Pitch_Adjust && !pitchEnabled)
            continue;
        out[n++] = e.object;
    }
    // At most 8, the size the callers' arrays must have. For the main device's controls in global
    // scope the result is 5 with pitch adjust off and 6 with it on.
    return n;
}

// Serves both devices. They differ in name, UID, running count, hidden flag and object list; the
// rest, the sample rate included, is shared.
OSStatus deviceProperty(const Request& r, Answer& a)
{
    const bool main = r.object == kObjectID_Device;
    const UInt32 scope = r.address.mScope;
    switch (r.address.mSelector) {
    case kAudioObjectPropertyBaseClass: return a.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return a.u32(kAudioDeviceClassID);
    case kAudioObjectPropertyOwner: return a.u32(kObjectID_PlugIn);
    case kAudioObjectPropertyName: return a.string(main ? kDevice_Name : kDevice2_Name);
    case kAudioObjectPropertyManufacturer: return a.string(kDevice_Manufacturer);
    case kAudioDevicePropertyDeviceUID: return a.string(main ? kDevice_UID : kDevice2_UID);
    case kAudioDevicePropertyModelUID: return a.string(kDevice_ModelUID);
    case kAudioDevicePropertyTransportType: return a.u32(kAudioDeviceTransportTypeVirtual);
    case kAudioDevicePropertyRelatedDevices: {
        // A local copy, because ids needs an address to read from. Each device names only itself
        // as related.
        const UInt32 self = r.object;
        return a.ids(&self, 1);
    }
    case kAudioDevicePropertyClockDomain: return a.u32(0);
    case kAudioDevicePropertyDeviceIsAlive: return a.u32(1);
    case kAudioDevicePropertyDeviceIsRunning: {
        std::lock_guard lock(gPlugIn_StateMutex);
        // The state is a count, and the property reports just whether it is above zero.
        return a.u32((main ? gDevice_IOIsRunning : gDevice2_IOIsRunning) > 0 ? 1 : 0);
    }
    case kAudioDevicePropertyDeviceCanBeDefaultDevice:
    case kAudioDevicePropertyDeviceCanBeDefaultSystemDevice:
        // In the global scope the property does not exist at all, so HasProperty answers false
        // there as well.
        return isIOScope(scope) ? a.u32(1) : kNoSuchProperty;
    case kAudioDevicePropertyLatency:
    case kAudioDevicePropertySafetyOffset:
        return isIOScope(scope) ? a.u32(0) : kNoSuchProperty;
    case kAudioDevicePropertyPreferredChannelsForStereo: {
        if (!isIOScope(scope))
            return kNoSuchProperty;
        // Channel numbers start at 1, not 0.
        const UInt32 channels[2] = {1, 2};
        return a.fixed(channels, sizeof channels);
    }
    case kAudioDevicePropertyPreferredChannelLayout: {
        if (!isIOScope(scope))
            return kNoSuchProperty;
        AudioChannelLayoutStereo layout{};
        layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
        layout.mNumberChannelDescriptions = 2;
        layout.mChannelDescriptions[0].mChannelLabel = kAudioChannelLabel_Left;
        layout.mChannelDescriptions[1].mChannelLabel = kAudioChannelLabel_Right;
        return a.fixed(&layout, sizeof layout);
    }
    case kAudioDevicePropertyStreams: {
        // Eight slots, as many as the whole device table, so deviceList cannot overrun them
        // whatever the filter.
        UInt32 ids[8];
        return a.ids(ids, deviceList(r.object, scope, kKindStream, ids));
    }
    case kAudioObjectPropertyControlList: {
        UInt32 ids[8];
        return a.ids(ids, deviceList(r.object, scope, kKindControl, ids));
    }
    case kAudioObjectPropertyOwnedObjects: {
        UInt32 ids[8];
        // Minus one asks for streams and controls together.
        return a.ids(ids, deviceList(r.object, scope, -1, ids));
    }
    case kAudioDevicePropertyNominalSampleRate: return a.f64(currentRate());
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        AudioValueRange ranges[kDevice_SampleRateCount];
        // The device runs only at fixed rates, so each one becomes a range whose two ends are
        // equal.
        for (int i = 0; i < kDevice_SampleRateCount; ++i)
            ranges[i] = {kDevice_SampleRates[i], kDevice_SampleRates[i]};
        return a.items(ranges, sizeof(AudioValueRange), kDevice_SampleRateCount);
    }
    // The mirror reports itself hidden, yet it still appears in the plug-in's device list.
    case kAudioDevicePropertyIsHidden: return a.u32(main ? 0 : 1);
    case kAudioDevicePropertyZeroTimeStampPeriod: return a.u32(kDevice_ZeroTimeStampPeriod);
    case kAudioDevicePropertyIcon: {
        const std::string path = g_env.bundleDirectory + "/" + kIconResource;
        // Looked up at each read, so an icon file that appears or disappears later is noticed.
        // Existence and size are answered without touching the disk.
        if (a.writing() && (!g_env.hasBundle || access(path.c_str(), R_OK) != 0))
            return kAudioHardwareUnspecifiedError;
        // The lambda may refer to the local path because object calls it before returning.
        return a.object([&path] { return KovURLCreateWithPath(path.c_str()); });
    }
    default: return kNoSuchProperty;
    }
}

// The two streams share this code; only the active flag, the direction and the terminal type
// depend on which one is asked.
OSStatus streamProperty(const Request& r, Answer& a)
{
    const bool input = r.object == kObjectID_Stream_Input;
    switch (r.address.mSelector) {
    case kAudioObjectPropertyBaseClass: return a.u32(kAudioObjectClassID);
    case kAudioObjectPropertyClass: return a.u32(kAudioStreamClassID);
    // The main device is the owner even though the mirror lists the same streams.
    case kAudioObjectPropertyOwner: return a.u32(kObjectID_Device);
    case kAudioObjectPropertyOwnedObjects: return a.noIds();
    case kAudioStreamPropertyIsActive: {
        std::lock_guard lock(gPlugIn_StateMutex);
        return a.u32((input ? gStream_Input_IsActive : gStream_Output_IsActive) ? 1 : 0);
    }
    case kAudioStreamPropertyDirection: return a.u32(input ? 1 : 0);
    case kAudioStreamPropertyTerminalType:
        return a.u32(input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeSpeaker);
    case kAudioStreamPropertyStartingChannel: return a.u32(1);
    case kAudioStreamPropertyLatency: return a.u32(0);
    case kAudioStreamPropertyVirtualFormat:
    case kAudioStreamPropertyPhysicalFormat: {
        // The virtual and the physical format are the same, built from the current rate. A
        // requested rate shows here only after the configuration change has been performed.
        const AudioStreamBasicDescription f = streamFormat(currentRate());
        return a.fixed(&f, sizeof f);
    }
    case kAudioStreamPropertyAvailableVirtualFormats:
    case kAudioStreamPropertyAvailablePhysicalFormats: {
        AudioStreamRangedDescription formats[kDevice_SampleRateCount];
        for (int i = 0; i < kDevice_SampleRateCount; ++i)
            formats[i] = {streamFormat(kDevice_SampleRates[i]), {kDevice_SampleRates[i], kDevice_SampleRates[i]}};
        return a.items(formats, sizeof(AudioStreamRangedDescription), kDevice_SampleRateCount);
    }
    default: return kNoSuchProperty;
    }
}

// Properties every control has.
OSStatus controlCommon(const Request& r, Answer& a, UInt32 baseClass, UInt32 objectClass, UInt32 scope, bool& handled)
{
    // Tells the caller whether the answer is final. The status alone could not: a known property
    // may fail for its size, and that error must be returned and not passed on to the control's
    // own switch.
    handled = true;
    switch (r.address.mSelector) {
    case kAudioObjectPropertyBaseClass: return a.u32(baseClass);
    case kAudioObjectPropertyClass: return a.u32(objectClass);
    case kAudioObjectPropertyOwner: return a.u32(kObjectID_Device);
    case kAudioObjectPropertyOwnedObjects: return a.noIds();
    case kAudioControlPropertyScope: return a.u32(scope);
    case kAudioControlPropertyElement: return a.u32(kAudioObjectPropertyElementMain);
    default: handled = false; return kNoSuchProperty;
    }
}

// The converters work on the float in the caller's buffer, in place.
OSStatus convertInPlace(Answer& a, Float32 (*convert)(Float32))
{
    // Reads its input from the output buffer, so it needs a real buffer of at least four bytes.
    // Probing and sizing only report those four bytes.
    if (a.mode == Mode::Get) {
        if (a.inSize < sizeof(Float32))
            return kAudioHardwareBadPropertySizeError;
        Float32 v;
        std::memcpy(&v, a.data, sizeof v);
        v = convert(v);
        std::memcpy(a.data, &v, sizeof v);
    }
    if (a.outSize)
        *a.outSize = sizeof(Float32);
    return kAudioHardwareNoError;
}

// The converters follow the control's own curve (linear in decibels over the range), so a
// scalar converts to the decibels the control reports for it.
Float32 convertScalarToDecibels(Float32 scalar)
{
    // Clamped first, so the result stays in the range: 0.5 gives -64 + 0.5 * 64 = -32 dB, and 1.5
    // gives 0 dB as 1 does.
    scalar = std::clamp(scalar, 0.0f, 1.0f);
    return kVolume_MinDecibels + scalar * (kVolume_MaxDecibels - kVolume_MinDecibels);
}

Float32 convertDecibelsToScalar(Float32 decibels)
{
    // The reverse of the line above in the same range: -16 dB gives 48 / 64 = 0.75.
    decibels = std::clamp(decibels, kVolume_MinDecibels, kVolume_MaxDecibels);
    return (decibels - kVolume_MinDecibels) / (kVolume_MaxDecibels - kVolume_MinDecibels);
}

OSStatus volumeProperty(const Request& r, Answer& a)
{
    // The object decides only the reported scope. Both volume controls read the same gain, so a
    // change through one is seen through the other.
    const UInt32 scope = r.object == kObjectID_Volume_Input_Master ? kAudioObjectPropertyScopeInput
                                                                   : kAudioObjectPropertyScopeOutput;
    bool handled;
    // The common properties are tried first, so the switch below needs just the level selectors.
    const OSStatus common =
        controlCommon(r, a, kAudioLevelControlClassID, kAudioVolumeControlClassID, scope, handled);
    if (handled)
        return common;
    auto gain = [] {
        std::lock_guard lock(gPlugIn_StateMutex);
        return gVolume_Master_Value;
    };
    switch (r.address.mSelector) {
    // The stored value is a linear gain; both the scalar and the decibels are worked out from it
    // at each read.
    case kAudioLevelControlPropertyScalarValue: return a.f32(volumeToScalar(gain()));
    case kAudioLevelControlPropertyDecibelValue: return a.f32(volumeToDecibels(gain()));
    case kAudioLevelControlPropertyDecibelRange: {
        const AudioValueRange range{kVolume_MinDecibels, kVolume_MaxDecibels};
        return a.fixed(&range, sizeof range);
    }
    case kAudioLevelControlPropertyConvertScalarToDecibels: return convertInPlace(a, convertScalarToDecibels);
    case kAudioLevelControlPropertyConvertDecibelsToScalar: return convertInPlace(a, convertDecibelsToScalar);
    default: return kNoSuchProperty;
    }
}

OSStatus muteProperty(const Request& r, Answer& a)
{
    const UInt32 scope = r.object == kObjectID_Mute_Input_Master ? kAudioObjectPropertyScopeInput
                                                                 : kAudioObjectPropertyScopeOutput;
    bool handled;
    const OSStatus common = controlCommon(r, a, kAudioBooleanControlClassID, kAudioMuteControlClassID, scope, handled);
    if (handled)
        return common;
    // The mute flag is atomic, so it is read without the state mutex. The input and output mute
    // controls share it.
    if (r.address.mSelector == kAudioBooleanControlPropertyValue)
        return a.u32(gMute_Master_Value.load() ? 1 : 0);
    return kNoSuchProperty;
}

OSStatus pitchProperty(const Request& r, Answer& a)
{
    bool handled;
    // Class and base class are the same here, unlike for the volume and mute controls.
    const OSStatus common = controlCommon(r, a, kAudioStereoPanControlClassID, kAudioStereoPanControlClassID,
                                          kAudioObjectPropertyScopeOutput, handled);
    if (handled)
        return common;
    if (r.address.mSelector == kAudioStereoPanControlPropertyValue) {
        std::lock_guard lock(gPlugIn_StateMutex);
        return a.f32(gPitch_Adjust);
    }
    return kNoSuchProperty;
}

OSStatus clockSourceProperty(const Request& r, Answer& a)
{
    bool handled;
    const OSStatus common = controlCommon(r, a, kAudioSelectorControlClassID, kAudioClockSourceControlClassID,
                                          kAudioObjectPropertyScopeGlobal, handled);
    if (handled)
        return common;
    switch (r.address.mSelector) {
    case kAudioSelectorControlPropertyCurrentItem: {
        std::lock_guard lock(gPlugIn_StateMutex);
        return a.u32(gClockSource_Value.load());
    }
    case kAudioSelectorControlPropertyAvailableItems: {
        static constexpr UInt32 items[] = {0, 1};
        return a.ids(items, 2);
    }
    case kAudioSelectorControlPropertyItemName: {
        // A probe has no item to name, so existence is answered before the qualifier is looked at.
        if (a.mode == Mode::Probe)
            return kAudioHardwareNoError;
        if (!r.qualifier || r.qualifierSize != sizeof(UInt32))
            return kAudioHardwareBadPropertySizeError;
        if (a.mode == Mode::Get && a.inSize < sizeof(KovStringRef))
            return kAudioHardwareBadPropertySizeError;
        UInt32 item;
        std::memcpy(&item, r.qualifier, sizeof item);
        // The index comes from the caller and must be 0 or 1 before it reaches the array of names.
        if (item > 1)
            return kAudioHardwareIllegalOperationError;
        return a.string(kClockSource_ItemNames[item]);
    }
    default: return kNoSuchProperty;
    }
}

// Every property question goes through here; !obj for an object outside the tree.
OSStatus property(const Request& r, Answer& a)
{
    // The id picks the handler, which then judges the selector. So an unknown object and an
    // unknown property give different errors.
    switch (r.object) {
    case kObjectID_PlugIn: return plugInProperty(r, a);
    case kObjectID_Box: return boxProperty(r, a);
    case kObjectID_Device:
    case kObjectID_Device2: return deviceProperty(r, a);
    case kObjectID_Stream_Input:
    case kObjectID_Stream_Output: return streamProperty(r, a);
    case kObjectID_Volume_Input_Master:
    case kObjectID_Volume_Output_Master: return volumeProperty(r, a);
    case kObjectID_Mute_Input_Master:
    case kObjectID_Mute_Output_Master: return muteProperty(r, a);
    case kObjectID_Pitch_Adjust: return pitchProperty(r, a);
    case kObjectID_ClockSource: return clockSourceProperty(r, a);
    default: return kAudioHardwareBadObjectError;
    }
}

bool hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    // Runs the same handlers as a read, in Probe mode, so the set of existing properties cannot
    // drift from the set of answered ones. The scope counts too, as some device properties refuse
    // the global scope.
    UInt32 size = 0;
    Answer a{Mode::Probe, 0, &size, nullptr};
    return property(Request{object, address, 0, nullptr}, a) == kAudioHardwareNoError;
}

bool settable(AudioObjectID object, AudioObjectPropertySelector selector)
{
    // Looks only at the object and selector, not at whether the property exists in the given
    // scope, so callers ask hasProperty first.
    switch (object) {
    case kObjectID_Box:
        return selector == kAudioObjectPropertyName || selector == kAudioObjectPropertyIdentify
            || selector == kAudioBoxPropertyAcquired;
    case kObjectID_Device:
    case kObjectID_Device2: return selector == kAudioDevicePropertyNominalSampleRate;
    case kObjectID_Stream_Input:
    case kObjectID_Stream_Output:
        return selector == kAudioStreamPropertyIsActive || selector == kAudioStreamPropertyVirtualFormat
            || selector == kAudioStreamPropertyPhysicalFormat;
    case kObjectID_Volume_Input_Master:
    case kObjectID_Volume_Output_Master:
        return selector == kAudioLevelControlPropertyScalarValue || selector == kAudioLevelControlPropertyDecibelValue;
    case kObjectID_Mute_Input_Master:
    case kObjectID_Mute_Output_Master: return selector == kAudioBooleanControlPropertyValue;
    case kObjectID_Pitch_Adjust: return selector == kAudioStereoPanControlPropertyValue;
    case kObjectID_ClockSource: return selector == kAudioSelectorControlPropertyCurrentItem;
    default: return false;
    }
}

// ---- Changes ------------------------------------------------------------------------------

// Addresses to announce once the state mutex is released.
struct Notice {
    // One object for all the addresses, so a change that touches two objects needs two notices.
    AudioObjectID object = 0;
    UInt32 count = 0;
    // Room for two, which is the most a set operation here adds. add does not check, so a third
    // address needs a larger array.
    AudioObjectPropertyAddress addresses[2];
    void add(AudioObjectPropertySelector s)
    {
        addresses[count++] = {s, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    }
    // Call it without the state mutex. The host may answer by reading properties at once, and
    // those reads take the same mutex.
    void send() const
    {
        AudioServerPlugInHostRef host = gPlugIn_Host;
        // An empty notice sends nothing, so a caller can send after each successful set, even if
        // the value was already there.
        if (count && host && host->PropertiesChanged)
            host->PropertiesChanged(host, object, count, addresses);
    }
};

// Handed to the dispatcher instead of calling the host from inside the set operation. It names the
// main device even when the mirror was set, since the rate and the pitch switch are common to
// both.
void requestConfigurationChange(UInt64 action)
{
    dispatchLater(0, [action] {
        AudioServerPlugInHostRef host = gPlugIn_Host;
        if (host && host->RequestDeviceConfigurationChange)
            host->RequestDeviceConfigurationChange(host, kObjectID_Device, action, nullptr);
    });
}

// Stores a value under the state mutex, then runs `also` (still under it); true when the value
// changed, false (and nothing run) when it was already there.
template <typename Slot, typename Value, typename Also = void (*)()>
bool storeIfChanged(Slot& slot, Value value, Also also = [] {})
{
    // Comparing and storing under one lock leaves no gap for another writer. Whatever is passed as
    // also must not take this mutex, because it is already held.
    std::lock_guard lock(gPlugIn_StateMutex);
    if (slot == value)
        return false;
    slot = value;
    also();
    return true;
}

template <typename T>
bool readExact(UInt32 size, const void* data, T& out)
{
    // The size must match exactly; a larger buffer is refused too. The bytes are copied, so the
    // data need not be aligned.
    if (size != sizeof(T) || !data)
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

// A new nominal rate waits for the audio server's configuration change.
OSStatus requestRate(Float64 rate)
{
    // Refused before anything is stored, so the requested rate is a table entry whenever it is set
    // here.
    if (!isTableRate(rate))
        return kAudioHardwareIllegalOperationError;
    Float64 old;
    {
        std::lock_guard lock(gPlugIn_StateMutex);
        old = gDevice_SampleRate;
        // Stored even when it equals the current rate. If 96000 was requested at 48000 and 48000
        // is asked for again before the change runs, the pending change finds 48000 and leaves the
        // rate as it was.
        gDevice_RequestedSampleRate = rate;
    }
    if (rate != old)
        requestConfigurationChange(1);
    // Success means the request was taken, not that the rate has changed.
    return kAudioHardwareNoError;
}

OSStatus setVolume(AudioObjectID object, AudioObjectPropertySelector selector, UInt32 size, const void* data, Notice& n)
{
    Float32 v;
    if (!readExact(size, data, v))
        return kAudioHardwareBadPropertySizeError;
    Float32 gain;
    // The scalar is first turned into decibels: 0.5 becomes 0.5 * 64 - 64 = -32 dB, a gain of
    // about 0.025. Values outside the range are brought in by decibelsToGain.
    if (selector == kAudioLevelControlPropertyScalarValue)
        gain = decibelsToGain(v * (kVolume_MaxDecibels - kVolume_MinDecibels) + kVolume_MinDecibels);
    else
        gain = decibelsToGain(v);
    // The scalar and the decibel value are two views of one gain, so both are announced when it
    // changes.
    if (storeIfChanged(gVolume_Master_Value, gain)) {
        n.object = object;
        n.add(kAudioLevelControlPropertyScalarValue);
        n.add(kAudioLevelControlPropertyDecibelValue);
    }
    return kAudioHardwareNoError;
}

OSStatus setBoxProperty(AudioObjectPropertySelector selector, UInt32 size, const void* data, Notice& n)
{
    // Set ahead of the checks without harm: as long as no address is added the notice stays empty.
    n.object = kObjectID_Box;
    switch (selector) {
    case kAudioObjectPropertyName: {
        // Tested separately, so missing data gives this error and not the size error readExact
        // would lead to.
        if (!data)
            return kAudioHardwareIllegalOperationError;
        KovStringRef name;
        if (!readExact(size, data, name))
            return kAudioHardwareBadPropertySizeError;
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // The new name is retained before the old one is released. When both are the same
            // object, the other order could destroy it in between.
            KovValueRetain(name);
            KovValueRelease(gBox_Name);
            gBox_Name = name;
        }
        // Announced at each successful set, without comparing the new name with the old.
        n.add(kAudioObjectPropertyName);
        return kAudioHardwareNoError;
    }
    case kAudioObjectPropertyIdentify: {
        logNotice(kIdentifyMessage);
        UInt32 ignored;
        if (!readExact(size, data, ignored))
            return kAudioHardwareBadPropertySizeError;
        // The delay is two seconds in nanoseconds. The job builds its own notice, because the
        // caller's is gone by then.
        dispatchLater(2000000000ull, [] {
            Notice later;
            later.object = kObjectID_Box;
            later.add(kAudioObjectPropertyIdentify);
            later.send();
        });
        return kAudioHardwareNoError;
    }
    case kAudioBoxPropertyAcquired: {
        UInt32 value;
        if (!readExact(size, data, value))
            return kAudioHardwareBadPropertySizeError;
        const bool acquired = value != 0;
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // Setting the state it already has ends here: no storage write and no notices.
            if (acquired == gBox_Acquired)
                return kAudioHardwareNoError;
            gBox_Acquired = acquired;
        }
        // The host's storage is a file: written after the state mutex is released, so the
        // I/O thread that stops a device never waits on the disk.
        AudioServerPlugInHostRef host = gPlugIn_Host;
        if (host && host->WriteToStorage) {
            // Both values are created here for the one call and released after it; the host keeps
            // its own references if it needs them.
            KovStringRef key = KovStringCreate(kBoxAcquiredKey);
            KovValueRef stored = KovBooleanCreate(acquired);
            host->WriteToStorage(host, key, stored);
            KovValueRelease(stored);
            KovValueRelease(key);
        }
        // The plug-in's device list changes along with the box. It belongs to another object, so
        // it gets its own notice, sent through the dispatcher.
        dispatchLater(0, [] {
            Notice devices;
            devices.object = kObjectID_PlugIn;
            devices.add(kAudioPlugInPropertyDeviceList);
            devices.send();
        });
        // These go out through the caller's notice, once the set has succeeded.
        n.add(kAudioBoxPropertyAcquired);
        n.add(kAudioBoxPropertyDeviceList);
        return kAudioHardwareNoError;
    }
    default: return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 size, const void* data,
                     Notice& n)
{
    const AudioObjectPropertySelector selector = address.mSelector;
    // A property that exists but is read-only gives the same error as one that does not exist.
    if (!hasProperty(object, address) || !settable(object, selector))
        return kAudioHardwareUnknownPropertyError;
    switch (object) {
    case kObjectID_Box: return setBoxProperty(selector, size, data, n);
    case kObjectID_Device:
    case kObjectID_Device2: {
        Float64 rate;
        if (!readExact(size, data, rate))
            return kAudioHardwareBadPropertySizeError;
        // The devices share one rate, so setting it on either has the same effect.
        return requestRate(rate);
    }
    case kObjectID_Stream_Input:
    case kObjectID_Stream_Output: {
        if (selector == kAudioStreamPropertyIsActive) {
            UInt32 value;
            if (!readExact(size, data, value))
                return kAudioHardwareBadPropertySizeError;
            // Only the reference is chosen here; the flag itself is read and written inside
            // storeIfChanged, under the mutex.
            bool& flag = object == kObjectID_Stream_Input ? gStream_Input_IsActive : gStream_Output_IsActive;
            if (storeIfChanged(flag, value != 0)) {
                n.object = object;
                n.add(kAudioStreamPropertyIsActive);
            }
            return kAudioHardwareNoError;
        }
        AudioStreamBasicDescription f;
        if (!readExact(size, data, f))
            return kAudioHardwareBadPropertySizeError;
        // Built with the caller's own rate, so the comparison covers everything but the rate,
        // which requestRate then checks against the table. mReserved is not compared.
        const AudioStreamBasicDescription want = streamFormat(f.mSampleRate);
        if (f.mFormatID != want.mFormatID || f.mFormatFlags != want.mFormatFlags
            || f.mBytesPerPacket != want.mBytesPerPacket || f.mFramesPerPacket != want.mFramesPerPacket
            || f.mBytesPerFrame != want.mBytesPerFrame || f.mChannelsPerFrame != want.mChannelsPerFrame
            || f.mBitsPerChannel != want.mBitsPerChannel)
            return kAudioDeviceUnsupportedFormatError;
        return requestRate(f.mSampleRate);
    }
    case kObjectID_Volume_Input_Master:
    case kObjectID_Volume_Output_Master: return setVolume(object, selector, size, data, n);
    case kObjectID_Mute_Input_Master:
    case kObjectID_Mute_Output_Master: {
        UInt32 value;
        if (!readExact(size, data, value))
            return kAudioHardwareBadPropertySizeError;
        // Any non-zero value mutes, and both mute controls set the same flag.
        if (storeIfChanged(gMute_Master_Value, value != 0)) {
            n.object = object;
            n.add(kAudioBooleanControlPropertyValue);
        }
        return kAudioHardwareNoError;
    }
    case kObjectID_Pitch_Adjust: {
        Float32 value;
        if (!readExact(size, data, value))
            return kAudioHardwareBadPropertySizeError;
        // Out-of-range values are brought to the nearest end and accepted: 1.7 is stored as 1, and
        // setting it again then counts as no change.
        value = std::clamp(value, 0.0f, 1.0f);
        // The ticks are recomputed under the same lock that stores the value, and not at all when
        // it is unchanged.
        if (storeIfChanged(gPitch_Adjust, value, computeAdjustedTicksPerFrame)) {
            n.object = object;
            n.add(kAudioStereoPanControlPropertyValue);
        }
        return kAudioHardwareNoError;
    }
    case kObjectID_ClockSource: {
        UInt32 value;
        if (!readExact(size, data, value))
            return kAudioHardwareBadPropertySizeError;
        // Anything but 0 selects the second item, so 7 is stored as 1 and not refused.
        const UInt32 item = value != 0 ? 1 : 0;
        if (storeIfChanged(gClockSource_Value, item)) {
            // The current item changes at once, but the pitch control appears in or leaves the
            // control list only when the host performs action 2 or 3.
            requestConfigurationChange(item == 1 ? 2 : 3);
            n.object = object;
            n.add(kAudioSelectorControlPropertyCurrentItem);
        }
        return kAudioHardwareNoError;
    }
    default: return kAudioHardwareUnknownPropertyError;
    }
}

// ---- The driver table ---------------------------------------------------------------------

int32_t QueryInterface(void* driver, KovUUIDBytes interfaceID, void** outInterface)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    if (!outInterface)
        return kAudioHardwareIllegalOperationError;
    // Two ids are accepted and lead to the same table.
    if (std::memcmp(&interfaceID, &kIUnknownUUID, sizeof interfaceID) == 0
        || std::memcmp(&interfaceID, &kAudioServerPlugInDriverInterfaceUUID, sizeof interfaceID) == 0) {
        {
            std::lock_guard lock(gPlugIn_StateMutex);
            // The count stops at its maximum, since wrapping round to 0 would make a held driver
            // look unused.
            if (gPlugIn_RefCount < UINT32_MAX)
                ++gPlugIn_RefCount;
        }
        *outInterface = driverRef();
        return 0;
    }
    return KOV_E_NOINTERFACE;
}

UInt32 AddRef(void* driver)
{
    // Zero is the only way to report a wrong pointer here, as the function returns a count and not
    // a status.
    if (!isDriver(driver))
        return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount < UINT32_MAX)
        ++gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

UInt32 Release(void* driver)
{
    if (!isDriver(driver))
        return 0;
    std::lock_guard lock(gPlugIn_StateMutex);
    // Stops at 0, and nothing is freed there: the driver is static and can be referenced again.
    if (gPlugIn_RefCount > 0)
        --gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

OSStatus Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    // Kept for later notices, storage writes and change requests. A null host is accepted, and
    // those steps are then skipped.
    gPlugIn_Host = host;
    if (host && host->CopyFromStorage) {
        KovStringRef key = KovStringCreate(kBoxAcquiredKey);
        // Starts as null because the status of the call is not looked at; only a value that
        // arrives counts.
        KovValueRef stored = nullptr;
        host->CopyFromStorage(host, key, &stored);
        KovValueRelease(key);
        // With nothing stored, the box keeps the state it has. A boolean or a number is accepted,
        // and a value of another kind is ignored but still released.
        if (stored) {
            // This lock ends with the block. It has to, because the same mutex is taken again
            // below and cannot be locked twice by one thread.
            std::lock_guard lock(gPlugIn_StateMutex);
            if (KovValueGetKind(stored) == KovValueBoolean)
                gBox_Acquired = KovValueBooleanValue(stored);
            else if (KovValueGetKind(stored) == KovValueNumber)
                gBox_Acquired = int32_t(KovValueNumberValue(stored)) != 0;
            KovValueRelease(stored);
        }
    }
    std::lock_guard lock(gPlugIn_StateMutex);
    // A second Initialize keeps the name already set; the default is for the first time and after
    // a reset to the load state.
    if (!gBox_Name)
        gBox_Name = KovStringCreate(kBox_DefaultName);
    // Called with the state mutex held, as it also is after a rate change.
    computeTicksPerFrame();
    return kAudioHardwareNoError;
}

OSStatus CreateDevice(AudioServerPlugInDriverRef driver, const void*, const AudioServerPlugInClientInfo*, AudioObjectID*)
{
    // The devices are fixed, so creating one is refused, with a different error when the driver
    // pointer itself is wrong.
    return isDriver(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus DestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID)
{
    return isDriver(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus deviceOnly(AudioServerPlugInDriverRef driver, AudioObjectID device)
{
    // The whole check for calls that only need a valid device. Clients are accepted without being
    // recorded.
    return isDriver(driver) && isDevice(device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device, const AudioServerPlugInClientInfo*)
{
    return deviceOnly(driver, device);
}

OSStatus RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device, const AudioServerPlugInClientInfo*)
{
    return deviceOnly(driver, device);
}

OSStatus PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action, void*)
{
    if (OSStatus s = deviceOnly(driver, device))
        return s;
    // Held for the whole change, so no reader sees the new rate before the ticks have been
    // recomputed.
    std::lock_guard lock(gPlugIn_StateMutex);
    switch (action) {
    case 1:
        // The requested rate starts at 0, which is not in the table, so action 1 without an
        // earlier request is refused and the rate stays.
        if (!isTableRate(gDevice_RequestedSampleRate))
            return kAudioHardwareBadObjectError;
        gDevice_SampleRate = gDevice_RequestedSampleRate;
        computeTicksPerFrame();
        return kAudioHardwareNoError;
    case 2: gPitch_Adjust_Enabled = true; return kAudioHardwareNoError;
    case 3: gPitch_Adjust_Enabled = false; return kAudioHardwareNoError;
    // An unknown action succeeds and changes nothing.
    default: return kAudioHardwareNoError;
    }
}

OSStatus AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64, void*)
{
    // Nothing has to be undone, since the current rate is untouched until Perform. The requested
    // rate stays stored until the next request replaces it.
    return deviceOnly(driver, device);
}

Boolean HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t,
                    const AudioObjectPropertyAddress* address)
{
    if (!isDriver(driver) || !address)
        return false;
    return hasProperty(object, *address);
}

OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t,
                            const AudioObjectPropertyAddress* address, Boolean* outIsSettable)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outIsSettable)
        return kAudioHardwareIllegalOperationError;
    // Relies on these two being the lowest and highest ids of the tree. The test comes first
    // because hasProperty answers just yes or no and would turn a bad object into an unknown
    // property.
    if (object < kObjectID_PlugIn || object > kObjectID_Device2)
        return kAudioHardwareBadObjectError;
    if (!hasProperty(object, *address))
        return kAudioHardwareUnknownPropertyError;
    *outIsSettable = settable(object, address->mSelector);
    return kAudioHardwareNoError;
}

OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t,
                             const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                             UInt32* outSize)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outSize)
        return kAudioHardwareIllegalOperationError;
    // No buffer and no room are needed, because in Size mode the answer goes only into outSize.
    Answer a{Mode::Size, 0, outSize, nullptr};
    return property(Request{object, *address, qualifierSize, qualifier}, a);
}

OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t,
                         const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                         UInt32 inSize, UInt32* outSize, void* outData)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    if (!address || !outSize || !outData)
        return kAudioHardwareIllegalOperationError;
    // The size is collected in a local first, so a failed read leaves the caller's outSize as it
    // was.
    UInt32 written = 0;
    Answer a{Mode::Get, inSize, &written, outData};
    const OSStatus status = property(Request{object, *address, qualifierSize, qualifier}, a);
    if (status == kAudioHardwareNoError)
        *outSize = written;
    return status;
}

OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t,
                         const AudioObjectPropertyAddress* address, UInt32, const void*, UInt32 inSize,
                         const void* data)
{
    if (!isDriver(driver))
        return kAudioHardwareBadObjectError;
    if (!address)
        return kAudioHardwareIllegalOperationError;
    if (object < kObjectID_PlugIn || object > kObjectID_Device2)
        return kAudioHardwareBadObjectError;
    // Filled in by setProperty and sent only after it has returned, when the locks it took are
    // released.
    Notice n;
    const OSStatus status = setProperty(object, *address, inSize, data, n);
    if (status == kAudioHardwareNoError)
        n.send();
    return status;
}

} // namespace

// ---- Shared state -------------------------------------------------------------------------

AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    QueryInterface,
    AddRef,
    Release,
    Initialize,
    CreateDevice,
    DestroyDevice,
    AddDeviceClient,
    RemoveDeviceClient,
    PerformDeviceConfigurationChange,
    AbortDeviceConfigurationChange,
    HasProperty,
    IsPropertySettable,
    GetPropertyDataSize,
    GetPropertyData,
    SetPropertyData,
    StartIO,
    StopIO,
    GetZeroTimeStamp,
    WillDoIOOperation,
    BeginIOOperation,
    DoIOOperation,
    EndIOOperation,
};
// The middle step of an AudioServerPlugInDriverRef: the reference points to this pointer, and this
// pointer to the table.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;

UInt32 gPlugIn_RefCount = 0;
AudioServerPlugInHostRef gPlugIn_Host = nullptr;
// Guards the box, rate, pitch, volume and stream state read and written above. It is not
// recursive, so a function that locks it must not call another that does.
std::mutex gPlugIn_StateMutex;
std::mutex gDevice_IOMutex;

// Acquired until the host's storage says otherwise, so a first start without stored state
// publishes both devices.
bool gBox_Acquired = true;
KovStringRef gBox_Name = nullptr;
Float64 gDevice_SampleRate = 48000.0;
// Zero means that nothing has been requested yet, and isTableRate rejects it.
Float64 gDevice_RequestedSampleRate = 0.0;
// The middle of the accepted range from 0 to 1.
Float32 gPitch_Adjust = 0.5f;
bool gPitch_Adjust_Enabled = false;
// Atomic so that it can be read without the state mutex, although the writes through
// storeIfChanged do hold it.
std::atomic<UInt32> gClockSource_Value{0};
bool gStream_Input_IsActive = true;
bool gStream_Output_IsActive = true;
// A linear gain, not decibels: 1 is full volume, 0 dB.
Float32 gVolume_Master_Value = 1.0f;
std::atomic<bool> gMute_Master_Value{false};
// A count and not a flag; the device reports itself running while it is above zero.
UInt64 gDevice_IOIsRunning = 0;
UInt64 gDevice2_IOIsRunning = 0;

// The rate lists and format lists follow this order, and a rate is accepted only if it appears
// here.
const Float64 kDevice_SampleRates[kDevice_SampleRateCount] = {8000,   16000,  24000,  44100,  48000,  88200, 96000,
                                                              176400, 192000, 352800, 384000, 705600, 768000};

bool isTableRate(Float64 rate)
{
    // Exact comparison is sound because whole numbers of this size have an exact double form:
    // 44100 matches and 44100.5 does not.
    return std::find(std::begin(kDevice_SampleRates), std::end(kDevice_SampleRates), rate)
        != std::end(kDevice_SampleRates);
}

UInt64 hostTimeNow() { return g_env.hostTime(g_env.context); }

void hostTimebase(UInt32& numerator, UInt32& denominator)
{
    // Given together so that a caller gets a matching pair for turning host ticks into time.
    numerator = g_env.numerator;
    denominator = g_env.denominator;
}

void dispatchLater(UInt64 delayNs, std::function<void()> work)
{
    // The dispatcher takes a plain function and one pointer, so the callable moves to the heap.
    // The dispatched call owns it from here.
    auto* job = new std::function<void()>(std::move(work));
    g_env.dispatch(g_env.context, delayNs,
                   [](void* arg) {
                       auto* f = static_cast<std::function<void()>*>(arg);
                       (*f)();
                       // Deleted after it has run, so the dispatcher must run each job exactly
                       // once: never leaks it, twice would use it after the delete.
                       delete f;
                   },
                   job);
}

void logNotice(const char* message) { g_env.log(g_env.context, message); }

} // namespace tarnwell

extern "C" {

void* Tarnwell_Create(const void*, KovUUIDBytes requestedType)
{
    // The factory answers for one plug-in type only, and another type gets null.
    if (std::memcmp(&requestedType, &kAudioServerPlugInTypeUUID, sizeof requestedType) != 0)
        return nullptr;
    return tarnwell::driverRef();
}

void Tarnwell_SetEnvironment(const TarnwellEnvironment* e)
{
    using tarnwell::g_env;
    // Starts again from the defaults, so nothing from an earlier call remains in fields that this
    // one leaves out. Passing null therefore restores the defaults.
    g_env = tarnwell::Environment{};
    if (!e)
        return;
    g_env.context = e->context;
    if (e->hostTime)
        g_env.hostTime = e->hostTime;
    // Taken only as a complete pair of non-zero numbers; with either one missing both stay at 1,
    // so the denominator cannot become zero.
    if (e->timebaseNumerator && e->timebaseDenominator) {
        g_env.numerator = e->timebaseNumerator;
        g_env.denominator = e->timebaseDenominator;
    }
    // A function left out keeps its default, which ignores the context, so a partly filled
    // environment works.
    if (e->dispatch)
        g_env.dispatch = e->dispatch;
    if (e->log)
        g_env.log = e->log;
    // An empty text says there is none.
    if (e->bundleDirectory) {
        // Copied into a string of the driver's own, so the caller's text need not stay alive.
        g_env.bundleDirectory = e->bundleDirectory;
        g_env.hasBundle = *e->bundleDirectory != '\0';
    }
    if (e->bundleVersion) {
        g_env.bundleVersion = e->bundleVersion;
        g_env.hasVersion = *e->bundleVersion != '\0';
    }
}

void Tarnwell_ResetToLoadState(void)
{
    using namespace tarnwell;
    // Held to the end, so no one who takes the mutex sees a half-reset state, and resetIOState
    // runs with it held.
    std::lock_guard lock(gPlugIn_StateMutex);
    gPlugIn_RefCount = 0;
    gPlugIn_Host = nullptr;
    gBox_Acquired = true;
    // Drops the reference the state holds; null, as before the first Initialize, is allowed. The
    // pointer is cleared next so that the name cannot be released twice and Initialize sets the
    // default again.
    KovValueRelease(gBox_Name);
    gBox_Name = nullptr;
    // These repeat the initial values at the definitions above. A changed default has to be
    // changed in both places, or a reset would differ from a fresh load.
    gDevice_SampleRate = 48000.0;
    gDevice_RequestedSampleRate = 0.0;
    gPitch_Adjust = 0.5f;
    gPitch_Adjust_Enabled = false;
    gClockSource_Value = 0;
    gStream_Input_IsActive = true;
    gStream_Output_IsActive = true;
    gVolume_Master_Value = 1.0f;
    gMute_Master_Value = false;
    gDevice_IOIsRunning = 0;
    gDevice2_IOIsRunning = 0;
    resetIOState();
}

} // extern "C"
