/*
 * Talks to a PulseAudio-compatible server from a libpulse loop thread and shows the result to the
 * main thread as snapshots that are not changed once published. Server callbacks fill the maps in
 * Private. publish() copies them into a Snapshot and queues it to apply(), which swaps it in and
 * emits signals for what differs, so the getters read m_state without taking a lock. Requests go
 * the other way: they lock the loop, are sent only while the connection is ready, and the answers
 * that matter return by ticket through reply(). Audio itself runs in PulseStream, where each
 * stream has its own connection and loop, so sound and device queries do not hold each other up.
 * When the server goes away, the state is emptied, waiting tasks get -1, and a timer together with
 * a watch on the socket's folder starts the next attempt.
 */
#include "platform/linux/LinuxAudio.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>
// After them: the library is loaded on first use.
#include "platform/linux/PulseFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kov {

namespace {

using Props = std::vector<std::pair<std::string, std::string>>;

// Copies the list, because libpulse owns it only for the length of the callback that hands it
// over. A null list gives an empty result, and entries whose value cannot be read as text are left
// out.
Props propsOf(const pa_proplist* list)
{
    Props out;
    if (!list)
        return out;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key))
            out.emplace_back(key, value);
    }
    return out;
}

// A missing key and an empty value both come back as an empty string, so callers test for
// emptiness only.
std::string prop(const Props& props, const char* key)
{
    for (const auto& [k, v] : props) {
        if (k == key)
            return v;
    }
    return {};
}

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Wakes a thread that waits on the loop when a deadline passes.
void wakeLoop(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop)
{
    // The zero means that the loop thread does not wait for the woken thread to accept the signal.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// With the loop locked: waits until `done` holds or `timeoutMs` passed; false on time-out.
template <typename Done>
bool waitLocked(pa_threaded_mainloop* loop, int timeoutMs, Done done)
{
    // The condition may already hold, and then no signal would come for it: it is tested before
    // anything is waited for.
    if (done())
        return true;
    // pa_threaded_mainloop_wait has no time-out of its own, so a timer on the same loop signals at
    // the deadline. With 3000 ms and no other event, the wait returns after about three seconds,
    // `done` is still false, the clock is past the deadline and the result is false. Call it from
    // outside the loop thread, since the wait needs that thread to run.
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    struct timeval deadline;
    pa_gettimeofday(&deadline);
    pa_timeval_add(&deadline, pa_usec_t(std::max(timeoutMs, 0)) * PA_USEC_PER_MSEC);
    pa_time_event* wake = api->time_new(api, &deadline, &wakeLoop, loop);
    bool ok = true;
    // The wait gives the lock back while it sleeps and holds it again on return. Other events
    // signal the same loop too, so each wake-up only means that the condition and the clock are
    // looked at again.
    while (!done()) {
        struct timeval now;
        pa_gettimeofday(&now);
        if (pa_timeval_cmp(&now, &deadline) >= 0) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(loop);
    }
    api->time_free(wake);
    return ok;
}

void signalLoop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// One stream with a connection and a loop thread of its own. Its callbacks are the
// real-time path: no allocation, no lock of ours, no Qt.
class PulseStream final : public AudioStream {
public:
    static constexpr quint32 chunkFrames = 4096;

    // Blocks the caller until the stream is ready or has failed: up to 3 seconds for the
    // connection and 3 more for the stream. On failure the half-built object is destroyed here,
    // and its destructor releases whatever connect() had made so far. The status is 0 on success,
    // otherwise a PulseAudio error code or -1.
    static AudioStreamResult open(bool capture, const QByteArray& device, const QByteArray& clientName,
                                  const AudioStreamSetup& setup)
    {
        std::unique_ptr<PulseStream> s(new PulseStream(capture, setup));
        const int status = s->connect(device, clientName);
        if (status != 0)
            return {nullptr, status};
        return {std::move(s), 0};
    }

    ~PulseStream() override
    {
        // Nothing else can exist without the loop, as connect() makes the loop first, then the
        // context, then the stream. They are released in the opposite order.
        if (!m_loop)
            return;
        // Callbacks run with this lock held, so once it is taken none of them is halfway through
        // using this object. They are detached before the disconnect, which itself changes states
        // and would otherwise call back into an object being destroyed.
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_unlock(m_loop);
        // The loop is stopped only after the unlock: stopping joins the loop thread, which needs
        // the lock to finish, so holding it here would hang.
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    // The stream is connected corked, so no sound flows until this first uncork. Both calls wait
    // for the server's answer and so must not come from the stream's own callbacks, which run on
    // the loop thread.
    int start() override { return cork(false); }
    int stop() override { return cork(true); }

    // For capture: splits the interleaved block at hand into one buffer per channel. It works only
    // from inside the input callback, because readable() sets m_chunk just for that call; at other
    // times it answers PA_ERR_INVALID, as it does when more frames are asked for than the block
    // holds.
    int render(AudioBufferList* list, quint32 frames) override
    {
        if (!list || !m_chunk || frames > m_chunkFrames)
            return PA_ERR_INVALID;
        for (quint32 c = 0; c < std::min<quint32>(list->count, 2); ++c) {
            AudioBuffer& b = list->buffers[c];
            if (!b.data)
                continue;
            // The buffer's own size limits the copy: a 512-byte buffer takes 128 frames even if
            // 240 were asked for, and the rest of the block is not delivered.
            const quint32 n = std::min<quint32>(frames, b.byteSize / sizeof(float));
            // Samples lie as L0 R0 L1 R1, so channel 1 reads positions 1, 3, 5 and so on.
            for (quint32 i = 0; i < n; ++i)
                b.data[i] = m_chunk[2 * i + c];
        }
        return 0;
    }

    quint64 underruns() const override { return m_underruns.load(std::memory_order_relaxed); }

private:
    // The scratch memory is allocated here, once, so that the playback callback has none to
    // allocate. It holds the two channels one after the other: channel 0 in floats 0 to 4095,
    // channel 1 in floats 4096 to 8191.
    PulseStream(bool capture, const AudioStreamSetup& setup)
        : m_capture(capture), m_setup(setup), m_scratch(new float[2 * chunkFrames]())
    {
        for (int c = 0; c < 2; ++c)
            m_buffers[c] = AudioBuffer{m_scratch.get() + c * chunkFrames, chunkFrames * sizeof(float)};
        m_list = AudioBufferList{2, m_buffers};
    }

    int connect(const QByteArray& device, const QByteArray& clientName)
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return -1;
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), clientName.constData());
        if (!m_context)
            return -1;
        // Set before the connection is begun, so that no state change passes without waking
        // connectLocked().
        pa_context_set_state_callback(m_context, [](pa_context*, void* loop) { signalLoop(loop); }, m_loop);
        // A null server name leaves the choice to libpulse's usual lookup, and the flag keeps it
        // from starting a server that is not running.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return -1;
        // Until this line no loop thread exists, which is why the calls above need no lock. From
        // here on every call on the context or the stream does.
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return -1;

        pa_threaded_mainloop_lock(m_loop);
        const int status = connectLocked(device);
        pa_threaded_mainloop_unlock(m_loop);
        return status;
    }

    int connectLocked(const QByteArray& device)
    {
        // A failed or closed context also ends the wait: without that second test, a refused
        // connection would cost the full 3 seconds. The two outcomes are told apart below.
        const bool ready = waitLocked(m_loop, 3000, [this] {
            const pa_context_state_t s = pa_context_get_state(m_context);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        });
        if (!ready)
            return PA_ERR_TIMEOUT;
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return -1;

        // Two channels of native-endian floats are asked for whatever the device has; the server
        // converts. The fixed layout is what lets the callbacks count 8 bytes to a frame.
        pa_sample_spec sample;
        sample.format = PA_SAMPLE_FLOAT32NE;
        sample.rate = quint32(std::clamp(std::lround(m_setup.sampleRate), 8000L, 384000L));
        sample.channels = 2;
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        m_stream = pa_stream_new(m_context, m_capture ? "Kovantri capture" : "Kovantri playback", &sample, &map);
        if (!m_stream)
            return pa_context_errno(m_context);
        pa_stream_set_state_callback(m_stream, [](pa_stream*, void* loop) { signalLoop(loop); }, m_loop);

        const quint32 frameBytes = 2 * sizeof(float);
        pa_buffer_attr attr;
        // The value -1 leaves a setting to the server; only those that matter for the direction
        // are replaced below.
        attr.maxlength = quint32(-1);
        attr.tlength = quint32(-1);
        attr.prebuf = quint32(-1);
        attr.minreq = quint32(-1);
        attr.fragsize = quint32(-1);
        // About 5 ms blocks in, and 30 ms queued out: the ring between them takes the jitter.
        const quint32 block = std::max<quint32>(64, sample.rate / 200);
        // The stream begins silent until start(), the server may tune the device's latency to the
        // sizes asked for, and the stream stays on the device it was opened for instead of being
        // moved to another one.
        const pa_stream_flags_t flags =
            pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        int result = 0;
        if (m_capture) {
            attr.fragsize = block * frameBytes;
            pa_stream_set_read_callback(m_stream, &PulseStream::readable, this);
            pa_stream_set_overflow_callback(m_stream, &PulseStream::ranDryOrOver, this);
            result = pa_stream_connect_record(m_stream, device.constData(), &attr, flags);
        } else {
            // Without a wish from the caller, six blocks are queued: 1440 frames at 48000 Hz. A
            // wish of 0.1 s gives 4800 frames; one shorter than a block is raised to a block by
            // the max below, so the server can always ask for one whole block.
            const quint32 queued = m_setup.queuedSeconds > 0
                ? quint32(std::lround(m_setup.queuedSeconds * double(sample.rate)))
                : 6 * block;
            attr.tlength = std::max(queued, block) * frameBytes;
            attr.minreq = block * frameBytes;
            // After an underrun the stream waits until it is full again: a short gap, and
            // nothing written later is skipped.
            attr.prebuf = quint32(-1);
            pa_stream_set_write_callback(m_stream, &PulseStream::writable, this);
            pa_stream_set_underflow_callback(m_stream, &PulseStream::ranDryOrOver, this);
            result = pa_stream_connect_playback(m_stream, device.constData(), &attr, flags, nullptr, nullptr);
        }
        if (result < 0)
            return pa_context_errno(m_context);
        // The connect call only sends the request; the server accepts or refuses it later, and the
        // state callback set above wakes this wait.
        const bool connected = waitLocked(m_loop, 3000, [this] {
            const pa_stream_state_t s = pa_stream_get_state(m_stream);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        });
        if (!connected)
            return PA_ERR_TIMEOUT;
        // The context's error can be 0 although the stream failed. A zero would count as success
        // to the caller, so another code takes its place.
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return pa_context_errno(m_context) ? pa_context_errno(m_context) : PA_ERR_NOENTITY;
        return 0;
    }

    int cork(bool corked)
    {
        pa_threaded_mainloop_lock(m_loop);
        // Lives on this function's stack, and the callback writes to it. That holds only because
        // the function does not return while the operation can still call back: it has either
        // ended or been cancelled under the lock.
        struct Done {
            pa_threaded_mainloop* loop;
            int success = -1;
        } done{m_loop};
        pa_operation* op = pa_stream_cork(
            m_stream, corked ? 1 : 0,
            [](pa_stream*, int success, void* data) {
                auto* d = static_cast<Done*>(data);
                d->success = success;
                pa_threaded_mainloop_signal(d->loop, 0);
            },
            &done);
        int status = 0;
        if (!op) {
            status = pa_context_errno(m_context);
        } else {
            // The wait looks at the operation's state and not at `success`, so it also ends when
            // the connection is lost and the operation is cancelled without its callback being
            // run. `success` is then still -1 and counts as a failure.
            if (!waitLocked(m_loop, 3000, [&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; })) {
                pa_operation_cancel(op);
                status = PA_ERR_TIMEOUT;
            } else if (done.success <= 0) {
                status = pa_context_errno(m_context) ? pa_context_errno(m_context) : PA_ERR_UNKNOWN;
            }
            pa_operation_unref(op);
        }
        pa_threaded_mainloop_unlock(m_loop);
        return status;
    }

    // Runs on the loop thread when recorded data has arrived, and hands on every fragment that is
    // waiting. The data is not copied here: the input callback gets a frame count and fetches the
    // samples through render() before it returns.
    static void readable(pa_stream* s, size_t, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        while (pa_stream_readable_size(s) > 0) {
            const void* samples = nullptr;
            size_t bytes = 0;
            // Zero bytes mean an empty buffer, and then there is nothing to drop. A hole is
            // different: it has a length but no data pointer, and must still be dropped below, or
            // the loop would meet it again without end.
            if (pa_stream_peek(s, &samples, &bytes) < 0 || bytes == 0)
                return;
            // A hole (no data for those frames) is skipped.
            if (samples) {
                // The memory belongs to the server's buffer and is valid until pa_stream_drop. The
                // pointer is therefore cleared right after the callback, so that a later render()
                // is refused instead of reading released memory. A fragment of 1920 bytes counts
                // as 240 frames.
                self->m_chunk = static_cast<const float*>(samples);
                self->m_chunkFrames = quint32(bytes / (2 * sizeof(float)));
                self->m_setup.input(self->m_setup.context, self->m_chunkFrames);
                self->m_chunk = nullptr;
                self->m_chunkFrames = 0;
            }
            pa_stream_drop(s);
        }
    }

    // Runs on the loop thread when the server has room. It fetches one buffer per channel from the
    // render callback and interleaves them directly into the server's memory, in pieces of at most
    // 4096 frames. For 40000 wanted bytes it writes 4096 frames (32768 bytes), then 904 frames
    // (7232 bytes), and ends.
    static void writable(pa_stream* s, size_t wanted, void* data)
    {
        auto* self = static_cast<PulseStream*>(data);
        const size_t frameBytes = 2 * sizeof(float);
        while (wanted >= frameBytes) {
            void* out = nullptr;
            // In and out: the size asked for goes in, and the size the server really offers comes
            // back. The frame count is therefore worked out from the result, and limited again to
            // what the scratch buffers hold.
            size_t bytes = std::min<size_t>(wanted, chunkFrames * frameBytes);
            if (pa_stream_begin_write(s, &out, &bytes) < 0 || !out || bytes < frameBytes)
                return;
            const quint32 frames = quint32(std::min<size_t>(bytes / frameBytes, chunkFrames));
            // Set anew for each piece, because the last piece is usually shorter and the callback
            // learns the room it has from these sizes.
            for (auto& b : self->m_buffers)
                b.byteSize = frames * sizeof(float);
            self->m_setup.render(self->m_setup.context, &self->m_list, frames);
            float* target = static_cast<float*>(out);
            for (quint32 i = 0; i < frames; ++i) {
                target[2 * i] = self->m_buffers[0].data[i];
                target[2 * i + 1] = self->m_buffers[1].data[i];
            }
            if (pa_stream_write(s, out, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            wanted -= frames * frameBytes;
        }
    }

    // Serves both directions: an underflow in playback and an overflow in capture. The count is
    // written on the loop thread and read from others; nothing else depends on it, so relaxed
    // order is enough.
    static void ranDryOrOver(pa_stream*, void* data)
    {
        static_cast<PulseStream*>(data)->m_underruns.fetch_add(1, std::memory_order_relaxed);
    }

    bool m_capture;
    AudioStreamSetup m_setup;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // Borrowed from libpulse for the length of one input callback; null at all other times.
    const float* m_chunk = nullptr;
    quint32 m_chunkFrames = 0;
    std::unique_ptr<float[]> m_scratch;
    AudioBuffer m_buffers[2];
    AudioBufferList m_list;
    std::atomic<quint64> m_underruns{0};
};

// Guesses the connection from names and properties, the most telling first. A graphics card's sink
// sits on the "pci" bus too, so the display words must be looked for before the bus:
// "alsa_output.pci-0000_01_00.1.hdmi-stereo" gives Hdmi, where the bus alone would say BuiltIn. A
// text that has both words, such as "HDMI / DisplayPort", counts as DisplayPort.
AudioTransport transportOf(const std::string& sinkName, const std::string& port, const Props& props)
{
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return s;
    };
    const std::string where = lower(sinkName + " " + port + " " + prop(props, "device.profile.name") + " "
                                    + prop(props, "device.description"));
    if (where.find("displayport") != std::string::npos)
        return AudioTransport::DisplayPort;
    if (where.find("hdmi") != std::string::npos)
        return AudioTransport::Hdmi;
    const std::string bus = prop(props, "device.bus");
    if (bus == "usb")
        return AudioTransport::Usb;
    if (bus == "bluetooth")
        return AudioTransport::Bluetooth;
    if (prop(props, "device.class") == "abstract" || prop(props, "device.class") == "filter")
        return AudioTransport::Virtual;
    if (prop(props, "device.form_factor") == "internal" || bus == "pci" || bus == "platform")
        return AudioTransport::BuiltIn;
    return AudioTransport::Unknown;
}

} // namespace

// What the main thread knows of the server at one moment. It is filled on the loop thread and
// shared as const from then on, so both threads can hold it without a lock.
struct LinuxAudio::Snapshot {
    struct Sink {
        pa_cvolume volume;
        bool mute = false;
        QString captureSource;
        bool playing = false;
        // The device's own module forwards it when asked (see openServerForwarding).
        bool forwardsItself = false;
    };
    bool connected = false;
    QList<AudioDevice> devices;
    QMap<quint32, Sink> sinks;
    QString defaultKey;
    QList<AudioModule> modules;
    // The newest default-output request of this process that the server has confirmed.
    quint64 confirmedTicket = 0;
};

// The loop thread's side. Its maps may be newer than the snapshot the main thread reads, and
// nothing outside the loop lock may touch them.
struct LinuxAudio::Private {
    struct SinkRec {
        std::string name;
        std::string description;
        std::string monitorSource;
        std::string activePort;
        bool portUnavailable = false;
        quint32 card = PA_INVALID_INDEX;
        quint32 ownerModule = PA_INVALID_INDEX;
        pa_cvolume volume;
        bool mute = false;
        quint32 rate = 0;
        Props props;
    };
    struct CardRec {
        std::map<std::string, Props> ports;
    };
    // A client stream playing into a sink.
    struct InputRec {
        quint32 sink = PA_INVALID_INDEX;
        bool corked = false;
    };

    LinuxAudio* q = nullptr;
    QByteArray clientName;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool shuttingDown = false;

    // Loop thread only (or with the loop locked).
    std::map<quint32, SinkRec> sinks;
    // Cards are kept for the properties of their ports, where a display's product name is looked
    // for first.
    std::map<quint32, CardRec> cards;
    std::map<quint32, AudioModule> modules;
    std::map<quint32, InputRec> inputs;
    // Modules this client has unloaded. PulseAudio answers an unload before it has taken the
    // module's devices away, so a list read right after the answer may still show them;
    // module numbers are not reused while the server runs.
    std::set<quint32> unloadedModules;
    std::string defaultSink;
    quint64 confirmedTicket = 0;
    // Answers still awaited before the first complete picture. While it is above zero `ready`
    // stays false, and what is published says "not connected".
    int initialQueries = 0;
    bool ready = false;
    // Changes sent and not yet answered, counted under the lock; finishPending() waits for it to
    // reach zero.
    int pendingWrites = 0;

    // An operation whose answer goes back to a waiting task on the main thread.
    struct Op {
        // Allocated for one request and passed along its callbacks as their user data; the last
        // callback of the chain deletes it. A value of -1 means failure, which is also what a task
        // gets when no answer comes.
        Private* d;
        quint64 ticket;
        qint64 value = -1;
        quint32 index = PA_INVALID_INDEX;
    };

    // The module is gone for this client from now on, with the devices it made; the refresh
    // that follows the unload publishes that.
    void forgetModule(quint32 index)
    {
        unloadedModules.insert(index);
        modules.erase(index);
        std::erase_if(sinks, [index](const auto& e) { return e.second.ownerModule == index; });
    }

    // Called with the lock held, after changes to the maps. It builds a whole new snapshot each
    // time, so apply() can compare old and new without knowing what caused it. While not ready,
    // the snapshot stays empty apart from the confirmed ticket.
    void publish()
    {
        auto snap = std::make_shared<Snapshot>();
        snap->connected = ready;
        snap->confirmedTicket = confirmedTicket;
        if (ready) {
            snap->defaultKey = text(defaultSink);
            for (const auto& [index, s] : sinks) {
                if (s.portUnavailable)
                    continue; // a display that is unplugged, or a jack with nothing in it
                // A product name on the port is preferred to one on the sink, since one card can
                // have several display ports with a different monitor on each.
                Props portProps;
                if (const auto card = cards.find(s.card); card != cards.end()) {
                    if (const auto port = card->second.ports.find(s.activePort); port != card->second.ports.end())
                        portProps = port->second;
                }
                AudioDevice device;
                device.id = index;
                device.key = text(s.name);
                device.name = text(s.description);
                device.transport = transportOf(s.name, s.activePort, s.props);
                device.sampleRate = s.rate;
                if (device.isDisplayAudio()) {
                    std::string monitor = prop(portProps, "device.product.name");
                    if (monitor.empty())
                        monitor = prop(s.props, "device.product.name");
                    device.monitorName = text(monitor);
                }
                for (const Props* list : {&s.props, static_cast<const Props*>(&portProps)}) {
                    for (const auto& [k, v] : *list)
                        device.labels << text(v);
                }
                if (!s.activePort.empty())
                    device.labels << text(s.activePort);
                snap->devices.append(device);
                // A device that gives back what is played to it on an input of its own (the
                // Kovantri Audio module does, honouring its mute there) is captured from that
                // input; any other from the server's monitor of what it plays.
                const std::string ownInput = prop(s.props, "kovantri.input");
                // A corked stream is a paused one: a sink with only paused players counts as not
                // playing.
                const bool playing = std::any_of(inputs.begin(), inputs.end(), [index = index](const auto& e) {
                    return e.second.sink == index && !e.second.corked;
                });
                snap->sinks.insert(index, Snapshot::Sink{s.volume, s.mute,
                                                         text(ownInput.empty() ? s.monitorSource : ownInput), playing,
                                                         prop(s.props, "kovantri.forwards") == "client-properties"});
            }
            for (const auto& [index, m] : modules)
                snap->modules.append(m);
        }
        // Queued to the thread of `q`, where signals are emitted and m_state is replaced. Queued
        // calls keep their order, so an answer() made after a publish() arrives after its
        // snapshot.
        QMetaObject::invokeMethod(
            q, [q = q, snap] { q->apply(snap); }, Qt::QueuedConnection);
    }

    void answer(quint64 ticket, qint64 value)
    {
        QMetaObject::invokeMethod(
            q, [q = q, ticket, value] { q->reply(ticket, value); }, Qt::QueuedConnection);
    }

    void writeDone()
    {
        --pendingWrites;
        pa_threaded_mainloop_signal(loop, 0);
    }

    // Lets go of our reference to the operation, which runs on without it. A null operation, when
    // the request could not be sent, is accepted.
    void track(pa_operation* op)
    {
        if (op)
            pa_operation_unref(op);
    }

    // Called once for each sink and then once more with `eol` set and no sink, positive at the end
    // of a list and negative on an error. Both endings count as an answer; otherwise one failed
    // query would keep `ready` false for good.
    static void sinkInfo(pa_context*, const pa_sink_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (eol) {
            d->initialDone();
            d->publish();
            return;
        }
        // A list read just after an unload can still name the module's sink; it is removed here so
        // that the stale entry does not bring the device back.
        if (d->unloadedModules.count(i->owner_module)) {
            d->sinks.erase(i->index);
            return;
        }
        SinkRec s;
        s.ownerModule = i->owner_module;
        s.name = i->name ? i->name : "";
        s.description = i->description ? i->description : s.name;
        s.monitorSource = i->monitor_source_name ? i->monitor_source_name : "";
        if (i->active_port) {
            s.activePort = i->active_port->name ? i->active_port->name : "";
            // Only a clear "no" hides the sink. Many ports cannot tell whether something is
            // plugged in and report "unknown"; those stay visible.
            s.portUnavailable = i->active_port->available == PA_PORT_AVAILABLE_NO;
        }
        s.card = i->card;
        s.volume = i->volume;
        s.mute = i->mute != 0;
        s.rate = i->sample_spec.rate;
        s.props = propsOf(i->proplist);
        d->sinks[i->index] = std::move(s);
    }

    // A whole list replaces what was known: what the server no longer lists is gone, even
    // before its removal notice arrives.
    std::vector<quint32> listed;
    static void sinkList(pa_context* c, const pa_sink_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (!eol) {
            d->listed.push_back(i->index);
        } else if (eol > 0) {
            // With sinks 1, 4 and 7 known and 1 and 7 listed, 4 is dropped. After an error (`eol`
            // below zero) the list may be incomplete, so nothing is removed on the strength of it.
            std::erase_if(d->sinks, [d](const auto& e) {
                return std::find(d->listed.begin(), d->listed.end(), e.first) == d->listed.end();
            });
        }
        // Emptied after an error too, or the next list would start with leftovers and keep sinks
        // that are gone.
        if (eol)
            d->listed.clear();
        sinkInfo(c, i, eol, data);
    }
    std::vector<quint32> listedModules;
    static void moduleList(pa_context* c, const pa_module_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (!eol) {
            d->listedModules.push_back(i->index);
        } else if (eol > 0) {
            std::erase_if(d->modules, [d](const auto& e) {
                return std::find(d->listedModules.begin(), d->listedModules.end(), e.first) == d->listedModules.end();
            });
        }
        if (eol)
            d->listedModules.clear();
        moduleInfo(c, i, eol, data);
    }

    static void inputInfo(pa_context*, const pa_sink_input_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (eol) {
            d->initialDone();
            d->publish();
            return;
        }
        d->inputs[i->index] = InputRec{i->sink, i->corked != 0};
    }
    std::vector<quint32> listedInputs;
    static void inputList(pa_context* c, const pa_sink_input_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (!eol) {
            d->listedInputs.push_back(i->index);
        } else if (eol > 0) {
            std::erase_if(d->inputs, [d](const auto& e) {
                return std::find(d->listedInputs.begin(), d->listedInputs.end(), e.first) == d->listedInputs.end();
            });
        }
        if (eol)
            d->listedInputs.clear();
        inputInfo(c, i, eol, data);
    }

    static void cardInfo(pa_context*, const pa_card_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (eol) {
            d->initialDone();
            d->publish();
            return;
        }
        // Built afresh and put in place of the old record, so ports and monitor names that have
        // gone do not linger after a change.
        CardRec c;
        for (quint32 p = 0; p < i->n_ports; ++p) {
            const pa_card_port_info* port = i->ports[p];
            if (port && port->name)
                c.ports[port->name] = propsOf(port->proplist);
        }
        d->cards[i->index] = std::move(c);
    }

    static void moduleInfo(pa_context*, const pa_module_info* i, int eol, void* data)
    {
        auto* d = static_cast<Private*>(data);
        if (eol) {
            d->initialDone();
            d->publish();
            return;
        }
        if (d->unloadedModules.count(i->index))
            return;
        d->modules[i->index] = AudioModule{i->index, QString::fromUtf8(i->name ? i->name : ""),
                                           QString::fromUtf8(i->argument ? i->argument : "")};
    }

    static void serverInfo(pa_context*, const pa_server_info* i, void* data)
    {
        auto* d = static_cast<Private*>(data);
        // Null means that the query failed; the last known name is then kept. This query gives a
        // single answer without an end marker, so it is counted and published at once.
        if (i)
            d->defaultSink = i->default_sink_name ? i->default_sink_name : "";
        d->initialDone();
        d->publish();
    }

    // Ends the start-up phase when the last answer is in. The callers publish right after it, so
    // the first snapshot that says "connected" already holds all the lists. Later answers find the
    // count at zero and change nothing here.
    void initialDone()
    {
        if (initialQueries > 0 && --initialQueries == 0) {
            ready = true;
            askDefaultAgain();
        }
    }

    // PipeWire's session manager settles the default output a moment after a client asked for
    // it (or after the server started), and its pulse server may announce the change before it
    // answers with the outcome, or not at all: the default is read once more a little later,
    // and once more after that.
    void askDefaultAgain()
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        for (const int ms : {300, 1500}) {
            struct timeval at;
            pa_gettimeofday(&at);
            pa_timeval_add(&at, pa_usec_t(ms) * PA_USEC_PER_MSEC);
            // One-shot: the event frees itself when it fires. Both delays count from now, so the
            // questions go out after 300 ms and after 1500 ms. By then the connection may have
            // been lost or replaced, which is why the state is tested at that time and the current
            // context is used.
            api->time_new(
                api, &at,
                [](pa_mainloop_api* a, pa_time_event* e, const struct timeval*, void* data) {
                    auto* d = static_cast<Private*>(data);
                    a->time_free(e);
                    if (d->ready && d->context && !d->shuttingDown)
                        d->track(pa_context_get_server_info(d->context, &Private::serverInfo, d));
                },
                this);
        }
    }

    // Re-reads what the server has and publishes it; the answer (if any) follows the snapshot.
    void refresh(Op* op)
    {
        // Each of these ends in a publish(), and the server answers in the order asked. A task
        // that waits for a load or an unload therefore finds the new or removed device in
        // devices() as soon as it resumes.
        track(pa_context_get_server_info(context, &Private::serverInfo, this));
        track(pa_context_get_module_info_list(context, &Private::moduleList, this));
        track(pa_context_get_sink_info_list(context, &Private::sinkList, this));
        // Answered in order: this comes after the three above.
        track(pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info*, void* data) {
                auto* op = static_cast<Op*>(data);
                op->d->answer(op->ticket, op->value);
                delete op;
            },
            op));
    }

    // The server's notice carries only a kind and a number. For something new or changed the
    // details are asked for, and the info callback stores and publishes them; for something
    // removed there is nothing left to ask, so the record is dropped right away.
    static void event(pa_context* c, pa_subscription_event_type_t t, quint32 index, void* data)
    {
        auto* d = static_cast<Private*>(data);
        const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const bool removed = (t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
        switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed) {
                d->sinks.erase(index);
                d->publish();
            } else {
                d->track(pa_context_get_sink_info_by_index(c, index, &Private::sinkInfo, d));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_CARD:
            if (removed) {
                d->cards.erase(index);
                d->publish();
            } else {
                d->track(pa_context_get_card_info_by_index(c, index, &Private::cardInfo, d));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (removed) {
                // Published only if the stream was known, as a removal that changes nothing needs
                // no new snapshot.
                if (d->inputs.erase(index))
                    d->publish();
            } else {
                d->track(pa_context_get_sink_input_info(c, index, &Private::inputInfo, d));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_MODULE:
            if (removed) {
                d->modules.erase(index);
                d->publish();
            } else {
                d->track(pa_context_get_module_info(c, index, &Private::moduleInfo, d));
            }
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            d->track(pa_context_get_server_info(c, &Private::serverInfo, d));
            // The notice may come before the server answers with the new default.
            d->askDefaultAgain();
            break;
        default:
            break;
        }
    }

    static void state(pa_context* c, void* data)
    {
        auto* d = static_cast<Private*>(data);
        const pa_context_state_t s = pa_context_get_state(c);
        if (s == PA_CONTEXT_READY) {
            // Subscribed before the lists are asked for: a change that happens while they are
            // being read then still brings a notice, and no gap is left between the two.
            pa_context_set_subscribe_callback(c, &Private::event, d);
            d->track(pa_context_subscribe(
                c,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_CARD
                                       | PA_SUBSCRIPTION_MASK_MODULE | PA_SUBSCRIPTION_MASK_SERVER
                                       | PA_SUBSCRIPTION_MASK_SINK_INPUT),
                nullptr, nullptr));
            // One for each of the five questions below; a question added or taken away must change
            // this number, or `ready` comes too early or not at all.
            d->initialQueries = 5;
            d->track(pa_context_get_sink_input_info_list(c, &Private::inputList, d));
            d->track(pa_context_get_server_info(c, &Private::serverInfo, d));
            d->track(pa_context_get_card_info_list(c, &Private::cardInfo, d));
            d->track(pa_context_get_module_info_list(c, &Private::moduleList, d));
            d->track(pa_context_get_sink_info_list(c, &Private::sinkList, d));
        } else if (!PA_CONTEXT_IS_GOOD(s)) {
            d->sinks.clear();
            d->cards.clear();
            d->modules.clear();
            d->inputs.clear();
            // A new server numbers its modules afresh.
            d->unloadedModules.clear();
            d->defaultSink.clear();
            d->ready = false;
            d->initialQueries = 0;
            // Answers to changes still under way will not come from this connection any more. The
            // count is cleared and the loop signalled, so that finishPending() returns at once
            // instead of waiting for its time-out.
            d->pendingWrites = 0;
            pa_threaded_mainloop_signal(d->loop, 0);
            // Sends the empty state first, then asks for another attempt: the main thread fails
            // its waiting tasks and reports the loss before it plans to reconnect.
            d->publish();
            if (!d->shuttingDown)
                QMetaObject::invokeMethod(d->q, [q = d->q] { q->connectLater(); }, Qt::QueuedConnection);
        }
    }

    // With the loop locked.
    void connect()
    {
        // A context cannot be connected a second time, so each attempt makes a new one. The old
        // one loses its callbacks before it is disconnected; its closing would otherwise run
        // state(), wipe the maps and plan yet another attempt.
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.constData());
        pa_context_set_state_callback(context, &Private::state, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            state(context, this);
    }
};

// Returns without waiting for the server: connected() is false and the lists are empty until the
// first full snapshot arrives through the event loop. The empty Snapshot made here means that
// m_state is never null for the getters.
LinuxAudio::LinuxAudio(Clock& clock, QString clientName, QObject* parent)
    : Audio(parent), m_clock(clock), d(std::make_unique<Private>()), m_state(std::make_shared<Snapshot>())
{
    d->q = this;
    d->clientName = clientName.toUtf8();
    d->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(d->loop);
    ++m_attempts;
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
}

LinuxAudio::~LinuxAudio()
{
    pa_threaded_mainloop_lock(d->loop);
    // Set under the lock, so that timers and callbacks on the loop thread see it before anything
    // is taken down.
    d->shuttingDown = true;
    if (d->context) {
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
    // Tasks still waiting for an answer get none.
    const auto tickets = m_replies.keys();
    for (quint64 t : tickets)
        reply(t, -1);
}

// Gives the path of the server's local socket, or an empty string when there is none to watch.
// "unix:/run/pulse/native" gives "/run/pulse/native"; with no server named and XDG_RUNTIME_DIR at
// /run/user/1000 the answer is /run/user/1000/pulse/native.
QString LinuxAudio::serverSocket()
{
    // The forms libpulse reads first: an explicit server, then the runtime folders.
    const QString server = qEnvironmentVariable("PULSE_SERVER").trimmed();
    if (!server.isEmpty()) {
        if (server.startsWith(QLatin1String("unix:")) && !server.contains(QLatin1Char(' ')))
            return server.mid(5);
        if (QDir::isAbsolutePath(server) && !server.contains(QLatin1Char(' ')))
            return server;
        // A network address or a list of several servers has no single file to watch, and the
        // folders below do not apply once a server is named. Only the timer then leads to a new
        // attempt.
        return {};
    }
    const QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (QDir::isAbsolutePath(runtime))
        return runtime + QStringLiteral("/native");
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(xdg))
        return xdg + QStringLiteral("/pulse/native");
    return {};
}

void LinuxAudio::connectLater()
{
    // Polling a server that is not there would wake the process for nothing: the socket's
    // appearance says when to try, and the growing interval covers what no socket announces.
    watchSocket();
    m_reconnect = m_clock.singleShot(m_retryMs, [this] { reconnect(); });
    // Doubles the wait for the next failure up to the limit; apply() puts it back to the first
    // value once a connection is complete.
    m_retryMs = std::min(m_retryMs * 2, longestRetryMs);
}

void LinuxAudio::reconnect()
{
    // The timer and the watcher both lead here. Whichever comes first clears the other, so one
    // loss does not start two attempts.
    m_reconnect.reset();
    if (m_socketWatch) {
        // This can run inside the watcher's own signal, so the watcher is deleted later, when that
        // signal has returned.
        m_socketWatch->deleteLater();
        m_socketWatch = nullptr;
    }
    ++m_attempts;
    pa_threaded_mainloop_lock(d->loop);
    if (!d->shuttingDown)
        d->connect();
    pa_threaded_mainloop_unlock(d->loop);
}

void LinuxAudio::watchSocket()
{
    const QString socket = serverSocket();
    if (socket.isEmpty())
        return;
    // The socket's folder may come with the server (pulse/ in the runtime folder): then the
    // folder above it is watched until it is there.
    QString folder = QFileInfo(socket).absolutePath();
    // With /run/user/1000/pulse/native as the socket and no pulse folder yet, /run/user/1000 is
    // watched. When pulse appears, the handler below finds no socket, comes back here and moves
    // the watch into the new folder. If the parent is missing as well, the timer alone remains.
    if (!QFileInfo(folder).isDir())
        folder = QFileInfo(folder).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    if (m_socketWatch && m_socketWatch->directories().contains(folder))
        return;
    delete m_socketWatch;
    m_socketWatch = new QFileSystemWatcher({folder}, this);
    connect(m_socketWatch, &QFileSystemWatcher::directoryChanged, this, [this, socket] {
        if (QFileInfo::exists(socket))
            reconnect();
        else
            watchSocket();
    });
}

// Runs on the main thread for each published snapshot. The old values are taken first, then
// m_state is replaced, and only then are signals emitted, so a slot that asks this object sees the
// new state.
void LinuxAudio::apply(std::shared_ptr<const Snapshot> next)
{
    const std::shared_ptr<const Snapshot> before = m_state;
    const std::optional<quint32> defaultBefore = defaultOutput();
    const std::optional<quint32> confirmedBefore = confirmedDefaultOutput();
    m_state = next;
    // Until the server has confirmed the newest request, the device asked for stays the answer of
    // defaultOutput(). If tickets 5 and 6 were sent quickly one after the other, the confirmation
    // of 5 leaves the choice made by 6 in place.
    if (next->confirmedTicket >= m_defaultTicket)
        m_askedDefault.clear();

    // Sums up what makes the list different to a user of it. The sample rate is left out, so a
    // change of rate alone does not emit devicesChanged.
    auto identity = [](const QList<AudioDevice>& list) {
        QStringList out;
        for (const auto& dev : list) {
            out << QStringLiteral("%1|%2|%3|%4|%5|%6")
                       .arg(dev.id)
                       .arg(dev.key, dev.name, dev.monitorName)
                       .arg(int(dev.transport))
                       .arg(dev.labels.join(QLatin1Char(',')));
        }
        return out;
    };
    if (!next->connected) {
        // Tasks waiting on a server that went away get no answer.
        const auto tickets = m_replies.keys();
        for (quint64 t : tickets)
            reply(t, -1);
        // A wish that was not confirmed before the loss is dropped; after a reconnection the
        // server's own default counts.
        m_askedDefault.clear();
    }
    if (next->connected) {
        m_retryMs = firstRetryMs;
        m_reconnect.reset();
        if (m_socketWatch) {
            m_socketWatch->deleteLater();
            m_socketWatch = nullptr;
        }
    }
    if (before->connected != next->connected)
        emit connectedChanged();
    if (identity(before->devices) != identity(next->devices))
        emit devicesChanged();
    // Also when the server confirms what was asked: who waits for the confirmation hears it.
    if (defaultBefore != defaultOutput() || confirmedBefore != confirmedDefaultOutput())
        emit defaultOutputChanged();
    // Goes through the new sinks only: one that has gone shows in devicesChanged. A new sink
    // always reports its volume, but reports playing only if it is playing, since "not playing" is
    // what an unknown sink is taken for.
    for (auto it = next->sinks.cbegin(); it != next->sinks.cend(); ++it) {
        const auto old = before->sinks.constFind(it.key());
        if (old == before->sinks.cend() || old->mute != it->mute || !pa_cvolume_equal(&old->volume, &it->volume))
            emit volumeChanged(it.key());
        if ((old == before->sinks.cend() ? false : old->playing) != it->playing)
            emit playingChanged(it.key());
    }
    auto moduleIds = [](const QList<AudioModule>& list) {
        QList<quint32> ids;
        for (const auto& m : list)
            ids << m.index;
        return ids;
    };
    if (moduleIds(before->modules) != moduleIds(next->modules))
        emit modulesChanged();
}

// An unknown ticket is ignored: the task may already have been given -1 when the connection went,
// with the real answer arriving afterwards. The entry is removed before the promise is finished,
// so each task is answered once.
void LinuxAudio::reply(quint64 ticket, qint64 value)
{
    const auto it = m_replies.find(ticket);
    if (it == m_replies.end())
        return;
    const std::shared_ptr<QPromise<qint64>> promise = *it;
    m_replies.erase(it);
    promise->addResult(value);
    promise->finish();
}

// Turns a callback from the loop thread into something a task can await. The ticket is registered
// before `send` runs, so even an immediate answer finds its promise. Tickets only count up and are
// shared with setDefaultOutput(), which relies on that order.
QCoro::Task<qint64> LinuxAudio::request(std::function<void(quint64)> send)
{
    auto promise = std::make_shared<QPromise<qint64>>();
    promise->start();
    QFuture<qint64> future = promise->future();
    const quint64 ticket = m_nextTicket++;
    m_replies.insert(ticket, promise);
    send(ticket);
    co_await qCoro(future).waitForFinished();
    co_return future.resultCount() > 0 ? future.result() : -1;
}

bool LinuxAudio::connected() const { return m_state->connected; }

QList<AudioDevice> LinuxAudio::devices() const { return m_state->devices; }

// The device last asked for, until the server confirms it, so that the choice shows at once. Empty
// when the default is a sink that is not listed, for example one whose port has nothing plugged
// in.
std::optional<quint32> LinuxAudio::defaultOutput() const
{
    const QString key = m_askedDefault.isEmpty() ? m_state->defaultKey : m_askedDefault;
    for (const auto& dev : m_state->devices) {
        if (dev.key == key)
            return dev.id;
    }
    return std::nullopt;
}

std::optional<quint32> LinuxAudio::confirmedDefaultOutput() const
{
    for (const auto& dev : m_state->devices) {
        if (dev.key == m_state->defaultKey)
            return dev.id;
    }
    return std::nullopt;
}

std::optional<double> LinuxAudio::volume(quint32 device) const
{
    const auto it = m_state->sinks.constFind(device);
    if (it == m_state->sinks.cend())
        return std::nullopt;
    // The loudest channel stands for the device, with 1.0 as PulseAudio's normal level: channels
    // at 65536 and 32768 give 1.0. The result can be above 1.0 when the server amplifies.
    return double(pa_cvolume_max(&it->volume)) / double(PA_VOLUME_NORM);
}

std::optional<bool> LinuxAudio::playing(quint32 device) const
{
    const auto it = m_state->sinks.constFind(device);
    if (it == m_state->sinks.cend())
        return std::nullopt;
    return it->playing;
}

std::optional<bool> LinuxAudio::muted(quint32 device) const
{
    const auto it = m_state->sinks.constFind(device);
    if (it == m_state->sinks.cend())
        return std::nullopt;
    return it->mute;
}

QString LinuxAudio::captureSourceOf(quint32 device) const
{
    const auto it = m_state->sinks.constFind(device);
    return it == m_state->sinks.cend() ? QString() : it->captureSource;
}

// Takes effect for defaultOutput() at once, while the request travels to the server. Its success
// flag is not looked at: a fresh question follows in either case, and the server's answer decides
// what the default is.
void LinuxAudio::setDefaultOutput(quint32 device)
{
    const auto dev = this->device(device);
    if (!dev)
        return;
    m_askedDefault = dev->key;
    const quint64 ticket = m_nextTicket++;
    m_defaultTicket = ticket;
    const QByteArray name = dev->key.toUtf8();
    pa_threaded_mainloop_lock(d->loop);
    if (d->ready) {
        ++d->pendingWrites;
        auto* op = new Private::Op{d.get(), ticket};
        d->track(pa_context_set_default_sink(
            d->context, name.constData(),
            [](pa_context* c, int, void* data) {
                auto* op = static_cast<Private::Op*>(data);
                Private* p = op->d;
                // The change has been answered, so finishPending() no longer waits for it; the
                // question that follows is not counted. The same `op` is passed on and deleted by
                // the inner callback.
                p->writeDone();
                // The server's answer to a fresh question confirms the change.
                p->track(pa_context_get_server_info(
                    c,
                    [](pa_context* c2, const pa_server_info* i, void* data2) {
                        auto* op2 = static_cast<Private::Op*>(data2);
                        // Raised before serverInfo() publishes, so the snapshot that carries the
                        // new default also carries its ticket. The max keeps an older request from
                        // lowering it.
                        op2->d->confirmedTicket = std::max(op2->d->confirmedTicket, op2->ticket);
                        Private::serverInfo(c2, i, op2->d);
                        op2->d->askDefaultAgain();
                        delete op2;
                    },
                    op));
            },
            op));
    }
    pa_threaded_mainloop_unlock(d->loop);
}

void LinuxAudio::setVolume(quint32 device, double scalar)
{
    const auto it = m_state->sinks.constFind(device);
    if (it == m_state->sinks.cend() || !std::isfinite(scalar))
        return;
    // Works on a copy of the channel volumes. The snapshot is left as it is; the new level shows
    // when the server announces the change.
    pa_cvolume volume = it->volume;
    const auto target = pa_volume_t(std::clamp(std::llround(scalar * PA_VOLUME_NORM), 0LL, (long long)PA_VOLUME_MAX));
    if (!pa_cvolume_valid(&volume))
        pa_cvolume_set(&volume, 2, target);
    else
        pa_cvolume_scale(&volume, target);
    pa_threaded_mainloop_lock(d->loop);
    if (d->ready) {
        ++d->pendingWrites;
        d->track(pa_context_set_sink_volume_by_index(
            d->context, device, &volume, [](pa_context*, int, void* p) { static_cast<Private*>(p)->writeDone(); },
            d.get()));
    }
    pa_threaded_mainloop_unlock(d->loop);
}

void LinuxAudio::setMuted(quint32 device, bool muted)
{
    // The device is not looked up first. The callback counts the write as done whether or not the
    // server accepted it, so an unknown number does not leave finishPending() waiting.
    pa_threaded_mainloop_lock(d->loop);
    if (d->ready) {
        ++d->pendingWrites;
        d->track(pa_context_set_sink_mute_by_index(
            d->context, device, muted ? 1 : 0, [](pa_context*, int, void* p) { static_cast<Private*>(p)->writeDone(); },
            d.get()));
    }
    pa_threaded_mainloop_unlock(d->loop);
}

namespace {

// The module's forwarding, asked for through this client's properties: the module follows
// them, and drops the request when the client goes.
class ServerForwarding final : public AudioStream {
public:
    // Holds a reference, so the LinuxAudio must outlive the stream. The request lives in two
    // properties of the one client: a second forwarding replaces the first, and the destructor
    // clears whichever is set.
    ServerForwarding(LinuxAudio& audio, QString target) : m_audio(audio), m_target(std::move(target)) {}
    ~ServerForwarding() override { m_audio.requestForwarding(QString(), false); }
    int start() override { return m_audio.requestForwarding(m_target, true); }
    int stop() override { return m_audio.requestForwarding(m_target, false); }
    // No samples pass through this process while the module forwards by itself, so there is
    // nothing to fetch.
    int render(AudioBufferList*, quint32) override { return 0; }

private:
    LinuxAudio& m_audio;
    QString m_target;
};

} // namespace

std::unique_ptr<AudioStream> LinuxAudio::openServerForwarding(quint32 input, quint32 output)
{
    const auto it = m_state->sinks.constFind(input);
    const auto target = device(output);
    // Null tells the caller that this way is not available: the input is unknown, its module does
    // not offer forwarding, or there is no such output.
    if (it == m_state->sinks.cend() || !it->forwardsItself || !target)
        return nullptr;
    // Made stopped: the request names the target, not running yet.
    if (requestForwarding(target->key, false) != 0)
        return nullptr;
    return std::make_unique<ServerForwarding>(*this, target->key);
}

int LinuxAudio::requestForwarding(const QString& targetKey, bool active)
{
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, "kovantri.forward.target", targetKey.toUtf8().constData());
    pa_proplist_sets(props, "kovantri.forward.active", active ? "true" : "false");
    int status = -1;
    pa_threaded_mainloop_lock(d->loop);
    if (d->ready) {
        // The replace mode changes just these two properties and keeps the client's others. Status
        // 0 means that the request was sent, not that the module has acted on it; -1 means that
        // there is no connection.
        ++d->pendingWrites;
        d->track(pa_context_proplist_update(
            d->context, PA_UPDATE_REPLACE, props,
            [](pa_context*, int, void* p) { static_cast<Private*>(p)->writeDone(); }, d.get()));
        status = 0;
    }
    pa_threaded_mainloop_unlock(d->loop);
    pa_proplist_free(props);
    return status;
}

AudioStreamResult LinuxAudio::openCapture(const AudioStreamSetup& setup)
{
    if (!connected() || !setup.input)
        return {nullptr, -1};
    // The sink's number is turned into the name of a source here: the device's own input if it has
    // one, otherwise the server's monitor of it. An empty name would let the server pick a source
    // by itself, so it is refused.
    const QString source = captureSourceOf(setup.device);
    if (source.isEmpty())
        return {nullptr, PA_ERR_NOENTITY};
    return PulseStream::open(true, source.toUtf8(), d->clientName, setup);
}

AudioStreamResult LinuxAudio::openPlayback(const AudioStreamSetup& setup)
{
    if (!connected() || !setup.render)
        return {nullptr, -1};
    const auto dev = device(setup.device);
    if (!dev)
        return {nullptr, PA_ERR_NOENTITY};
    return PulseStream::open(false, dev->key.toUtf8(), d->clientName, setup);
}

QList<AudioModule> LinuxAudio::modules() const { return m_state->modules; }

QCoro::Task<std::optional<quint32>> LinuxAudio::loadModule(QString name, QString arguments)
{
    const QByteArray n = name.toUtf8();
    const QByteArray a = arguments.toUtf8();
    // Named, not a temporary in the co_await: g++ 12 destroys such temporaries twice.
    std::function<void(quint64)> send = [this, n, a](quint64 ticket) {
        pa_threaded_mainloop_lock(d->loop);
        if (!d->ready) {
            // Unlocked before the early return. The answer is queued, not given directly, so the
            // task is already waiting when it comes, as with a real answer.
            pa_threaded_mainloop_unlock(d->loop);
            d->answer(ticket, -1);
            return;
        }
        ++d->pendingWrites;
        auto* op = new Private::Op{d.get(), ticket};
        d->track(pa_context_load_module(
            d->context, n.constData(), a.constData(),
            [](pa_context*, quint32 idx, void* data) {
                auto* op = static_cast<Private::Op*>(data);
                op->d->writeDone();
                // The wider signed type holds every module number and still leaves -1 for failure.
                op->value = idx == PA_INVALID_INDEX ? -1 : qint64(idx);
                op->d->refresh(op);
            },
            op));
        pa_threaded_mainloop_unlock(d->loop);
    };
    const qint64 index = co_await request(std::move(send));
    if (index < 0)
        co_return std::nullopt;
    co_return quint32(index);
}

QCoro::Task<bool> LinuxAudio::unloadModule(quint32 index)
{
    std::function<void(quint64)> send = [this, index](quint64 ticket) {
        pa_threaded_mainloop_lock(d->loop);
        if (!d->ready) {
            pa_threaded_mainloop_unlock(d->loop);
            d->answer(ticket, -1);
            return;
        }
        ++d->pendingWrites;
        auto* op = new Private::Op{d.get(), ticket, -1, index};
        d->track(pa_context_unload_module(
            d->context, index,
            [](pa_context*, int success, void* data) {
                auto* op = static_cast<Private::Op*>(data);
                op->d->writeDone();
                op->value = success ? 1 : -1;
                if (success)
                    op->d->forgetModule(op->index);
                op->d->refresh(op);
            },
            op));
        pa_threaded_mainloop_unlock(d->loop);
    };
    const qint64 ok = co_await request(std::move(send));
    co_return ok > 0;
}

// Makes the sink name from the shown name: "Living Room-2" becomes "living_room_2", and letters
// outside ASCII become underscores. Different names can meet in one key: "A-b" and "a b" both give
// "a_b".
QString LinuxAudio::nullOutputKey(const QString& name)
{
    QString key;
    for (const QChar c : name.toLower())
        key += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QLatin1Char('_');
    return key;
}

QCoro::Task<std::optional<quint32>> LinuxAudio::loadNullOutput(QString name, double sampleRate)
{
    // The name goes into the server's argument syntax: only plain names are accepted, so
    // nothing in it can add an argument.
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')))
            co_return std::nullopt;
    }
    if (name.isEmpty())
        co_return std::nullopt;
    const QString key = nullOutputKey(name);
    // One made by an earlier run of this program (a module outlives the client that loaded it).
    for (const auto& m : modules()) {
        // Compares whole arguments, so "sink_name=room" does not match "sink_name=room_2". A match
        // is used as it is, even if its sample rate differs from the one asked for.
        if (m.name == QLatin1String("module-null-sink")
            && m.arguments.split(QLatin1Char(' ')).contains(QStringLiteral("sink_name=%1").arg(key)))
            co_return m.index;
    }
    // Zero or less means no wish and gives 48000; 44100 stays as it is, and 500000 is brought down
    // to 192000.
    const long rate = std::clamp(std::lround(sampleRate > 0 ? sampleRate : 48000.0), 8000L, 192000L);
    const QString arguments = QStringLiteral("sink_name=%1 format=float32le rate=%2 channels=2 "
                                             "channel_map=front-left,front-right "
                                             "sink_properties='device.description=\"%3\"'")
                                  .arg(key)
                                  .arg(rate)
                                  .arg(name);
    co_return co_await loadModule(QStringLiteral("module-null-sink"), arguments);
}

// Blocks the calling thread until the changes sent so far are answered, the connection is lost or
// the time is up, and does not say which. It lets a caller about to quit give its last changes
// time to reach the server.
void LinuxAudio::finishPending(int timeoutMs)
{
    pa_threaded_mainloop_lock(d->loop);
    waitLocked(d->loop, timeoutMs, [this] { return d->pendingWrites <= 0 || !d->ready; });
    pa_threaded_mainloop_unlock(d->loop);
}

} // namespace kov
