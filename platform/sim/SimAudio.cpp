/*
 * Simulates a sound server in memory: devices, loadable modules and streams, with pump() as the
 * engine that moves the samples. Every pump takes what play() queued for a device, adds what its
 * running playback streams render, appends the mix to the device's heard record and then offers it
 * to the device's capture streams. Devices come from the built-in speakers, the online displays
 * and null outputs. Changes update the state at once, while their signals go through notify() and
 * a zero-delay timer. A disconnect or a removed device leaves its streams dead for good.
 */
#include "platform/sim/SimAudio.h"

#include "platform/Displays.h"
#include "platform/Edid.h"

#include <algorithm>

namespace kov {

namespace {

constexpr std::size_t heardLimit = 48000 * 60; // a minute per channel is plenty to look at
constexpr quint32 periodFrames = 480;          // 10 ms at 48 kHz
constexpr qint64 periodMs = 10;

} // namespace

// A stream enters itself in the owner's list and leaves it when destroyed. It may outlive the
// SimAudio, so it shares the m_alive flag and looks at it before touching the owner.
struct SimAudio::Stream final : AudioStream {
    Stream(SimAudio& o, bool isCapture, const AudioStreamSetup& s)
        : owner(&o), alive(o.m_alive), capture(isCapture), setup(s)
    {
        owner->m_streams.push_back(this);
    }
    ~Stream() override
    {
        if (*alive)
            std::erase(owner->m_streams, this);
    }
    int start() override
    {
        // A dead stream never starts again; after a reconnect the caller has to open a new one.
        if (dead)
            return -1;
        running = true;
        // The first stream to start creates the one timer that drives all streams. stop() leaves
        // it running, so queued play() samples go on draining with no stream running.
        if (*alive && !owner->m_pumpTimer)
            owner->m_pumpTimer = owner->m_clock.repeating(periodMs, [o = owner] { o->pump(periodFrames); });
        return 0;
    }
    int stop() override
    {
        running = false;
        return 0;
    }
    int render(AudioBufferList* list, quint32 frames) override
    {
        // chunkFrames is nonzero only while pump() is inside this stream's input callback, so a
        // request for samples at any other time, or for more than the chunk holds, gets -1.
        if (!list || frames > chunkFrames)
            return -1;
        for (quint32 b = 0; b < std::min<quint32>(list->count, 2); ++b) {
            AudioBuffer& buffer = list->buffers[b];
            if (!buffer.data)
                continue;
            // byteSize caps the copy: a buffer of 1024 bytes takes 256 floats even when 480 frames
            // are asked for.
            const quint32 n = std::min<quint32>(frames, buffer.byteSize / sizeof(float));
            std::copy(chunk[b], chunk[b] + n, buffer.data);
        }
        return 0;
    }

    SimAudio* owner;
    std::shared_ptr<bool> alive;
    bool capture;
    AudioStreamSetup setup;
    bool running = false;
    bool dead = false;
    const float* chunk[2] = {nullptr, nullptr};
    quint32 chunkFrames = 0;
};

SimAudio::SimAudio(Clock& clock, Displays* displays) : m_clock(clock), m_displays(displays)
{
    // Fills in the starting devices by the same path as a reconnect, displays included, before
    // later display changes are followed.
    setConnected(true);
    if (m_displays)
        connect(m_displays, &Displays::reconfigured, this, [this] { syncDisplays(); });
}

// Streams still held elsewhere see this flag and leave the owner's list and timer alone.
SimAudio::~SimAudio() { *m_alive = false; }

QList<AudioDevice> SimAudio::devices() const
{
    QList<AudioDevice> list;
    for (quint32 id : m_order)
        list.append(m_devices.at(id).info);
    return list;
}

// A default asked for while hung is reported as if it had been taken, although m_default has not
// changed.
std::optional<quint32> SimAudio::defaultOutput() const { return m_askedDefault ? m_askedDefault : m_default; }

void SimAudio::setHung(bool hung)
{
    // Coming out of the hang drops the request held back meanwhile, and defaultOutput() returns to
    // m_default.
    m_hung = hung;
    if (!hung)
        m_askedDefault.reset();
}

std::optional<double> SimAudio::volume(quint32 device) const
{
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? std::nullopt : std::optional<double>(it->second.volume);
}

std::optional<bool> SimAudio::muted(quint32 device) const
{
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? std::nullopt : std::optional<bool>(it->second.muted);
}

void SimAudio::notify(std::function<void()> signal)
{
    // Timers that have fired are swept out first, or the list would grow with every change.
    std::erase_if(m_notices, [](const TimerHandle& t) { return !t->isActive(); });
    m_notices.push_back(m_clock.singleShot(0, std::move(signal)));
}

void SimAudio::setDefaultOutput(quint32 device)
{
    if (!m_devices.contains(device) || defaultOutput() == device)
        return;
    // While hung the request is only noted: no signal goes out and m_default stays.
    if (m_hung) {
        m_askedDefault = device;
        return;
    }
    m_default = device;
    notify([this] { emit defaultOutputChanged(); });
}

void SimAudio::setVolume(quint32 device, double scalar)
{
    auto it = m_devices.find(device);
    if (it == m_devices.end())
        return;
    // Negative values become 0, but there is no upper bound: 1.5 is kept as 1.5. The signal goes
    // out even when the value is the same.
    it->second.volume = std::max(0.0, scalar);
    notify([this, device] { emit volumeChanged(device); });
}

std::optional<bool> SimAudio::playing(quint32 device) const
{
    const auto it = m_devices.find(device);
    // The stored state is itself optional, so nullopt can mean a known device with no state set as
    // well as an unknown device.
    return it == m_devices.end() ? std::nullopt : it->second.playing;
}

void SimAudio::setPlaying(quint32 device, bool playing)
{
    auto it = m_devices.find(device);
    if (it == m_devices.end() || it->second.playing == playing)
        return;
    it->second.playing = playing;
    notify([this, device] { emit playingChanged(device); });
}

void SimAudio::setMuted(quint32 device, bool muted)
{
    auto it = m_devices.find(device);
    if (it == m_devices.end())
        return;
    it->second.muted = muted;
    // Mute has no signal of its own; listeners learn of it through volumeChanged.
    notify([this, device] { emit volumeChanged(device); });
}

void SimAudio::setSampleRate(quint32 device, double rate)
{
    // The request is recorded even for an unknown device; only a known one takes the rate, and no
    // signal follows.
    rateRequests.append({device, rate});
    auto it = m_devices.find(device);
    if (it != m_devices.end())
        it->second.info.sampleRate = rate;
}

AudioStreamResult SimAudio::openCapture(const AudioStreamSetup& setup)
{
    if (!m_connected)
        return {nullptr, -1};
    // A set failNextStream fails one opening, capture or playback, whichever comes first, and is
    // cleared by it. The connection is tested before, so an attempt while disconnected does not
    // use it up.
    if (failNextStream) {
        const int status = std::exchange(failNextStream, 0);
        return {nullptr, status};
    }
    if (!m_devices.contains(setup.device) || !setup.input)
        return {nullptr, 5};
    return {std::make_unique<Stream>(*this, true, setup), 0};
}

AudioStreamResult SimAudio::openPlayback(const AudioStreamSetup& setup)
{
    if (!m_connected)
        return {nullptr, -1};
    if (failNextStream) {
        const int status = std::exchange(failNextStream, 0);
        return {nullptr, status};
    }
    // A playback stream needs its render callback, since pump() calls it without a test; capture
    // needs input in the same way.
    if (!m_devices.contains(setup.device) || !setup.render)
        return {nullptr, 5};
    return {std::make_unique<Stream>(*this, false, setup), 0};
}

QList<AudioModule> SimAudio::modules() const { return m_modules.values(); }

QCoro::Task<std::optional<quint32>> SimAudio::loadModule(QString name, QString arguments)
{
    if (!m_connected)
        co_return std::nullopt;
    const quint32 index = m_nextModule++;
    m_modules.insert(index, AudioModule{index, name, arguments});
    notify([this] { emit modulesChanged(); });
    co_return index;
}

QCoro::Task<bool> SimAudio::unloadModule(quint32 index)
{
    if (!m_modules.contains(index))
        co_return false;
    m_modules.remove(index);
    for (const auto& [id, d] : m_devices) {
        // At most one device belongs to a module. Removing it invalidates the iterator this loop
        // stands on, so the loop has to end here.
        if (d.module == index) {
            removeDevice(id);
            break;
        }
    }
    notify([this] { emit modulesChanged(); });
    co_return true;
}

QCoro::Task<std::optional<quint32>> SimAudio::loadNullOutput(QString name, double sampleRate)
{
    for (const auto& [id, d] : m_devices) {
        // Asking again for a name that a module already provides returns that module and ignores
        // the new sample rate. A device of the same name without a module does not count.
        if (d.info.name == name && d.module)
            co_return d.module;
    }
    const std::optional<quint32> module = co_await loadModule(QStringLiteral("module-null-sink"), name);
    if (!module)
        co_return std::nullopt;
    AudioDevice device;
    device.key = QStringLiteral("null.%1").arg(*module);
    device.name = name;
    device.transport = AudioTransport::Virtual;
    device.sampleRate = sampleRate;
    const quint32 id = addDevice(device);
    // The id exists only once addDevice() has run, so the link that unloadModule() searches for is
    // set afterwards.
    m_devices[id].module = module;
    co_return module;
}

quint32 SimAudio::addDevice(AudioDevice device)
{
    // Ids count up and are not reset by a disconnect, so a device that comes back has a new id;
    // the key is what can stay the same.
    device.id = m_nextId++;
    if (device.key.isEmpty())
        device.key = QStringLiteral("sim.%1").arg(device.id);
    if (device.sampleRate <= 0)
        device.sampleRate = 48000;
    Device d;
    d.info = device;
    m_devices[device.id] = std::move(d);
    m_order.push_back(device.id);
    // The first device becomes the default without a defaultOutputChanged; devicesChanged is the
    // only notice.
    if (!m_default)
        m_default = device.id;
    notify([this] { emit devicesChanged(); });
    return device.id;
}

void SimAudio::removeStreamsOf(quint32 device)
{
    // A stream of a device that went away is dead, as the server would end it.
    for (Stream* s : m_streams) {
        if (s->setup.device == device) {
            s->running = false;
            s->dead = true;
        }
    }
}

void SimAudio::removeDevice(quint32 id)
{
    if (!m_devices.contains(id))
        return;
    // Streams are marked while their device still exists; they stay in the list until their
    // holders destroy them.
    removeStreamsOf(id);
    m_devices.erase(id);
    std::erase(m_order, id);
    // The oldest remaining device takes over: with order 1, 2, 3 and default 1, removing 1 makes 2
    // the default. This relies on the id having left m_order already. With no device left the
    // default is empty, and that is announced too.
    if (m_default == id) {
        m_default.reset();
        if (!m_order.empty())
            m_default = m_order.front();
        notify([this] { emit defaultOutputChanged(); });
    }
    notify([this] { emit devicesChanged(); });
}

void SimAudio::setConnected(bool connected)
{
    if (!connected) {
        for (Stream* s : m_streams) {
            s->running = false;
            s->dead = true;
        }
        m_devices.clear();
        m_order.clear();
        m_modules.clear();
        m_default.reset();
        // Disconnecting twice announces devicesChanged again, but connectedChanged only the first
        // time.
        const bool was = m_connected;
        m_connected = false;
        notify([this] { emit devicesChanged(); });
        if (was)
            notify([this] { emit connectedChanged(); });
        return;
    }
    // The empty device list counts as not yet connected, so the constructor's call adds the
    // devices whatever m_connected held.
    const bool was = m_connected && !m_devices.empty();
    m_connected = true;
    if (was)
        return;
    AudioDevice builtIn;
    builtIn.key = QStringLiteral("builtin");
    builtIn.name = QStringLiteral("Built-in Speakers");
    builtIn.transport = AudioTransport::BuiltIn;
    addDevice(builtIn);
    syncDisplays();
    notify([this] { emit connectedChanged(); });
}

void SimAudio::syncDisplays()
{
    if (!m_displays || !m_connected)
        return;
    const QList<DisplayInfo> online = m_displays->online();
    // Ids are collected first because removeDevice() erases from the map being walked. A display
    // of 0 marks a device that belongs to no display, such as the speakers.
    std::vector<quint32> gone;
    for (const auto& [id, d] : m_devices) {
        const quint32 display = d.display;
        if (display != 0
            && std::none_of(online.begin(), online.end(), [display](const DisplayInfo& i) { return i.id == display; }))
            gone.push_back(id);
    }
    for (quint32 id : gone)
        removeDevice(id);
    for (const auto& display : online) {
        if (display.builtin || display.mirrorOf)
            continue;
        // Displays that already have a device are passed over, so running this again with nothing
        // changed adds nothing.
        if (std::any_of(m_devices.begin(), m_devices.end(), [&](const auto& e) { return e.second.display == display.id; }))
            continue;
        AudioDevice device;
        const auto info = edid::parse(display.edid);
        // The product name from the EDID comes first; without a readable one the desktop's name
        // for the display is used.
        device.monitorName = info && info->productName ? *info->productName : m_displays->desktopName(display);
        device.key = QStringLiteral("display.%1").arg(display.screenName);
        device.name = QStringLiteral("HDMI / DisplayPort (%1)").arg(display.screenName);
        // "DP-1" gives DisplayPort; every name that does not start with "DP" counts as HDMI.
        device.transport = display.screenName.startsWith(QLatin1String("DP")) ? AudioTransport::DisplayPort : AudioTransport::Hdmi;
        device.labels = {display.screenName};
        const quint32 id = addDevice(device);
        m_devices[id].display = display.id;
    }
}

void SimAudio::play(quint32 device, const std::vector<float>& left, const std::vector<float>& right)
{
    auto it = m_devices.find(device);
    if (it == m_devices.end())
        return;
    // The channels queue separately and may differ in length; pump() fills the shorter one up with
    // silence.
    it->second.pending[0].insert(it->second.pending[0].end(), left.begin(), left.end());
    it->second.pending[1].insert(it->second.pending[1].end(), right.begin(), right.end());
}

void SimAudio::pump(quint32 frames)
{
    std::vector<float> mix[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<float> part[2] = {std::vector<float>(frames), std::vector<float>(frames)};
    // Works on a copy of the ids and looks each one up again, so a device removed during an
    // earlier round is skipped.
    for (quint32 id : std::vector<quint32>(m_order)) {
        auto it = m_devices.find(id);
        if (it == m_devices.end())
            continue;
        Device& d = it->second;
        for (int c = 0; c < 2; ++c) {
            std::fill(mix[c].begin(), mix[c].end(), 0.0f);
            // With 1000 samples queued and 480 frames a pump, the rounds take 480, 480 and 40, the
            // last followed by 440 zeros.
            const std::size_t n = std::min<std::size_t>(frames, d.pending[c].size());
            std::copy(d.pending[c].begin(), d.pending[c].begin() + n, mix[c].begin());
            d.pending[c].erase(d.pending[c].begin(), d.pending[c].begin() + n);
        }
        for (Stream* s : std::vector<Stream*>(m_streams)) {
            if (s->capture || !s->running || s->setup.device != id)
                continue;
            AudioBuffer buffers[2] = {{part[0].data(), quint32(frames * sizeof(float))},
                                      {part[1].data(), quint32(frames * sizeof(float))}};
            AudioBufferList list{2, buffers};
            // The part buffers are reused without clearing and the result is not checked, so
            // render has to fill both channels completely. The sums are not clipped and may pass
            // 1.0.
            s->setup.render(s->setup.context, &list, frames);
            for (int c = 0; c < 2; ++c) {
                for (quint32 i = 0; i < frames; ++i)
                    mix[c][i] += part[c][i];
            }
        }
        for (int c = 0; c < 2; ++c) {
            d.heard[c].insert(d.heard[c].end(), mix[c].begin(), mix[c].end());
            // Drops the oldest samples: 2,880,000 held plus 480 new ones means the first 480 go.
            if (d.heard[c].size() > heardLimit)
                d.heard[c].erase(d.heard[c].begin(), d.heard[c].begin() + (d.heard[c].size() - heardLimit));
        }
        // Captures run after all playback of the device is mixed, so they hear the whole output.
        // The input callback fetches the samples through the stream's render(); the chunk points
        // into mix, which the next device overwrites, hence the reset to 0 frames afterwards.
        for (Stream* s : std::vector<Stream*>(m_streams)) {
            if (!s->capture || !s->running || s->setup.device != id)
                continue;
            s->chunk[0] = mix[0].data();
            s->chunk[1] = mix[1].data();
            s->chunkFrames = frames;
            s->setup.input(s->setup.context, frames);
            s->chunkFrames = 0;
        }
    }
}

const std::vector<float>& SimAudio::heard(quint32 device, int channel) const
{
    // The result is a reference, so an unknown device needs an empty vector that outlives the
    // call.
    static const std::vector<float> none;
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? none : it->second.heard[std::clamp(channel, 0, 1)];
}

int SimAudio::runningStreams() const
{
    return int(std::count_if(m_streams.begin(), m_streams.end(), [](const Stream* s) { return s->running; }));
}

} // namespace kov
