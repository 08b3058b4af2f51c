#pragma once
// The Kovantri Audio plug-in: a fixed tree of audio objects (the plug-in, one box, the device
// "Kovantri Audio" and its hidden mirror), two loopback devices over one ring buffer, and the
// clock the audio server follows. Everything reaches it through the driver table that
// Tarnwell_Create hands out; the few functions below are for the program that hosts it.

#include "driver/AudioServerPlugIn.h"

#ifdef __cplusplus
extern "C" {
#endif

// The factory: the driver reference for the audio server plug-in type, else null.
void* Tarnwell_Create(const void* allocator, KovUUIDBytes requestedType);

// What the plug-in takes from the process that hosts it. A null member keeps the default.
typedef struct TarnwellEnvironment {
    void* context;
    // The host clock: its current time in ticks, and how many nanoseconds a tick is
    // (numerator / denominator). Default: the monotonic clock in nanoseconds, 1/1.
    UInt64 (*hostTime)(void* context);
    UInt32 timebaseNumerator;
    UInt32 timebaseDenominator;
    // Runs work(arg) once, off the caller's thread, after delayNs. Default: a thread of its own.
    void (*dispatch)(void* context, UInt64 delayNs, void (*work)(void* arg), void* arg);
    // A notice for the system log. Default: syslog at notice level.
    void (*log)(void* context, const char* message);
    // The folder that holds the driver's resources, and its version text; an empty text
    // says there is none. Default: the folder of the loaded library, and the version it was
    // built as.
    const char* bundleDirectory;
    const char* bundleVersion;
} TarnwellEnvironment;

// Takes the host's services; call before Initialize. Null goes back to the defaults.
void Tarnwell_SetEnvironment(const TarnwellEnvironment* environment);
// Puts every value back as it is when the library is loaded (the test host starts each case
// from a freshly loaded plug-in). Only while no I/O runs.
void Tarnwell_ResetToLoadState(void);

// Fixed object ids of the tree.
enum {
    kObjectID_PlugIn = 1,
    kObjectID_Box = 2,
    kObjectID_Device = 3,
    kObjectID_Stream_Input = 4,
    kObjectID_Volume_Input_Master = 5,
    kObjectID_Mute_Input_Master = 6,
    kObjectID_Stream_Output = 7,
    kObjectID_Volume_Output_Master = 8,
    kObjectID_Mute_Output_Master = 9,
    kObjectID_Pitch_Adjust = 10,
    kObjectID_ClockSource = 11,
    kObjectID_Device2 = 12,
};

enum {
    kDevice_RingBufferFrames = 65536,
    kDevice_ZeroTimeStampPeriod = 16384,
    kDevice_SampleRateCount = 13,
};

#ifdef __cplusplus
}
#endif
