/*
 * Follows the sound server's default output through libpulse and lets the rest of the program read
 * it and set its volume and mute. Once the connection is ready, it subscribes to changes and reads
 * the state in a chain of answers: server, then sink, then sometimes its card, ending in a
 * published snapshot. The same chain runs again at each change event, and a lost connection
 * publishes an empty state and is retried. Callbacks run on libpulse's thread with its loop lock
 * held, and the setters take that lock too. The snapshot has its own mutex, taken inside the loop
 * lock and never the other way round.
 */
#include "platform/linux/LinuxSoundOutput.h"

#include "platform/Log.h"
#include <QMutexLocker>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kov {

namespace {

constexpr pa_usec_t kRetryUsec = 5 * PA_USEC_PER_SEC;

// The order decides: a PCI card playing through its HDMI port reads as Hdmi, because ports are
// tested before the "pci" bus.
SoundTransport transportOf(const pa_sink_info& sink)
{
    const char* bus = pa_proplist_gets(sink.proplist, PA_PROP_DEVICE_BUS);
    if (bus && std::strcmp(bus, "usb") == 0)
        return SoundTransport::Usb;
    if (bus && std::strcmp(bus, "bluetooth") == 0)
        return SoundTransport::Bluetooth;
    if (sink.active_port) {
        // The kernel gives DisplayPort audio the same HDMI ports, so both read as HDMI.
        if (sink.active_port->type == PA_DEVICE_PORT_TYPE_HDMI
            || (sink.active_port->name && std::strstr(sink.active_port->name, "hdmi")))
            return SoundTransport::Hdmi;
        if (sink.active_port->type == PA_DEVICE_PORT_TYPE_USB)
            return SoundTransport::Usb;
        if (sink.active_port->type == PA_DEVICE_PORT_TYPE_BLUETOOTH)
            return SoundTransport::Bluetooth;
    }
    // Tested after bus and port, so a USB or Bluetooth sink keeps its transport even without the
    // hardware flag.
    if (!(sink.flags & PA_SINK_HARDWARE))
        return SoundTransport::Virtual;
    if (bus && std::strcmp(bus, "pci") == 0)
        return SoundTransport::BuiltIn;
    return SoundTransport::Unknown;
}

} // namespace

// Everything here runs on libpulse's thread, or with its lock held.
struct LinuxSoundOutput::Pulse {
    explicit Pulse(LinuxSoundOutput* o) : owner(o) {}

    LinuxSoundOutput* owner;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Set while a retry is waiting, null otherwise.
    pa_time_event* retry = nullptr;

    // The default output as far as the current answer has come.
    SoundOutputState building;
    // A copy, because the sink's answer is freed before the card's answer, which is matched
    // against it, arrives.
    QByteArray activePort;
    // What setVolume needs: the sink to address and its channel levels.
    QByteArray sinkName;
    // Kept per channel so a volume change can preserve the balance between them.
    pa_cvolume channels{};

    // The context is set up before the thread runs. A failed start leaves loop null, which makes
    // stop and the setters return early.
    void start()
    {
        loop = pa_threaded_mainloop_new();
        if (!loop)
            return;
        pa_threaded_mainloop_set_name(loop, "kovantri-sound");
        pa_threaded_mainloop_lock(loop);
        connectContext();
        pa_threaded_mainloop_unlock(loop);
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    // Call without the loop lock: stopping waits for the thread to end. After that no callback can
    // run, so the timer and context are released unlocked, before the loop they belong to.
    void stop()
    {
        if (!loop)
            return;
        pa_threaded_mainloop_stop(loop);
        if (retry)
            pa_threaded_mainloop_get_api(loop)->time_free(retry);
        dropContext();
        pa_threaded_mainloop_free(loop);
        loop = nullptr;
    }

    void dropContext()
    {
        if (!context)
            return;
        // Callbacks go first, since disconnecting changes the state and would otherwise reach
        // gone, which publishes and schedules a retry.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // A context that failed cannot be connected again, so each attempt makes a new one.
    void connectContext()
    {
        dropContext();
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kovantri");
        if (!context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(context, &Pulse::stateChanged, this);
        // Never start a sound server of our own: the desktop's is the one that matters.
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            scheduleRetry();
    }

    void scheduleRetry()
    {
        // One failed attempt can arrive here twice, by the return value and by the state callback;
        // one timer serves both.
        if (retry)
            return;
        qCDebug(lcPlatformAudio, "no connection to the sound server; trying again");
        timeval when{};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, kRetryUsec);
        retry = pa_threaded_mainloop_get_api(loop)->time_new(pa_threaded_mainloop_get_api(loop), &when,
                                                               &Pulse::retryNow, this);
    }

    // The dead context stays until the retry replaces it, so it is not dropped inside its own
    // callback. The setters check for the ready state and leave it alone.
    void gone()
    {
        sinkName.clear();
        owner->publish(std::nullopt);
        scheduleRetry();
    }

    void refresh()
    {
        // Releasing the operation only gives up our reference; the request still runs.
        if (pa_operation* op = pa_context_get_server_info(context, &Pulse::serverInfo, this))
            pa_operation_unref(op);
    }

    static void retryNow(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata)
    {
        auto* self = static_cast<Pulse*>(userdata);
        api->time_free(event);
        // Cleared before connecting, or a failure there would take the retry as already waiting
        // and never try again.
        self->retry = nullptr;
        self->connectContext();
    }

    static void stateChanged(pa_context* c, void* userdata)
    {
        auto* self = static_cast<Pulse*>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(c, &Pulse::event, self);
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER
                                                     | PA_SUBSCRIPTION_MASK_CARD);
            if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr))
                pa_operation_unref(op);
            // Read after subscribing, so a change made after this read still brings an event.
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->gone();
            break;
        default:
            break;
        }
    }

    static void event(pa_context*, pa_subscription_event_type_t, uint32_t, void* userdata)
    {
        // A new default, a volume or a port change: read the default output again. The server
        // answers in order, so the last answer is the newest state.
        static_cast<Pulse*>(userdata)->refresh();
    }

    static void serverInfo(pa_context* c, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<Pulse*>(userdata);
        if (!info || !info->default_sink_name || !*info->default_sink_name) {
            self->sinkName.clear();
            self->owner->publish(std::nullopt);
            return;
        }
        if (pa_operation* op = pa_context_get_sink_info_by_name(c, info->default_sink_name, &Pulse::sinkInfo, self))
            pa_operation_unref(op);
    }

    static void sinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Pulse*>(userdata);
        if (eol < 0) { // the default named a sink that is gone already
            self->sinkName.clear();
            self->owner->publish(std::nullopt);
            return;
        }
        // The end-of-list call that follows the sink itself; there is nothing left to do.
        if (!info)
            return;
        SoundOutputState s;
        s.name = QString::fromUtf8(info->description && *info->description ? info->description : info->name);
        s.transport = transportOf(*info);
        // The loudest channel counts: levels of 32768 and 65536 give 1.0. An amplified sink reads
        // above 1.0.
        s.volume = double(pa_cvolume_max(&info->volume)) / double(PA_VOLUME_NORM);
        s.muted = info->mute != 0;
        self->sinkName = info->name;
        self->channels = info->volume;
        self->building = s;
        // Only a sink with a card and a named port waits for the card's answer. Otherwise, or if
        // that request cannot be made, the sink's own description is published as the name.
        if (info->card != PA_INVALID_INDEX && info->active_port && info->active_port->name) {
            self->activePort = info->active_port->name;
            if (pa_operation* op = pa_context_get_card_info_by_index(c, info->card, &Pulse::cardInfo, self)) {
                pa_operation_unref(op);
                return;
            }
        }
        self->owner->publish(s);
    }

    static void cardInfo(pa_context*, const pa_card_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Pulse*>(userdata);
        if (info) {
            for (uint32_t i = 0; i < info->n_ports; ++i) {
                const pa_card_port_info* port = info->ports[i];
                if (!port || !port->name || self->activePort != port->name)
                    continue;
                // The name the monitor gave in its ELD, for an HDMI or DisplayPort output.
                const char* product = pa_proplist_gets(port->proplist, PA_PROP_DEVICE_PRODUCT_NAME);
                const QString monitor = QString::fromUtf8(product ? product : "").trimmed();
                if (!monitor.isEmpty())
                    self->building.name = monitor;
            }
            return;
        }
        // The end of the answer or an error: either way the state goes out, with the sink's
        // description if no monitor name was found.
        if (eol != 0)
            self->owner->publish(self->building);
    }
};

LinuxSoundOutput::LinuxSoundOutput(QObject* parent)
    : SoundOutput(parent)
{
}

// The thread has ended before any member goes, so no callback publishes into a half-destroyed
// object.
LinuxSoundOutput::~LinuxSoundOutput()
{
    if (d)
        d->stop();
}

void LinuxSoundOutput::follow()
{
    if (d)
        return;
    d = std::make_unique<Pulse>(this);
    d->start();
}

// Empty before the first answer, without a default output and while disconnected.
std::optional<SoundOutputState> LinuxSoundOutput::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

void LinuxSoundOutput::publish(std::optional<SoundOutputState> state)
{
    {
        QMutexLocker lock(&m_mutex);
        m_state = std::move(state);
    }
    // Queued, so receivers run on this object's thread with neither lock held and may call back
    // into this class.
    QMetaObject::invokeMethod(this, [this] { emit changed(); }, Qt::QueuedConnection);
}

void LinuxSoundOutput::setVolume(double volume)
{
    if (!d || !d->loop)
        return;
    volume = std::max(0.0, volume);
    pa_threaded_mainloop_lock(d->loop);
    if (d->context && pa_context_get_state(d->context) == PA_CONTEXT_READY && !d->sinkName.isEmpty()
        && pa_cvolume_valid(&d->channels)) {
        // 1.0 is PA_VOLUME_NORM, so 0.5 gives 32768. Scaling brings the loudest channel to that:
        // 65536 and 32768 become 32768 and 16384.
        const auto target = pa_volume_t(std::min<double>(std::lround(volume * PA_VOLUME_NORM), PA_VOLUME_MAX));
        pa_cvolume_scale(&d->channels, target);
        if (pa_operation* op = pa_context_set_sink_volume_by_name(d->context, d->sinkName.constData(), &d->channels,
                                                                  nullptr, nullptr))
            pa_operation_unref(op);
        // Shown at once, so a second key press before the server's answer steps on from here.
        QMutexLocker lock(&m_mutex);
        // No signal is sent here; changed follows when the server reports the new level.
        if (m_state)
            m_state->volume = double(target) / double(PA_VOLUME_NORM);
    }
    pa_threaded_mainloop_unlock(d->loop);
}

// Works like setVolume but needs no channel levels, as mute applies to the whole sink.
void LinuxSoundOutput::setMuted(bool muted)
{
    if (!d || !d->loop)
        return;
    pa_threaded_mainloop_lock(d->loop);
    if (d->context && pa_context_get_state(d->context) == PA_CONTEXT_READY && !d->sinkName.isEmpty()) {
        if (pa_operation* op = pa_context_set_sink_mute_by_name(d->context, d->sinkName.constData(), muted ? 1 : 0,
                                                                nullptr, nullptr))
            pa_operation_unref(op);
        QMutexLocker lock(&m_mutex);
        if (m_state)
            m_state->muted = muted;
    }
    pa_threaded_mainloop_unlock(d->loop);
}

} // namespace kov
