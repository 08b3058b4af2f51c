/*
 * Dims or brightens an X output by rewriting the gamma ramp of the CRTC that shows it. Each public
 * call goes from output to CRTC to the ramp read live from the server, so nothing is cached about
 * the screen except m_kept, which holds per output the ramp to scale from and the ramp last
 * written. Comparing the live ramp with the written one tells the class's own change from another
 * program's. The gamma functions are pure arithmetic on ramps and need no connection.
 */
#include "platform/linux/LinuxSystemBrightness.h"
#include "platform/linux/XcbConnection.h"

#include "platform/Log.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace kov {

namespace gamma {

namespace {

// Scans down from the top; 0 means that every entry above the first is at full, or that the
// channel has no more than one entry.
int lastNotClamped(const std::vector<quint16>& channel)
{
    for (int i = int(channel.size()) - 1; i > 0; --i) {
        if (channel[size_t(i)] < 0xffff)
            return i;
    }
    return 0;
}

} // namespace

// Solves v = b * i^g for b from two points of one channel, i being the entry's position in (0, 1].
// Taking the channel that clamps last keeps a tint from lowering the result. A straight 256-entry
// ramp has its last unclamped entry at 254, so it uses entries 127 and 254 and gives about 1.0.
double brightnessOf(const Ramp& ramp)
{
    const int size = ramp.size();
    if (size < 2 || int(ramp.green.size()) != size || int(ramp.blue.size()) != size)
        return 0;
    const std::vector<quint16>* best = &ramp.red;
    int lastBest = lastNotClamped(ramp.red);
    for (const std::vector<quint16>* channel : {&ramp.green, &ramp.blue}) {
        const int last = lastNotClamped(*channel);
        if (last > lastBest) {
            lastBest = last;
            best = channel;
        }
    }
    // With everything above entry 0 clamped, entry 1 stands in, so that the two points differ and
    // the division by log(i1 / i2) below is not by zero.
    if (lastBest == 0)
        lastBest = 1;
    const int middle = lastBest / 2;
    const double i1 = double(middle + 1) / size;
    const double v1 = double((*best)[size_t(middle)]) / 65535.0;
    const double i2 = double(lastBest + 1) / size;
    const double v2 = double((*best)[size_t(lastBest)]) / 65535.0;
    if (v2 < 0.0001)
        return 0;
    // The top entry has input 1, and 1 to any gamma is 1, so its value is the brightness itself.
    if (lastBest + 1 == size)
        return v2;
    // The logarithm of zero has no finite value, so the upper point alone decides.
    if (v1 <= 0)
        return v2;
    return std::exp((std::log(v2) * std::log(i1) - std::log(v1) * std::log(i2)) / std::log(i1 / i2));
}

Ramp scaled(const Ramp& ramp, double factor)
{
    Ramp out = ramp;
    for (std::vector<quint16>* channel : {&out.red, &out.green, &out.blue}) {
        for (quint16& v : *channel)
            v = quint16(std::lround(std::clamp(double(v) * factor, 0.0, 65535.0)));
    }
    return out;
}

Ramp linear(int size, double brightness)
{
    Ramp out;
    for (int i = 0; i < size; ++i) {
        // A single entry counts as full input, which avoids dividing by zero. Three entries at
        // brightness 0.5 become 0, 16384 and 32768.
        const double x = size > 1 ? double(i) / double(size - 1) : 1.0;
        const auto v = quint16(std::lround(std::clamp(x * brightness, 0.0, 1.0) * 65535.0));
        out.red.push_back(v);
        out.green.push_back(v);
        out.blue.push_back(v);
    }
    return out;
}

// Compares with the full straight line, so a merely dimmed ramp counts as shaped too; callers
// check first that the brightness is full.
bool shaped(const Ramp& ramp)
{
    const int size = ramp.size();
    if (size < 2)
        return false;
    const Ramp straight = linear(size, 1.0);
    // Half a percent covers the rounding of every writer seen (xrandr truncates, servers
    // fill their default curve with i << 8); a tint or a gamma of 0.9 parts by several.
    constexpr int tolerance = 328;
    for (const auto& [channel, line] : {std::pair{&ramp.red, &straight.red}, std::pair{&ramp.green, &straight.green},
                                        std::pair{&ramp.blue, &straight.blue}}) {
        for (int i = 0; i < size; ++i) {
            if (std::abs(int((*channel)[size_t(i)]) - int((*line)[size_t(i)])) > tolerance)
                return true;
        }
    }
    return false;
}

} // namespace gamma

LinuxSystemBrightness::LinuxSystemBrightness(QString displayName, QObject* parent)
    : SystemBrightness(parent), m_displayName(std::move(displayName))
{
}

LinuxSystemBrightness::~LinuxSystemBrightness()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

// Opens the connection on demand. A failed attempt leaves m_tried set and is not repeated, while a
// connection that broke clears it, so this same call goes on to try again.
bool LinuxSystemBrightness::connected() const
{
    if (m_conn && xcb_connection_has_error(m_conn)) {
        // The server went away; a later call may find a new one.
        xcb_disconnect(m_conn);
        m_conn = nullptr;
        m_tried = false;
    }
    if (m_conn || m_tried)
        return m_conn != nullptr;
    m_tried = true;
    QString why;
    xcb_connection_t* c = openXcbScreen(m_displayName.toLocal8Bit(), &why).connection;
    if (!c) {
        qCDebug(lcPlatformDisplays) << "software brightness:" << why;
        return false;
    }
    // This reply belongs to the connection's own cache and must not be freed, so it stays a plain
    // pointer.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    Reply<xcb_randr_query_version_reply_t> version(
        ext && ext->present ? xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 2), nullptr) : nullptr);
    // CRTC gamma came with RandR 1.2.
    if (!version || (version->major_version == 1 && version->minor_version < 2)) {
        xcb_disconnect(c);
        qCDebug(lcPlatformDisplays) << "software brightness: the X display has no RandR 1.2";
        return false;
    }
    m_conn = c;
    return true;
}

quint32 LinuxSystemBrightness::crtcOf(quint32 output) const
{
    if (!connected() || output == 0)
        return 0;
    Reply<xcb_randr_get_output_info_reply_t> info(
        xcb_randr_get_output_info_reply(m_conn, xcb_randr_get_output_info(m_conn, output, XCB_CURRENT_TIME), nullptr));
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED)
        return 0;
    return info->crtc;
}

std::optional<gamma::Ramp> LinuxSystemBrightness::readRamp(quint32 crtc) const
{
    // Also guards m_conn: crtcOf gives a nonzero CRTC only once the connection is up.
    if (crtc == 0)
        return std::nullopt;
    Reply<xcb_randr_get_crtc_gamma_reply_t> reply(
        xcb_randr_get_crtc_gamma_reply(m_conn, xcb_randr_get_crtc_gamma(m_conn, crtc), nullptr));
    if (!reply || reply->size < 2)
        return std::nullopt;
    const int n = reply->size;
    if (xcb_randr_get_crtc_gamma_red_length(reply.get()) < n || xcb_randr_get_crtc_gamma_green_length(reply.get()) < n
        || xcb_randr_get_crtc_gamma_blue_length(reply.get()) < n)
        return std::nullopt;
    // These point into the reply, so the values are copied out before it goes.
    const quint16* r = xcb_randr_get_crtc_gamma_red(reply.get());
    const quint16* g = xcb_randr_get_crtc_gamma_green(reply.get());
    const quint16* b = xcb_randr_get_crtc_gamma_blue(reply.get());
    gamma::Ramp ramp;
    ramp.red.assign(r, r + n);
    ramp.green.assign(g, g + n);
    ramp.blue.assign(b, b + n);
    return ramp;
}

bool LinuxSystemBrightness::canChange(quint32 displayId) const { return readRamp(crtcOf(displayId)).has_value(); }

std::optional<double> LinuxSystemBrightness::brightness(quint32 displayId) const
{
    const auto ramp = readRamp(crtcOf(displayId));
    if (!ramp)
        return std::nullopt;
    // An entry whose first write was refused has an empty written ramp, which equals no ramp read
    // here, so the level is then worked out from the curve.
    const auto kept = m_kept.constFind(displayId);
    if (kept != m_kept.constEnd() && kept->written == *ramp)
        return kept->writtenLevel;
    return gamma::brightnessOf(*ramp);
}

bool LinuxSystemBrightness::tintedAtFull(quint32 displayId) const
{
    const auto ramp = readRamp(crtcOf(displayId));
    if (!ramp)
        return false;
    const auto kept = m_kept.constFind(displayId);
    // A ramp written here is not reported as a tint, even if the curve it was scaled from had one.
    if (kept != m_kept.constEnd() && kept->written == *ramp)
        return false;
    return gamma::brightnessOf(*ramp) > 0.9995 && gamma::shaped(*ramp);
}

bool LinuxSystemBrightness::setBrightness(quint32 displayId, double value)
{
    const quint32 crtc = crtcOf(displayId);
    const auto current = readRamp(crtc);
    if (!current)
        return false;
    value = std::clamp(value, 0.0, 1.0);

    auto kept = m_kept.find(displayId);
    // First change here, or another program's curve since the last one: keep what is there.
    if (kept == m_kept.end() || kept->written != *current) {
        Kept k;
        k.found = *current;
        k.foundLevel = gamma::brightnessOf(*current);
        kept = m_kept.insert(displayId, k);
    }
    gamma::Ramp next;
    if (kept->foundLevel < 0.0001) {
        // A black curve has no shape to keep (an X server that never set one reads so).
        next = gamma::linear(current->size(), value);
    } else {
        // Scales from the found curve, never from the current one, so rounding and clamping do not
        // build up over repeated changes. Found at 0.8 and set to 0.4, the factor is 0.5 and an
        // entry of 40000 becomes 20000; even after a change to 0 the shape can be restored.
        const double factor = value / kept->foundLevel;
        // The level it was found at gives back the very curve it had.
        next = std::abs(factor - 1.0) < 0.0005 ? kept->found : gamma::scaled(kept->found, factor);
    }
    // The checked request is waited for below, so the server's verdict is known before anything is
    // recorded as written.
    const auto cookie = xcb_randr_set_crtc_gamma_checked(m_conn, crtc, quint16(next.size()), next.red.data(),
                                                         next.green.data(), next.blue.data());
    if (Reply<xcb_generic_error_t> error{xcb_request_check(m_conn, cookie)}) {
        qCDebug(lcPlatformDisplays) << "software brightness: the X server refused the curve, error"
                                    << error->error_code;
        return false;
    }
    // Recorded only on success: after a refusal the old record still describes what the server was
    // last given.
    kept->written = next;
    kept->writtenLevel = value;
    return true;
}

} // namespace kov
