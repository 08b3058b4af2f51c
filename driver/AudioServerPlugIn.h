/*
 * Sets the binary contract between a host and a driver: two structs of function pointers, one for
 * each direction. The host passes its table to Initialize and then reaches the driver's objects by
 * object id and property address: HasProperty or GetPropertyDataSize first, GetPropertyData or
 * SetPropertyData next. The driver calls back through the host's table to announce changes, to
 * read and write storage and to ask for a configuration change, which comes back to it as a
 * Perform or Abort call. Struct fields and table entries are found by position, so their order and
 * sizes are part of the contract on both sides.
 */
#pragma once
// The interface between an audio server and a driver plug-in: the object model's property
// addresses and codes, the value types that cross it, the driver's table of operations and
// the host's table of services. Plain C layout, so a host written in C can load the plug-in.
// Strings, URLs and storage values are reference-counted objects of this interface
// (PlugInValues below), not any platform's own types.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Signed, although the codes below are built unsigned. Each code starts with an ASCII character,
// so the top bit is clear and the value survives the conversion.
typedef int32_t OSStatus;
typedef uint32_t AudioObjectID;
typedef uint32_t AudioClassID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;
typedef uint32_t UInt32;
typedef uint64_t UInt64;
typedef float Float32;
typedef double Float64;
// One byte, used for the flags in the operations table. Yes-or-no properties travel as a four-byte
// UInt32 instead, so the two must not be mixed when sizing a buffer.
typedef uint8_t Boolean;

// A four-character code, most significant byte first.
#define KOV_FOURCC(a, b, c, d) ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

// Status codes.
enum {
    // Zero, so a status can be tested directly as a condition and any non-zero value is a failure.
    kAudioHardwareNoError = 0,
    // As a worked case, the bytes 0x77, 0x68, 0x61, 0x74 give 0x77686174.
    kAudioHardwareUnspecifiedError = KOV_FOURCC('w', 'h', 'a', 't'),
    kAudioHardwareUnknownPropertyError = KOV_FOURCC('w', 'h', 'o', '?'),
    // Reads fail with this when a fixed-size value does not fit the buffer. Writes fail with it
    // when the size differs at all, and qualifiers likewise.
    kAudioHardwareBadPropertySizeError = KOV_FOURCC('!', 's', 'i', 'z'),
    // Covers null pointers the call cannot do without, and values of the right size that are out
    // of range, such as a sample rate missing from the driver's table.
    kAudioHardwareIllegalOperationError = KOV_FOURCC('n', 'o', 'p', 'e'),
    // The answer for an object id outside the tree and for a driver pointer that is not this
    // driver's.
    kAudioHardwareBadObjectError = KOV_FOURCC('!', 'o', 'b', 'j'),
    kAudioHardwareUnsupportedOperationError = KOV_FOURCC('u', 'n', 'o', 'p'),
    // Given for a stream format that differs from the supported one in anything but its rate. An
    // unsupported rate gets the illegal-operation code.
    kAudioDeviceUnsupportedFormatError = KOV_FOURCC('!', 'd', 'a', 't'),
};
// The COM answer for an interface the object does not have.
#define KOV_E_NOINTERFACE ((int32_t)0x80000004)

// Zero names no object. It is the owner the plug-in itself reports, and the result of a UID
// translation that finds nothing.
enum { kAudioObjectUnknown = 0 };

// Scopes and the main element.
enum {
    // In the driver's device lists this scope takes entries of every scope, while input and output
    // take only their own.
    kAudioObjectPropertyScopeGlobal = KOV_FOURCC('g', 'l', 'o', 'b'),
    kAudioObjectPropertyScopeInput = KOV_FOURCC('i', 'n', 'p', 't'),
    kAudioObjectPropertyScopeOutput = KOV_FOURCC('o', 'u', 't', 'p'),
    kAudioObjectPropertyElementMain = 0,
};

// Classes.
enum {
    kAudioObjectClassID = KOV_FOURCC('a', 'o', 'b', 'j'),
    kAudioPlugInClassID = KOV_FOURCC('a', 'p', 'l', 'g'),
    kAudioBoxClassID = KOV_FOURCC('a', 'b', 'o', 'x'),
    kAudioDeviceClassID = KOV_FOURCC('a', 'd', 'e', 'v'),
    kAudioStreamClassID = KOV_FOURCC('a', 's', 't', 'r'),
    kAudioVolumeControlClassID = KOV_FOURCC('v', 'l', 'm', 'e'),
    // The volume controls report this as their base class, and the level selectors further down
    // are the ones they answer.
    kAudioLevelControlClassID = KOV_FOURCC('l', 'e', 'v', 'l'),
    kAudioMuteControlClassID = KOV_FOURCC('m', 'u', 't', 'e'),
    kAudioBooleanControlClassID = KOV_FOURCC('t', 'o', 'g', 'l'),
    // The driver's pitch control presents itself with this class, as both its class and its base
    // class.
    kAudioStereoPanControlClassID = KOV_FOURCC('s', 'p', 'a', 'n'),
    kAudioClockSourceControlClassID = KOV_FOURCC('c', 'l', 'c', 'k'),
    kAudioSelectorControlClassID = KOV_FOURCC('s', 'l', 'c', 't'),
};

// Property selectors.
enum {
    kAudioObjectPropertyBaseClass = KOV_FOURCC('b', 'c', 'l', 's'),
    kAudioObjectPropertyClass = KOV_FOURCC('c', 'l', 'a', 's'),
    kAudioObjectPropertyOwner = KOV_FOURCC('s', 't', 'd', 'v'),
    kAudioObjectPropertyName = KOV_FOURCC('l', 'n', 'a', 'm'),
    kAudioObjectPropertyModelName = KOV_FOURCC('l', 'm', 'o', 'd'),
    kAudioObjectPropertyManufacturer = KOV_FOURCC('l', 'm', 'a', 'k'),
    kAudioObjectPropertyOwnedObjects = KOV_FOURCC('o', 'w', 'n', 'd'),
    kAudioObjectPropertyIdentify = KOV_FOURCC('i', 'd', 'e', 'n'),
    kAudioObjectPropertySerialNumber = KOV_FOURCC('s', 'n', 'u', 'm'),
    kAudioObjectPropertyFirmwareVersion = KOV_FOURCC('f', 'w', 'v', 'n'),
    kAudioObjectPropertyControlList = KOV_FOURCC('c', 't', 'r', 'l'),

    kAudioPlugInPropertyBoxList = KOV_FOURCC('b', 'o', 'x', '#'),
    // Needs a qualifier: a reference to the string holding the UID. The answer is an object id,
    // zero when there is no match.
    kAudioPlugInPropertyTranslateUIDToBox = KOV_FOURCC('u', 'i', 'd', 'b'),
    kAudioPlugInPropertyDeviceList = KOV_FOURCC('d', 'e', 'v', '#'),
    kAudioPlugInPropertyTranslateUIDToDevice = KOV_FOURCC('u', 'i', 'd', 'd'),
    kAudioPlugInPropertyResourceBundle = KOV_FOURCC('r', 's', 'r', 'c'),

    kAudioBoxPropertyBoxUID = KOV_FOURCC('b', 'u', 'i', 'd'),
    // Same code as kAudioDevicePropertyTransportType. The object asked decides the meaning, and a
    // switch naming both would not compile because of the duplicate case.
    kAudioBoxPropertyTransportType = KOV_FOURCC('t', 'r', 'a', 'n'),
    kAudioBoxPropertyHasAudio = KOV_FOURCC('b', 'h', 'a', 'u'),
    kAudioBoxPropertyHasVideo = KOV_FOURCC('b', 'h', 'v', 'i'),
    kAudioBoxPropertyHasMIDI = KOV_FOURCC('b', 'h', 'm', 'i'),
    kAudioBoxPropertyIsProtected = KOV_FOURCC('b', 'p', 'r', 'o'),
    kAudioBoxPropertyAcquired = KOV_FOURCC('b', 'x', 'o', 'n'),
    kAudioBoxPropertyAcquisitionFailed = KOV_FOURCC('b', 'x', 'o', 'f'),
    kAudioBoxPropertyDeviceList = KOV_FOURCC('b', 'd', 'v', '#'),

    // The trailing space fills the fourth byte and is part of the code.
    kAudioDevicePropertyDeviceUID = KOV_FOURCC('u', 'i', 'd', ' '),
    kAudioDevicePropertyModelUID = KOV_FOURCC('m', 'u', 'i', 'd'),
    kAudioDevicePropertyTransportType = KOV_FOURCC('t', 'r', 'a', 'n'),
    kAudioDevicePropertyRelatedDevices = KOV_FOURCC('a', 'k', 'i', 'n'),
    kAudioDevicePropertyClockDomain = KOV_FOURCC('c', 'l', 'k', 'd'),
    kAudioDevicePropertyDeviceIsAlive = KOV_FOURCC('l', 'i', 'v', 'n'),
    kAudioDevicePropertyDeviceIsRunning = KOV_FOURCC('g', 'o', 'i', 'n'),
    kAudioDevicePropertyDeviceCanBeDefaultDevice = KOV_FOURCC('d', 'f', 'l', 't'),
    kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = KOV_FOURCC('s', 'f', 'l', 't'),
    // Shares its code with kAudioStreamPropertyLatency, so a device and a stream each answer it
    // for themselves.
    kAudioDevicePropertyLatency = KOV_FOURCC('l', 't', 'n', 'c'),
    kAudioDevicePropertySafetyOffset = KOV_FOURCC('s', 'a', 'f', 't'),
    kAudioDevicePropertyPreferredChannelsForStereo = KOV_FOURCC('d', 'c', 'h', '2'),
    kAudioDevicePropertyPreferredChannelLayout = KOV_FOURCC('s', 'r', 'n', 'd'),
    kAudioDevicePropertyStreams = KOV_FOURCC('s', 't', 'm', '#'),
    kAudioDevicePropertyNominalSampleRate = KOV_FOURCC('n', 's', 'r', 't'),
    kAudioDevicePropertyAvailableNominalSampleRates = KOV_FOURCC('n', 's', 'r', '#'),
    kAudioDevicePropertyIsHidden = KOV_FOURCC('h', 'i', 'd', 'n'),
    kAudioDevicePropertyZeroTimeStampPeriod = KOV_FOURCC('r', 'i', 'n', 'g'),
    kAudioDevicePropertyIcon = KOV_FOURCC('i', 'c', 'o', 'n'),

    kAudioStreamPropertyIsActive = KOV_FOURCC('s', 'a', 'c', 't'),
    kAudioStreamPropertyDirection = KOV_FOURCC('s', 'd', 'i', 'r'),
    kAudioStreamPropertyTerminalType = KOV_FOURCC('t', 'e', 'r', 'm'),
    kAudioStreamPropertyStartingChannel = KOV_FOURCC('s', 'c', 'h', 'n'),
    kAudioStreamPropertyLatency = KOV_FOURCC('l', 't', 'n', 'c'),
    kAudioStreamPropertyVirtualFormat = KOV_FOURCC('s', 'f', 'm', 't'),
    kAudioStreamPropertyAvailableVirtualFormats = KOV_FOURCC('s', 'f', 'm', 'a'),
    kAudioStreamPropertyPhysicalFormat = KOV_FOURCC('p', 'f', 't', ' '),
    kAudioStreamPropertyAvailablePhysicalFormats = KOV_FOURCC('p', 'f', 't', 'a'),

    kAudioControlPropertyScope = KOV_FOURCC('c', 's', 'c', 'p'),
    kAudioControlPropertyElement = KOV_FOURCC('c', 'e', 'l', 'm'),
    kAudioLevelControlPropertyScalarValue = KOV_FOURCC('l', 'c', 's', 'v'),
    kAudioLevelControlPropertyDecibelValue = KOV_FOURCC('l', 'c', 'd', 'v'),
    kAudioLevelControlPropertyDecibelRange = KOV_FOURCC('l', 'c', 'd', 'r'),
    // The number to convert goes in through the caller's output buffer and the result replaces it
    // there, so that buffer must be filled before the read.
    kAudioLevelControlPropertyConvertScalarToDecibels = KOV_FOURCC('l', 'c', 's', 'd'),
    kAudioLevelControlPropertyConvertDecibelsToScalar = KOV_FOURCC('l', 'c', 'd', 's'),
    kAudioBooleanControlPropertyValue = KOV_FOURCC('b', 'c', 'v', 'l'),
    kAudioStereoPanControlPropertyValue = KOV_FOURCC('s', 'p', 'c', 'v'),
    kAudioSelectorControlPropertyCurrentItem = KOV_FOURCC('s', 'c', 'c', 'i'),
    kAudioSelectorControlPropertyAvailableItems = KOV_FOURCC('s', 'c', 'a', 'i'),
    // Needs a qualifier: the item's index as a UInt32.
    kAudioSelectorControlPropertyItemName = KOV_FOURCC('s', 'c', 'i', 'n'),
};

// Values some properties answer with.
enum {
    kAudioDeviceTransportTypeVirtual = KOV_FOURCC('v', 'i', 'r', 't'),
    kAudioStreamTerminalTypeMicrophone = KOV_FOURCC('m', 'i', 'c', 'r'),
    kAudioStreamTerminalTypeSpeaker = KOV_FOURCC('s', 'p', 'k', 'r'),
    kAudioFormatLinearPCM = KOV_FOURCC('l', 'p', 'c', 'm'),
    // The flags are single bits to be combined: float and packed together make 1 + 8 = 9.
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsPacked = 1u << 3,
    // With this tag the channels are given by the descriptions that follow in the layout, not by a
    // preset or by the bitmap.
    kAudioChannelLayoutTag_UseChannelDescriptions = 0,
    kAudioChannelLabel_Left = 1,
    kAudioChannelLabel_Right = 2,
};

// I/O operations the server runs each cycle.
enum {
    kAudioServerPlugInIOOperationReadInput = KOV_FOURCC('r', 'e', 'a', 'd'),
    kAudioServerPlugInIOOperationWriteMix = KOV_FOURCC('r', 'i', 't', 'e'),
};

// Three four-byte fields, 12 bytes without padding. The driver fills them by position, so
// selector, scope and element must stay in this order.
typedef struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

// A single value is written as a range whose ends are equal: 48000 to 48000 means exactly 48000.
typedef struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
} AudioValueRange;

// The size fields depend on each other for packed PCM. Two channels of 32 bits make 2 * 4 = 8
// bytes per frame, and with one frame per packet also 8 bytes per packet. The struct takes 8 + 8 *
// 4 = 40 bytes.
typedef struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
} AudioStreamBasicDescription;

// One entry of a format list, 40 + 16 = 56 bytes. A reader can size its buffer in multiples of
// that.
typedef struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
} AudioStreamRangedDescription;

// Two words and three floats make 20 bytes, so two descriptions can follow the three-word header
// without padding.
typedef struct AudioChannelDescription {
    UInt32 mChannelLabel;
    UInt32 mChannelFlags;
    Float32 mCoordinates[3];
} AudioChannelDescription;

// A stereo layout: the header and exactly two channel descriptions.
typedef struct AudioChannelLayoutStereo {
    // The whole layout is 12 + 2 * 20 = 52 bytes, and mNumberChannelDescriptions has to be 2 to
    // match the fixed array.
    UInt32 mChannelLayoutTag;
    UInt32 mChannelBitmap;
    UInt32 mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[2];
} AudioChannelLayoutStereo;

typedef struct SMPTETime {
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
} SMPTETime;

// 64 bytes: four eight-byte fields, the 24 bytes of SMPTE time and two words. mFlags tells which
// of the fields hold a meaningful value.
typedef struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
} AudioTimeStamp;

// Describes one I/O cycle and is handed by pointer to the begin, do and end operations.
typedef struct AudioServerPlugInIOCycleInfo {
    UInt64 mIOCycleCounter;
    UInt32 mNominalIOBufferFrameSize;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    AudioTimeStamp mMainHostTicksPerFrame;
    AudioTimeStamp mCurrentTime;
} AudioServerPlugInIOCycleInfo;

// mBundleID is an untyped pointer because the interface does not use a platform's string type.
typedef struct AudioServerPlugInClientInfo {
    UInt32 mClientID;
    int32_t mProcessID;
    Boolean mIsNativeEndian;
    const void* mBundleID;
} AudioServerPlugInClientInfo;

// The UUID's raw bytes, in the order its text shows them.
typedef struct KovUUIDBytes {
    // An array of bytes has no padding, so two ids can be compared with memcmp over the whole
    // struct. It is passed by value, so its size belongs to the calling convention.
    uint8_t bytes[16];
} KovUUIDBytes;

// ---- Reference-counted values that cross the interface ------------------------------------

typedef enum KovValueKind { KovValueString = 1, KovValueBoolean = 2, KovValueNumber = 3, KovValueURL = 4 } KovValueKind;
// Opaque to users of the interface. A string reference is the same type under another name, so the
// compiler does not catch a number passed as a string; check with KovValueGetKind.
typedef struct KovValue* KovValueRef;
typedef KovValueRef KovStringRef;

// The caller owns the one reference the new value starts with. Null text gives an empty string,
// and the bytes are copied.
KovStringRef KovStringCreate(const char* utf8);
// A file URL ("file://" and the absolute path) of kind KovValueURL.
KovValueRef KovURLCreateWithPath(const char* path);
KovValueRef KovBooleanCreate(bool value);
KovValueRef KovNumberCreate(int64_t value);
// Returns its argument, so a shared value can be retained and handed over in one expression. Null
// is passed through.
KovValueRef KovValueRetain(KovValueRef value);
// Null is ignored. The reference must not be used afterwards, since this may have been the last
// one.
void KovValueRelease(KovValueRef value);
KovValueKind KovValueGetKind(KovValueRef value);
// The text of a string or URL ("" for other kinds).
const char* KovValueText(KovValueRef value);
bool KovValueBooleanValue(KovValueRef value);
int64_t KovValueNumberValue(KovValueRef value);
// How many references are held (tests look for leaks with it).
long KovValueRetainCount(KovValueRef value);
// Values alive in this process (tests look for leaks with it).
long KovValueLiveCount(void);

// ---- The host's services ------------------------------------------------------------------

typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
// Passed back as the first argument of each service, so a host can find its own data behind the
// table.
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

// The driver checks a service's pointer for null before it calls it, so a host may leave out the
// ones it does not offer.
struct AudioServerPlugInHostInterface {
    // Several addresses can be announced in one call, but they all belong to the one object.
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                                  const AudioObjectPropertyAddress* addresses);
    // The value stored under the key, handed over to the caller (who releases it), or null.
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, KovStringRef key, KovValueRef* outValue);
    // The driver drops its own references to key and value as soon as the call returns, so a host
    // that keeps either has to retain it.
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, KovStringRef key, KovValueRef value);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, KovStringRef key);
    // Asks the host to choose the moment for a change. The action is a number of the driver's own,
    // which it expects back in PerformDeviceConfigurationChange.
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action,
                                                 void* info);
};

// ---- The driver's operations --------------------------------------------------------------

typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
// A pointer to a pointer to the table, as COM lays out an object: the first word of the object
// leads to its functions.
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

// The driver fills this table by position. A new entry in the middle shifts those after it and
// breaks a host built against the old order, even where the types still fit.
struct AudioServerPlugInDriverInterface {
    void* _reserved;
    // Success adds a reference, to be given back through Release.
    int32_t (*QueryInterface)(void* driver, KovUUIDBytes interfaceID, void** outInterface);
    UInt32 (*AddRef)(void* driver);
    UInt32 (*Release)(void* driver);
    // Must come before the driver can announce anything, because the host table arrives here.
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, const void* description,
                             const AudioServerPlugInClientInfo* client, AudioObjectID* outDevice);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID device);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                const AudioServerPlugInClientInfo* client);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                   const AudioServerPlugInClientInfo* client);
    // The point at which a requested change takes effect. Until then the driver keeps answering
    // with the old rate.
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                                 void* info);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt64 action,
                                               void* info);
    // Has no status to return, so a wrong driver pointer or a null address simply answers false.
    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t clientPID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t clientPID,
                                   const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
    // Takes the qualifier too, since the properties that need one check it before they give a
    // size.
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t clientPID,
                                    const AudioObjectPropertyAddress* address, UInt32 qualifierSize,
                                    const void* qualifier, UInt32* outSize);
    // inSize is the room in outData and outSize receives the bytes written. Lists are cut to whole
    // items that fit, while single values fail if they do not fit.
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t clientPID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                                UInt32 inSize, UInt32* outSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object, int32_t clientPID,
                                const AudioObjectPropertyAddress* address, UInt32 qualifierSize, const void* qualifier,
                                UInt32 inSize, const void* data);
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
    // Gives a pair of times, one sample position and the host clock reading that belongs to it,
    // from which the host works out the times in between.
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                 Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                  UInt32 operation, Boolean* outWillDo, Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                                 UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);
    // Works on one stream, unlike the begin and end calls around it, which name only the device.
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream,
                              UInt32 client, UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle,
                              void* mainBuffer, void* secondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client,
                               UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);
};

// "443ABAB8-E7B3-491A-B985-BEB9187030DB": the type of an audio server driver plug-in.
extern const KovUUIDBytes kAudioServerPlugInTypeUUID;
// "EEA5773D-CC43-49F1-8E00-8F96E7D23B17": the driver interface.
extern const KovUUIDBytes kAudioServerPlugInDriverInterfaceUUID;
// "00000000-0000-0000-C000-000000000046": IUnknown.
extern const KovUUIDBytes kIUnknownUUID;

#ifdef __cplusplus
}
#endif
