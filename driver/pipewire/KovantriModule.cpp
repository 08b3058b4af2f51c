// A PipeWire module that hosts the Kovantri Audio plug-in as the audio server would: it
// creates the plug-in through its factory, initialises it with a host table of its own,
// publishes each device the plug-in lists as a sink node (what is played into it) and a
// source node (what comes back), starts and stops the plug-in's I/O as the nodes run, and
// runs its I/O operations every graph cycle at the sample times of its zero timestamps.
// The nodes' volume and mute are the plug-in's volume and mute controls: PipeWire applies no
// gain of its own to them, and the plug-in applies none either.
#include "driver/Tarnwell.h"
#include "driver/pipewire/IoCycle.h"

#include <pipewire/impl.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>

#include <time.h>

namespace {

constexpr const char* kStorageKeyFile = "audio-driver-storage";

UInt64 monotonicNs(void*)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return UInt64(ts.tv_sec) * 1000000000ull + UInt64(ts.tv_nsec);
}

struct Module;

// One stream of a device: the sink that takes what is played, or the source that gives it back.
struct Stream {
    Module* module = nullptr;
    struct Device* device = nullptr;
    bool sink = false;
    // Plays what the device gives back straight into another sink, from the graph's own
    // thread (the forwarding, without a client in between).
    bool forward = false;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    bool streaming = false;
};

struct Device {
    AudioObjectID id = 0;
    std::string name;
    Stream sink;
    Stream source;
    Stream forward;
    int running = 0; // streams of this device that are streaming
    // Where this device's sink writes and its source reads (both on the data thread).
    kovantri::host::IoCursors cursors;
    // The forwarding's own reader: it reads what the sink wrote, apart from the source.
    kovantri::host::SteadyReader forwardReader;
    // Where the forwarding reads the frames it interpolates (made before the data thread runs).
    std::vector<float> scratch = std::vector<float>(2 * 16384);
    // Breaks in what the forwarding played since the module started: it had no buffer for a
    // cycle, found a block not (wholly) written, or had to start reading again. A run of such
    // cycles is one break. Published on its node as "kovantri.forward.gaps", so a measurement
    // can tell them from sound that was lost before it reached the device.
    std::atomic<uint64_t> forwardGaps{0};
    bool forwardWhole = true; // the forwarding's last cycle played what was written (data thread)
    float volume = 1.0f;
    bool mute = false;
};

// A client of the server. One whose properties name a sink in "kovantri.forward.target" has
// the device's input played into that sink from the graph's own thread, while
// "kovantri.forward.active" is "true"; when it changes them or goes, the forwarding follows.
struct WatchedClient {
    Module* module = nullptr;
    pw_impl_client* client = nullptr;
    spa_hook listener{};
};

struct HostTable {
    AudioServerPlugInHostInterface table;
    Module* module;
};

struct Module {
    pw_impl_module* module = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    bool ownCore = false;
    spa_hook coreListener{};
    spa_hook moduleListener{};
    pw_loop* mainLoop = nullptr;
    pw_loop* dataLoop = nullptr;
    spa_source* wakeup = nullptr;
    spa_source* gapsEvent = nullptr; // the data thread counted a gap

    AudioServerPlugInDriverRef driver = nullptr;
    HostTable host{};
    std::string storagePath;

    Device devices[2];
    double rate = 48000;

    // Clients of the server, watched for the one that asks the device to forward.
    spa_hook contextListener{};
    std::list<struct WatchedClient> clients;
    // Every node the server publishes, as the module itself has seen them come and go. What
    // the context lists while it handles a client's message is only what that client may
    // read: a sandboxed client would hide the forwarding's target.
    std::vector<pw_global*> nodes;
    std::string forwardTarget; // the sink the forward stream plays into; empty: none
    bool forwardActive = false;

    // Work the plug-in hands to another thread, run on the main loop.
    std::mutex jobsMutex;
    std::deque<std::pair<UInt64, std::function<void()>>> jobs;
    std::deque<spa_source*> timers;
};

Module* g_module = nullptr;

// ---- The plug-in's view of the host --------------------------------------------------------

template <typename T>
OSStatus setValue(Module* m, AudioObjectID object, AudioObjectPropertySelector selector, T value)
{
    AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    return (*m->driver)->SetPropertyData(m->driver, object, 0, &address, 0, nullptr, sizeof value, &value);
}

template <typename T>
T getValue(Module* m, AudioObjectID object, AudioObjectPropertySelector selector)
{
    AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    T value{};
    UInt32 size = 0;
    (*m->driver)->GetPropertyData(m->driver, object, 0, &address, 0, nullptr, sizeof value, &size, &value);
    return value;
}

std::string getString(Module* m, AudioObjectID object, AudioObjectPropertySelector selector)
{
    AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    KovStringRef s = nullptr;
    UInt32 size = 0;
    if ((*m->driver)->GetPropertyData(m->driver, object, 0, &address, 0, nullptr, sizeof s, &size, &s) != 0 || !s)
        return {};
    std::string text = KovValueText(s);
    KovValueRelease(s);
    return text;
}

void wake(Module* m)
{
    if (m->wakeup)
        pw_loop_signal_event(m->mainLoop, m->wakeup);
}

void dispatch(void* context, UInt64 delayNs, void (*work)(void*), void* arg)
{
    auto* m = static_cast<Module*>(context);
    {
        std::lock_guard lock(m->jobsMutex);
        m->jobs.emplace_back(delayNs, [work, arg] { work(arg); });
    }
    wake(m);
}

void timerFired(void* data, uint64_t)
{
    // The job rides in the source's own data; one shot, then the timer goes.
    auto* job = static_cast<std::function<void()>*>(data);
    (*job)();
    Module* m = g_module;
    if (!m)
        return;
    for (auto it = m->timers.begin(); it != m->timers.end(); ++it) {
        if ((*it)->data == data) {
            pw_loop_destroy_source(m->mainLoop, *it);
            m->timers.erase(it);
            break;
        }
    }
    delete job;
}

void runJobs(void* data, uint64_t)
{
    auto* m = static_cast<Module*>(data);
    std::deque<std::pair<UInt64, std::function<void()>>> jobs;
    {
        std::lock_guard lock(m->jobsMutex);
        jobs.swap(m->jobs);
    }
    for (auto& [delay, job] : jobs) {
        if (delay == 0) {
            job();
            continue;
        }
        auto* held = new std::function<void()>(std::move(job));
        spa_source* timer = pw_loop_add_timer(m->mainLoop, timerFired, held);
        timespec value{time_t(delay / 1000000000ull), long(delay % 1000000000ull)};
        pw_loop_update_timer(m->mainLoop, timer, &value, nullptr, false);
        m->timers.push_back(timer);
    }
}

void logNotice(void*, const char* message) { pw_log_info("kovantri: %s", message); }

// Host storage: one small file of "key=kind:value" lines.
OSStatus copyFromStorage(AudioServerPlugInHostRef host, KovStringRef key, KovValueRef* out)
{
    auto* m = reinterpret_cast<const HostTable*>(host)->module;
    *out = nullptr;
    std::ifstream in(m->storagePath);
    std::string line;
    const std::string prefix = std::string(KovValueText(key)) + "=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string value = line.substr(prefix.size());
        if (value.rfind("bool:", 0) == 0)
            *out = KovBooleanCreate(value.substr(5) == "1");
        else if (value.rfind("number:", 0) == 0)
            *out = KovNumberCreate(std::strtoll(value.c_str() + 7, nullptr, 10));
        else if (value.rfind("string:", 0) == 0)
            *out = KovStringCreate(value.c_str() + 7);
    }
    return 0;
}

OSStatus writeToStorage(AudioServerPlugInHostRef host, KovStringRef key, KovValueRef value)
{
    auto* m = reinterpret_cast<const HostTable*>(host)->module;
    std::string encoded;
    switch (KovValueGetKind(value)) {
    case KovValueBoolean: encoded = std::string("bool:") + (KovValueBooleanValue(value) ? "1" : "0"); break;
    case KovValueNumber: encoded = "number:" + std::to_string(KovValueNumberValue(value)); break;
    default: encoded = std::string("string:") + KovValueText(value); break;
    }
    std::ifstream in(m->storagePath);
    std::string line, kept;
    const std::string prefix = std::string(KovValueText(key)) + "=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            kept += line + "\n";
    }
    in.close();
    const std::string temporary = m->storagePath + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << kept << prefix << encoded << "\n";
        if (!out)
            return kAudioHardwareUnspecifiedError;
    }
    return std::rename(temporary.c_str(), m->storagePath.c_str()) == 0 ? 0 : kAudioHardwareUnspecifiedError;
}

OSStatus deleteFromStorage(AudioServerPlugInHostRef, KovStringRef) { return 0; }

void publishDevices(Module* m);
void updateFormats(Module* m);

OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                           const AudioObjectPropertyAddress* addresses)
{
    auto* m = reinterpret_cast<const HostTable*>(host)->module;
    for (UInt32 i = 0; i < count; ++i) {
        if (object == kObjectID_PlugIn && addresses[i].mSelector == kAudioPlugInPropertyDeviceList) {
            // Comes from the plug-in's own queue, which runs on the main loop.
            publishDevices(m);
        }
    }
    return 0;
}

OSStatus requestConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action, void* info)
{
    auto* m = reinterpret_cast<const HostTable*>(host)->module;
    // Carried out at once: the plug-in asks from its queue, on the main loop.
    if ((*m->driver)->PerformDeviceConfigurationChange(m->driver, device, action, info) == 0 && action == 1)
        updateFormats(m);
    return 0;
}

// ---- Nodes ---------------------------------------------------------------------------------

const spa_pod* formatParam(spa_pod_builder* b, double rate)
{
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = uint32_t(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    return spa_format_audio_raw_build(b, SPA_PARAM_EnumFormat, &info);
}

void updateFormats(Module* m)
{
    m->rate = getValue<Float64>(m, kObjectID_Device, kAudioDevicePropertyNominalSampleRate);
    for (Device& d : m->devices) {
        for (Stream* s : {&d.sink, &d.source}) {
            if (!s->stream)
                continue;
            uint8_t buffer[1024];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
            const spa_pod* params[1] = {formatParam(&b, m->rate)};
            pw_stream_update_params(s->stream, params, 1);
        }
    }
}

// Frames of the host clock: ticks are nanoseconds here.
double ticksPerFrame(Module* m) { return 1e9 / m->rate; }

double currentSampleTime(Module* m, AudioObjectID device)
{
    Float64 sample = 0;
    UInt64 hostTime = 0, seed = 0;
    (*m->driver)->GetZeroTimeStamp(m->driver, device, 0, &sample, &hostTime, &seed);
    return kovantri::host::IoCursors::currentTime(sample, hostTime, monotonicNs(nullptr), ticksPerFrame(m));
}

// On the data thread, once a forwarding cycle is done: a break begins where a cycle was not
// whole after one that was, or where the reader started again. The main loop publishes the count.
void countForwardCycle(Module* m, Device& d, bool whole, bool restarted)
{
    if ((!whole && d.forwardWhole) || restarted) {
        d.forwardGaps.fetch_add(1, std::memory_order_relaxed);
        if (m->gapsEvent)
            pw_loop_signal_event(m->mainLoop, m->gapsEvent);
    }
    d.forwardWhole = whole;
}

const char* gapsText(const Device& d, char (&text)[24])
{
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(d.forwardGaps.load(std::memory_order_relaxed)));
    return text;
}

void publishGaps(void* data, uint64_t)
{
    auto* m = static_cast<Module*>(data);
    for (Device& d : m->devices) {
        if (!d.forward.stream)
            continue;
        char text[24];
        spa_dict_item item = SPA_DICT_ITEM_INIT("kovantri.forward.gaps", gapsText(d, text));
        spa_dict dict = SPA_DICT_INIT(&item, 1);
        pw_stream_update_properties(d.forward.stream, &dict);
    }
}

// Reads `frames` of the device's input at the cycle's input time into `out`.
void readInput(Module* m, AudioObjectID device, AudioServerPlugInIOCycleInfo& cycle, uint32_t frames, float* out)
{
    if (frames == 0)
        return;
    (*m->driver)->BeginIOOperation(m->driver, device, 0, kAudioServerPlugInIOOperationReadInput, frames, &cycle);
    (*m->driver)->DoIOOperation(m->driver, device, kObjectID_Stream_Input, 0, kAudioServerPlugInIOOperationReadInput,
                                frames, &cycle, out, nullptr);
    (*m->driver)->EndIOOperation(m->driver, device, 0, kAudioServerPlugInIOOperationReadInput, frames, &cycle);
}

void process(void* data)
{
    auto* s = static_cast<Stream*>(data);
    Module* m = s->module;
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) {
        if (s->forward)
            countForwardCycle(m, *s->device, false, false);
        return;
    }
    spa_data& d = b->buffer->datas[0];
    if (!d.data) {
        pw_stream_queue_buffer(s->stream, b);
        return;
    }
    const AudioObjectID device = s->device->id;
    const double now = currentSampleTime(m, device);
    if (s->sink) {
        const uint32_t offset = std::min(d.chunk->offset, d.maxsize);
        const uint32_t frames = std::min(d.chunk->size, d.maxsize - offset) / 8;
        AudioServerPlugInIOCycleInfo cycle = s->device->cursors.write(now, frames);
        (*m->driver)->BeginIOOperation(m->driver, device, 0, kAudioServerPlugInIOOperationWriteMix, frames, &cycle);
        (*m->driver)->DoIOOperation(m->driver, device, kObjectID_Stream_Output, 0,
                                    kAudioServerPlugInIOOperationWriteMix, frames, &cycle,
                                    static_cast<uint8_t*>(d.data) + offset, nullptr);
        (*m->driver)->EndIOOperation(m->driver, device, 0, kAudioServerPlugInIOOperationWriteMix, frames, &cycle);
    } else if (!s->forward) {
        uint32_t nominal = d.maxsize / 8;
        if (b->requested)
            nominal = std::min<uint32_t>(nominal, uint32_t(b->requested));
        uint32_t frames = 0;
        AudioServerPlugInIOCycleInfo cycle = s->device->cursors.readWritten(now, nominal, d.maxsize / 8, nominal, frames);
        readInput(m, device, cycle, frames, static_cast<float*>(d.data));
        d.chunk->offset = 0;
        d.chunk->stride = 8;
        d.chunk->size = frames * 8;
    } else {
        uint32_t frames = d.maxsize / 8;
        if (b->requested)
            frames = std::min<uint32_t>(frames, uint32_t(b->requested));
        Device& dev = *s->device;
        auto* out = static_cast<float*>(d.data);
        // A hundredth of a second in hand, and a block more, for the sink's late blocks.
        const double slack = m->rate / 100 + frames;
        const kovantri::host::SteadyReader::Plan plan = dev.forwardReader.plan(dev.cursors.writeTime, frames, slack);
        countForwardCycle(m, dev, plan.whole, plan.restarted);
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mNominalIOBufferFrameSize = frames;
        cycle.mCurrentTime.mSampleTime = now;
        cycle.mInputTime.mSampleTime = plan.from;
        const bool interpolated = plan.read == plan.consumed + 1;
        if (interpolated && plan.read <= dev.scratch.size() / 2) {
            readInput(m, device, cycle, plan.read, dev.scratch.data());
            kovantri::host::stretch(dev.scratch.data(), plan.consumed, out, frames);
        } else {
            const uint32_t n = std::min(plan.read, frames);
            readInput(m, device, cycle, n, out);
            std::memset(out + size_t(n) * 2, 0, size_t(frames - n) * 8);
        }
        d.chunk->offset = 0;
        d.chunk->stride = 8;
        d.chunk->size = frames * 8;
    }
    pw_stream_queue_buffer(s->stream, b);
}

int stopOnDataLoop(spa_loop*, bool, uint32_t, const void*, size_t, void* data)
{
    auto* s = static_cast<Stream*>(data);
    (*s->module->driver)->StopIO(s->module->driver, s->device->id, 0);
    return 0;
}

// A reader that paused starts again with what is written then, not with what it missed.
int stopReadingOnDataLoop(spa_loop*, bool, uint32_t, const void*, size_t, void* data)
{
    static_cast<kovantri::host::IoCursors*>(data)->stopReading();
    return 0;
}

int stopForwardReadingOnDataLoop(spa_loop*, bool, uint32_t, const void*, size_t, void* data)
{
    static_cast<kovantri::host::SteadyReader*>(data)->stopReading();
    return 0;
}

void stateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error)
{
    auto* s = static_cast<Stream*>(data);
    Module* m = s->module;
    Device* d = s->device;
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    if (streaming == s->streaming)
        return;
    s->streaming = streaming;
    if (s->forward) {
        // It only reads: the device's I/O runs for its sink and source.
        if (!streaming)
            pw_loop_invoke(m->dataLoop, stopForwardReadingOnDataLoop, 0, nullptr, 0, true, &d->forwardReader);
        return;
    }
    // A source that paused starts again with what is played then, not with what it missed.
    if (!s->sink && !streaming)
        pw_loop_invoke(m->dataLoop, stopReadingOnDataLoop, 0, nullptr, 0, true, &d->cursors);
    if (streaming) {
        if (d->running++ == 0)
            (*m->driver)->StartIO(m->driver, d->id, 0);
    } else if (--d->running == 0) {
        // Between two cycles, so no I/O operation is running when the ring may go.
        pw_loop_invoke(m->dataLoop, stopOnDataLoop, 0, nullptr, 0, true, s);
    }
}

// Publishes the plug-in's volume and mute on the node, where anyone can read what it holds.
void showControls(Module* m, Device& d)
{
    const Float32 scalar = getValue<Float32>(m, kObjectID_Volume_Output_Master, kAudioLevelControlPropertyScalarValue);
    const UInt32 mute = getValue<UInt32>(m, kObjectID_Mute_Output_Master, kAudioBooleanControlPropertyValue);
    char volume[32];
    std::snprintf(volume, sizeof volume, "%.4f", double(scalar));
    spa_dict_item items[2] = {SPA_DICT_ITEM_INIT("kovantri.volume", volume),
                              SPA_DICT_ITEM_INIT("kovantri.mute", mute ? "true" : "false")};
    spa_dict dict = SPA_DICT_INIT(items, 2);
    for (Stream* s : {&d.sink, &d.source}) {
        if (s->stream)
            pw_stream_update_properties(s->stream, &dict);
    }
}

// Keeps PipeWire from scaling the samples: its own (soft) volume stays at unity, whatever the
// node's volume says.
void holdUnityGain(Stream* s)
{
    float unity[2] = {1.0f, 1.0f};
    float off = 0.0f;
    pw_stream_set_control(s->stream, SPA_PROP_softVolumes, 2, unity, SPA_PROP_softMute, 1, &off, 0);
}

void controlInfo(void* data, uint32_t id, const pw_stream_control* control)
{
    auto* s = static_cast<Stream*>(data);
    Module* m = s->module;
    Device& d = *s->device;
    if (!s->sink || !control)
        return;
    if (id == SPA_PROP_channelVolumes && control->n_values > 0) {
        // Clients speak of a cubic curve (the desktop's slider position is the cube root of
        // the linear volume); that position is the control's scalar.
        float sum = 0;
        for (uint32_t i = 0; i < control->n_values; ++i)
            sum += control->values[i];
        const float scalar = std::cbrt(std::max(0.0f, sum / float(control->n_values)));
        setValue<Float32>(m, kObjectID_Volume_Output_Master, kAudioLevelControlPropertyScalarValue, scalar);
        holdUnityGain(s);
        showControls(m, d);
    } else if (id == SPA_PROP_mute && control->n_values > 0) {
        setValue<UInt32>(m, kObjectID_Mute_Output_Master, kAudioBooleanControlPropertyValue,
                         control->values[0] > 0.5f ? 1 : 0);
        holdUnityGain(s);
        showControls(m, d);
    }
}

void paramChanged(void* data, uint32_t id, const spa_pod* param)
{
    auto* s = static_cast<Stream*>(data);
    if (id == SPA_PARAM_Format && param)
        holdUnityGain(s);
}

// The stream goes with the core it lives on: a core torn down before the module (the
// context's shared core, at the server's stop) destroys its streams itself, and they must not
// be destroyed again.
void streamDestroyed(void* data)
{
    auto* s = static_cast<Stream*>(data);
    if (s->streaming) {
        s->streaming = false;
        if (!s->forward && --s->device->running == 0)
            pw_loop_invoke(s->module->dataLoop, stopOnDataLoop, 0, nullptr, 0, true, s);
    }
    spa_hook_remove(&s->listener);
    s->stream = nullptr;
}

const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.destroy = streamDestroyed;
    e.state_changed = stateChanged;
    e.control_info = controlInfo;
    e.param_changed = paramChanged;
    e.process = process;
    return e;
}();

// The stream's destroy event (streamDestroyed) stops its I/O and lets it go.
void destroyStream(Stream& s)
{
    if (s.stream)
        pw_stream_destroy(s.stream);
}

bool makeStream(Module* m, Device& d, Stream& s, bool sink, bool hidden)
{
    s.module = m;
    s.device = &d;
    s.sink = sink;
    const std::string nodeName = d.id == kObjectID_Device ? "kovantri_audio" : "kovantri_audio_mirror";
    const char* mediaClass = sink ? (hidden ? "Audio/Sink/Internal" : "Audio/Sink")
                                  : (hidden ? "Audio/Source/Internal" : "Audio/Source");
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, mediaClass, PW_KEY_NODE_VIRTUAL, "true",
                                             PW_KEY_AUDIO_CHANNELS, "2", SPA_KEY_AUDIO_POSITION, "FL,FR",
                                             PW_KEY_DEVICE_API, "kovantri", nullptr);
    pw_properties_set(props, PW_KEY_NODE_NAME, sink ? nodeName.c_str() : (nodeName + ".loopback").c_str());
    pw_properties_set(props, PW_KEY_NODE_DESCRIPTION, d.name.c_str());
    pw_properties_set(props, PW_KEY_NODE_NICK, d.name.c_str());
    pw_properties_setf(props, "kovantri.device", "%u", d.id);
    if (!sink)
        pw_properties_set(props, "kovantri.loopback-of", nodeName.c_str());
    else
        // Where a client captures what is played in: the source reads it back through the
        // plug-in, which silences it while muted (a monitor of the sink would not).
        pw_properties_set(props, "kovantri.input", (nodeName + ".loopback").c_str());
    if (sink && d.id == kObjectID_Device)
        // A client that names a sink in its own "kovantri.forward.target" property has the
        // device's input played there by the module (see WatchedClient).
        pw_properties_set(props, "kovantri.forwards", "client-properties");
    // One driver runs the sink and its source, so what is written and what is read back follow
    // one clock.
    pw_properties_set(props, PW_KEY_NODE_GROUP, "kovantri-audio");
    if (hidden)
        pw_properties_set(props, "kovantri.hidden", "true");
    s.stream = pw_stream_new(m->core, d.name.c_str(), props);
    if (!s.stream)
        return false;
    pw_stream_add_listener(s.stream, &s.listener, &kStreamEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatParam(&b, m->rate)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(s.stream, sink ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1)
        >= 0;
}

// The forwarding of the device's input into the sink named `target`.
bool makeForward(Module* m, Device& d, const char* target)
{
    Stream& s = d.forward;
    s.module = m;
    s.device = &d;
    s.sink = false;
    s.forward = true;
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Stream/Output/Audio", PW_KEY_AUDIO_CHANNELS, "2",
                                             SPA_KEY_AUDIO_POSITION, "FL,FR",
                                             PW_KEY_NODE_NAME, "kovantri_audio.forward", PW_KEY_TARGET_OBJECT, target,
                                             PW_KEY_NODE_GROUP, "kovantri-audio", PW_KEY_NODE_LINK_GROUP,
                                             "kovantri-audio", PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             "Playback", nullptr);
    // The short cycle the client's own forwarding asked for, so the sound is as early.
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "256/%u", unsigned(m->rate));
    char gaps[24];
    pw_properties_set(props, "kovantri.forward.gaps", gapsText(d, gaps));
    s.stream = pw_stream_new(m->core, "Kovantri Audio forwarding", props);
    if (!s.stream)
        return false;
    pw_stream_add_listener(s.stream, &s.listener, &kStreamEvents, &s);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {formatParam(&b, m->rate)};
    auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (!m->forwardActive)
        flags = pw_stream_flags(flags | PW_STREAM_FLAG_INACTIVE);
    return pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) >= 0;
}

// A node of this name is published.
bool isNodeNamed(pw_global* global, const std::string& name)
{
    if (!pw_global_is_type(global, PW_TYPE_INTERFACE_Node))
        return false;
    const pw_properties* props = pw_global_get_properties(global);
    const char* named = props ? pw_properties_get(props, PW_KEY_NODE_NAME) : nullptr;
    return named && name == named;
}

bool nodeExists(Module* m, const std::string& name)
{
    return std::any_of(m->nodes.begin(), m->nodes.end(), [&](pw_global* g) { return isNodeNamed(g, name); });
}

// Only the user's own programs may steer where the device is heard: a sandboxed one (a
// Flatpak, or one the session manager keeps restricted) could otherwise send what is played
// into it to a sink of its choosing.
bool mayAskForwarding(const pw_properties* props)
{
    if (!props)
        return false;
    const char* access = pw_properties_get(props, PW_KEY_ACCESS);
    if (access && (std::strcmp(access, "flatpak") == 0 || std::strcmp(access, "restricted") == 0))
        return false;
    return !pw_properties_get_bool(props, "pipewire.sec.flatpak", false)
        && !pw_properties_get(props, "pipewire.access.portal.app_id");
}

// Brings the forward stream in line with what the watched clients ask: a stream toward the
// named sink, running or not, while that sink is there. A new target makes a new stream,
// which the session manager links to it. Without its sink there is no stream, so the session
// manager never gives it another (the default output may be this very device).
void updateForwarding(Module* m)
{
    std::string target;
    bool active = false;
    for (const WatchedClient& c : m->clients) {
        const pw_properties* props = pw_impl_client_get_properties(c.client);
        if (!mayAskForwarding(props))
            continue;
        const char* named = props ? pw_properties_get(props, "kovantri.forward.target") : nullptr;
        if (named && *named) {
            target = named;
            active = pw_properties_get_bool(props, "kovantri.forward.active", false);
        }
    }
    Device& d = m->devices[0];
    if (!target.empty() && !nodeExists(m, target))
        target.clear();
    if (target != m->forwardTarget || !d.sink.stream) {
        destroyStream(d.forward);
        m->forwardTarget.clear();
    }
    m->forwardActive = active;
    if (!target.empty() && d.sink.stream && !d.forward.stream) {
        m->forwardTarget = target;
        makeForward(m, d, target.c_str());
    } else if (d.forward.stream) {
        pw_stream_set_active(d.forward.stream, active);
    }
}

void clientChanged(void* data, const pw_client_info* info)
{
    auto* c = static_cast<WatchedClient*>(data);
    if (info && (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS))
        updateForwarding(c->module);
}

// A client that goes takes its request with it: an app that quits or dies stops the forwarding.
void clientDestroyed(void* data)
{
    auto* c = static_cast<WatchedClient*>(data);
    Module* m = c->module;
    spa_hook_remove(&c->listener);
    m->clients.remove_if([c](const WatchedClient& w) { return &w == c; });
    updateForwarding(m);
}

const pw_impl_client_events kClientEvents = [] {
    pw_impl_client_events e{};
    e.version = PW_VERSION_IMPL_CLIENT_EVENTS;
    e.destroy = clientDestroyed;
    e.info_changed = clientChanged;
    return e;
}();

void watchClient(Module* m, pw_global* global)
{
    if (!pw_global_is_type(global, PW_TYPE_INTERFACE_Client))
        return;
    auto* client = static_cast<pw_impl_client*>(pw_global_get_object(global));
    WatchedClient& c = m->clients.emplace_back();
    c.module = m;
    c.client = client;
    pw_impl_client_add_listener(client, &c.listener, &kClientEvents, &c);
    updateForwarding(m);
}

void globalAdded(void* data, pw_global* global)
{
    auto* m = static_cast<Module*>(data);
    if (pw_global_is_type(global, PW_TYPE_INTERFACE_Node)) {
        m->nodes.push_back(global);
        // The sink asked for may come (back) later.
        if (m->forwardTarget.empty())
            updateForwarding(m);
        return;
    }
    watchClient(m, global);
}

// The target sink goes: the forwarding goes first, before the session manager hears of it
// and links the stream elsewhere.
void globalRemoved(void* data, pw_global* global)
{
    auto* m = static_cast<Module*>(data);
    m->nodes.erase(std::remove(m->nodes.begin(), m->nodes.end(), global), m->nodes.end());
    if (!m->forwardTarget.empty() && isNodeNamed(global, m->forwardTarget)) {
        destroyStream(m->devices[0].forward);
        m->forwardTarget.clear();
    }
}

const pw_context_events kContextEvents = [] {
    pw_context_events e{};
    e.version = PW_VERSION_CONTEXT_EVENTS;
    e.global_added = globalAdded;
    e.global_removed = globalRemoved;
    return e;
}();

// What is there when the module loads (from the server's configuration no client is being
// served, so nothing is hidden).
int watchExisting(void* data, pw_global* global)
{
    auto* m = static_cast<Module*>(data);
    if (pw_global_is_type(global, PW_TYPE_INTERFACE_Node))
        m->nodes.push_back(global);
    watchClient(m, global);
    return 0;
}

// Makes nodes for the devices the plug-in lists and removes those of devices it no longer lists.
void publishDevices(Module* m)
{
    AudioObjectPropertyAddress address{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMain};
    UInt32 ids[8] = {};
    UInt32 size = 0;
    (*m->driver)->GetPropertyData(m->driver, kObjectID_PlugIn, 0, &address, 0, nullptr, sizeof ids, &size, ids);
    const UInt32 count = size / sizeof(UInt32);
    for (Device& d : m->devices) {
        const bool listed = std::find(ids, ids + count, d.id) != ids + count;
        if (listed && !d.sink.stream) {
            d.name = getString(m, d.id, kAudioObjectPropertyName);
            const bool hidden = getValue<UInt32>(m, d.id, kAudioDevicePropertyIsHidden) != 0;
            (*m->driver)->AddDeviceClient(m->driver, d.id, nullptr);
            makeStream(m, d, d.sink, true, hidden);
            makeStream(m, d, d.source, false, hidden);
            showControls(m, d);
        } else if (!listed && d.sink.stream) {
            destroyStream(d.forward);
            destroyStream(d.sink);
            destroyStream(d.source);
            (*m->driver)->RemoveDeviceClient(m->driver, d.id, nullptr);
        }
    }
    updateForwarding(m);
}

void destroyModule(Module* m)
{
    if (m->contextListener.link.next)
        spa_hook_remove(&m->contextListener);
    for (WatchedClient& c : m->clients)
        spa_hook_remove(&c.listener);
    m->clients.clear();
    for (Device& d : m->devices) {
        destroyStream(d.forward);
        destroyStream(d.sink);
        destroyStream(d.source);
    }
    for (spa_source* timer : m->timers) {
        delete static_cast<std::function<void()>*>(timer->data);
        pw_loop_destroy_source(m->mainLoop, timer);
    }
    m->timers.clear();
    if (m->wakeup)
        pw_loop_destroy_source(m->mainLoop, m->wakeup);
    if (m->gapsEvent)
        pw_loop_destroy_source(m->mainLoop, m->gapsEvent);
    if (m->core) {
        spa_hook_remove(&m->coreListener);
        if (m->ownCore)
            pw_core_disconnect(m->core);
        m->core = nullptr;
    }
    if (m->driver)
        (*m->driver)->Release(m->driver);
    Tarnwell_SetEnvironment(nullptr);
    g_module = nullptr;
    delete m;
}

void moduleDestroyed(void* data)
{
    auto* m = static_cast<Module*>(data);
    spa_hook_remove(&m->moduleListener);
    destroyModule(m);
}

// The core went (its streams with it, see streamDestroyed): nothing is left to host, so the
// module follows, as PipeWire's own stream modules do.
void coreDestroyed(void* data)
{
    auto* m = static_cast<Module*>(data);
    spa_hook_remove(&m->coreListener);
    m->core = nullptr;
    pw_impl_module_schedule_destroy(m->module);
}

const pw_proxy_events kCoreEvents = [] {
    pw_proxy_events e{};
    e.version = PW_VERSION_PROXY_EVENTS;
    e.destroy = coreDestroyed;
    return e;
}();

const pw_impl_module_events kModuleEvents = [] {
    pw_impl_module_events e{};
    e.version = PW_VERSION_IMPL_MODULE_EVENTS;
    e.destroy = moduleDestroyed;
    return e;
}();

std::string stateDirectory(const pw_properties* args)
{
    if (const char* dir = args ? pw_properties_get(args, "storage.dir") : nullptr)
        return dir;
    if (const char* state = getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/kovantri";
    if (const char* home = getenv("HOME"))
        return std::string(home) + "/.local/state/kovantri";
    return {};
}

void makeDirectories(const std::string& path)
{
    for (size_t at = 1; at != std::string::npos && at <= path.size();) {
        at = path.find('/', at);
        mkdir(path.substr(0, at).c_str(), 0700);
        if (at != std::string::npos)
            ++at;
    }
}

} // namespace

extern "C" SPA_EXPORT int pipewire__module_init(pw_impl_module* module, const char* args)
{
    if (g_module)
        return -EEXIST; // one plug-in per process, as its state is process-wide
    pw_context* context = pw_impl_module_get_context(module);
    pw_properties* arguments = args ? pw_properties_new_string(args) : nullptr;

    auto* m = new Module;
    g_module = m;
    m->module = module;
    m->context = context;
    m->mainLoop = pw_context_get_main_loop(context);
    m->dataLoop = pw_data_loop_get_loop(pw_context_get_data_loop(context));
    const std::string state = stateDirectory(arguments);
    if (arguments)
        pw_properties_free(arguments);
    if (!state.empty()) {
        makeDirectories(state);
        m->storagePath = state + "/" + kStorageKeyFile;
    }
    m->devices[0].id = kObjectID_Device;
    m->devices[1].id = kObjectID_Device2;
    m->wakeup = pw_loop_add_event(m->mainLoop, runJobs, m);
    m->gapsEvent = pw_loop_add_event(m->mainLoop, publishGaps, m);

    TarnwellEnvironment env{};
    env.context = m;
    env.hostTime = monotonicNs;
    env.timebaseNumerator = 1;
    env.timebaseDenominator = 1;
    env.dispatch = dispatch;
    env.log = logNotice;
    // The plug-in is built into this module: its own default resource folder (the folder of
    // the library it is in) and version are the module's.
    Tarnwell_SetEnvironment(&env);

    m->host.module = m;
    m->host.table.PropertiesChanged = propertiesChanged;
    m->host.table.CopyFromStorage = copyFromStorage;
    m->host.table.WriteToStorage = writeToStorage;
    m->host.table.DeleteFromStorage = deleteFromStorage;
    m->host.table.RequestDeviceConfigurationChange = requestConfigurationChange;

    // Loaded as the audio server loads a plug-in: the factory, the driver interface, Initialize.
    void* factory = Tarnwell_Create(nullptr, kAudioServerPlugInTypeUUID);
    void* driver = nullptr;
    if (!factory
        || (*static_cast<AudioServerPlugInDriverRef>(factory))
                   ->QueryInterface(factory, kAudioServerPlugInDriverInterfaceUUID, &driver)
               != 0
        || !driver) {
        destroyModule(m);
        return -ENOENT;
    }
    m->driver = static_cast<AudioServerPlugInDriverRef>(driver);
    if ((*m->driver)->Initialize(m->driver, reinterpret_cast<AudioServerPlugInHostRef>(&m->host)) != 0) {
        destroyModule(m);
        return -EIO;
    }
    m->rate = getValue<Float64>(m, kObjectID_Device, kAudioDevicePropertyNominalSampleRate);

    m->core = static_cast<pw_core*>(pw_context_get_object(context, PW_TYPE_INTERFACE_Core));
    if (!m->core) {
        m->core = pw_context_connect_self(context, nullptr, 0);
        m->ownCore = true;
    }
    if (!m->core) {
        destroyModule(m);
        return -errno;
    }
    pw_proxy_add_listener(reinterpret_cast<pw_proxy*>(m->core), &m->coreListener, &kCoreEvents, m);
    pw_impl_module_add_listener(module, &m->moduleListener, &kModuleEvents, m);
    spa_dict_item info[] = {SPA_DICT_ITEM_INIT(PW_KEY_MODULE_DESCRIPTION, "The Kovantri Audio loopback device"),
                            SPA_DICT_ITEM_INIT(PW_KEY_MODULE_VERSION, KOVANTRI_DRIVER_VERSION)};
    spa_dict infoDict = SPA_DICT_INIT(info, 2);
    pw_impl_module_update_properties(module, &infoDict);

    publishDevices(m);
    pw_context_add_listener(context, &m->contextListener, &kContextEvents, m);
    pw_context_for_each_global(context, watchExisting, m);
    return 0;
}
