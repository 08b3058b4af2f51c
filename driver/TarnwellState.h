#pragma once
// The plug-in's process-wide state, shared by its property and I/O halves.

#include "driver/Tarnwell.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace tarnwell {

extern AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface;
extern AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr;
// What the audio server holds: the address of the table's pointer.
inline AudioServerPlugInDriverRef driverRef() { return &gAudioServerPlugInDriverInterfacePtr; }
inline bool isDriver(const void* driver) { return driver == static_cast<const void*>(driverRef()); }
inline bool isDevice(AudioObjectID id) { return id == kObjectID_Device || id == kObjectID_Device2; }

extern UInt32 gPlugIn_RefCount;
extern AudioServerPlugInHostRef gPlugIn_Host;
extern std::mutex gPlugIn_StateMutex;
extern std::mutex gDevice_IOMutex;

extern bool gBox_Acquired;
extern KovStringRef gBox_Name;
extern Float64 gDevice_SampleRate;
extern Float64 gDevice_RequestedSampleRate;
extern Float32 gPitch_Adjust;
extern bool gPitch_Adjust_Enabled;
// Read by the clock without the state mutex.
extern std::atomic<UInt32> gClockSource_Value;
extern bool gStream_Input_IsActive;
extern bool gStream_Output_IsActive;
extern Float32 gVolume_Master_Value;
// Read by the I/O thread without a lock.
extern std::atomic<bool> gMute_Master_Value;
extern UInt64 gDevice_IOIsRunning;
extern UInt64 gDevice2_IOIsRunning;

// The I/O half (TarnwellIO.cpp).
extern std::atomic<Float32*> gRingBuffer;
extern Float64 gDevice_HostTicksPerFrame;
extern Float64 gDevice_AdjustedTicksPerFrame;
extern UInt64 gDevice_NumberTimeStamps;
extern UInt64 gDevice_AnchorHostTime;
extern Float64 gDevice_PreviousTicks;
extern std::atomic<Float64> lastOutputSampleTime;
extern std::atomic<bool> isBufferClear;

extern const Float64 kDevice_SampleRates[kDevice_SampleRateCount];
bool isTableRate(Float64 rate);

// The host's services (Tarnwell_SetEnvironment).
UInt64 hostTimeNow();
void hostTimebase(UInt32& numerator, UInt32& denominator);
void dispatchLater(UInt64 delayNs, std::function<void()> work);
void logNotice(const char* message);
// Both ticks-per-frame values from the current rate and pitch; the caller holds the state mutex.
void computeTicksPerFrame();
// Only the adjusted one, from the current host value.
void computeAdjustedTicksPerFrame();
void resetIOState();

OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client);
OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, Float64* outSampleTime,
                          UInt64* outHostTime, UInt64* outSeed);
OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                           Boolean* outWillDo, Boolean* outWillDoInPlace);
OSStatus BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                          UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);
OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32 client,
                       UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer,
                       void* secondaryBuffer);
OSStatus EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 operation,
                        UInt32 frames, const AudioServerPlugInIOCycleInfo* cycle);

} // namespace tarnwell
