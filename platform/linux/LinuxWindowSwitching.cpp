#include "platform/linux/LinuxWindowSwitching.h"
#include "platform/linux/XcbConnection.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kov::x11 {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A 32-bit client message about `window` with its first two data words.
xcb_client_message_event_t clientMessage(quint32 window, xcb_atom_t type, quint32 d0, quint32 d1)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    return event;
}

bool sendToRoot(xcb_connection_t* c, quint32 root, quint32 window, xcb_atom_t type, quint32 d0, quint32 d1)
{
    if (type == XCB_ATOM_NONE || window == XCB_NONE)
        return false;
    const xcb_client_message_event_t event = clientMessage(window, type, d0, d1);
    const auto cookie = xcb_send_event_checked(c, 0, root,
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

// The window's top-level ancestor (the window manager's frame around it, or the window).
quint32 topLevel(xcb_connection_t* c, quint32 window)
{
    quint32 current = window;
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return current;
        current = tree->parent;
    }
    return current;
}

// The picture of a drawable at most maxWidth wide (0: its own size), each pixel the average
// of the source pixels it covers. The source is read in bands of rows and each band shrunk as
// it arrives, so a window of any size costs about a megabyte of its picture at a time, never
// the whole frame (an 8K window's is 130 MB). Two bands are asked ahead, so the server reads
// the next while the last is shrunk.
QImage readScaled(xcb_connection_t* c, xcb_drawable_t drawable, int width, int height, int depth, int maxWidth)
{
    // 24- and 32-bit visuals come as 32 bits a pixel; anything else is not worth a preview.
    if ((depth != 24 && depth != 32) || width <= 0 || height <= 0)
        return {};
    const int outWidth = maxWidth > 0 && width > maxWidth ? maxWidth : width;
    const int outHeight = outWidth == width ? height : std::max(1, int(std::lround(double(height) * outWidth / width)));
    QImage out(outWidth, outHeight, depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // Where each output column and row starts in the source; the last entry is the end.
    auto starts = [](int source, int count) {
        std::vector<int> at(size_t(count) + 1);
        for (int i = 0; i <= count; ++i)
            at[size_t(i)] = int(qint64(i) * source / count);
        return at;
    };
    const std::vector<int> xs = starts(width, outWidth);
    const std::vector<int> ys = starts(height, outHeight);

    // A band is whole output rows, about 1 MiB of source (at least one output row).
    struct Band {
        int first = 0, end = 0; // output rows
        xcb_get_image_cookie_t cookie{};
    };
    const qint64 bandRows = std::max<qint64>(1, (qint64(1) << 20) / (qint64(width) * 4));
    std::vector<Band> bands;
    for (int row = 0; row < outHeight;) {
        int end = row + 1;
        while (end < outHeight && ys[size_t(end) + 1] - ys[size_t(row)] <= bandRows)
            ++end;
        bands.push_back(Band{row, end, {}});
        row = end;
    }
    auto ask = [&](Band& b) {
        const int y = ys[size_t(b.first)];
        b.cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, int16_t(y), uint16_t(width),
                                 uint16_t(ys[size_t(b.end)] - y), ~0u);
    };
    constexpr size_t ahead = 2;
    for (size_t i = 0; i < std::min(ahead, bands.size()); ++i)
        ask(bands[i]);

    // A depth-24 pixel leaves its top byte to the server (usually 0), where Format_RGB32
    // needs 0xff: drawn scaled into a translucent panel, a 0 there is read as transparent.
    const quint32 opaque = depth == 24 ? 0xff000000u : 0u;
    std::vector<quint64> sums(size_t(outWidth) * 4);
    for (size_t i = 0; i < bands.size(); ++i) {
        const Band& b = bands[i];
        Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(c, b.cookie, nullptr));
        if (i + ahead < bands.size())
            ask(bands[i + ahead]);
        const int top = ys[size_t(b.first)];
        const int rows = ys[size_t(b.end)] - top;
        if (!image || xcb_get_image_data_length(image.get()) < qint64(width) * rows * 4) {
            // The window changed size or went away while it was read: no picture.
            for (size_t j = i + 1; j < std::min(i + ahead + 1, bands.size()); ++j)
                xcb_discard_reply(c, bands[j].cookie.sequence);
            return {};
        }
        const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(image.get()));
        for (int row = b.first; row < b.end; ++row) {
            auto* line = reinterpret_cast<quint32*>(out.scanLine(row));
            const int y0 = ys[size_t(row)], y1 = ys[size_t(row) + 1];
            if (outWidth == width && y1 - y0 == 1) {
                const quint32* source = data + qint64(y0 - top) * width;
                for (int x = 0; x < width; ++x)
                    line[x] = source[x] | opaque;
                continue;
            }
            std::fill(sums.begin(), sums.end(), 0);
            for (int y = y0; y < y1; ++y) {
                const quint32* source = data + qint64(y - top) * width;
                for (int col = 0; col < outWidth; ++col) {
                    quint64* sum = &sums[size_t(col) * 4];
                    for (int x = xs[size_t(col)], xEnd = xs[size_t(col) + 1]; x < xEnd; ++x) {
                        const quint32 p = source[x];
                        sum[0] += p & 0xff;
                        sum[1] += (p >> 8) & 0xff;
                        sum[2] += (p >> 16) & 0xff;
                        sum[3] += p >> 24;
                    }
                }
            }
            for (int col = 0; col < outWidth; ++col) {
                const quint64* sum = &sums[size_t(col) * 4];
                const quint64 n = quint64(xs[size_t(col) + 1] - xs[size_t(col)]) * quint64(y1 - y0);
                const auto mean = [n](quint64 v) { return quint32((v + n / 2) / n); };
                line[col] = (mean(sum[0]) | mean(sum[1]) << 8 | mean(sum[2]) << 16 | mean(sum[3]) << 24) | opaque;
            }
        }
    }
    return out;
}

} // namespace

namespace {

xcb_atom_t compositorSelection(xcb_connection_t* c, int screen)
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    return atom(c, name.constData());
}

bool selectionOwned(xcb_connection_t* c, xcb_atom_t selection)
{
    if (selection == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace

bool compositorRunning(xcb_connection_t* c, int screen) { return selectionOwned(c, compositorSelection(c, screen)); }

bool activateWindow(xcb_connection_t* c, quint32 root, quint32 window, quint32 activeWindowAtom)
{
    // Source 2: a pager, which the window manager obeys without focus-stealing checks.
    const bool sent = sendToRoot(c, root, window, activeWindowAtom, 2, XCB_CURRENT_TIME);
    xcb_flush(c);
    return sent;
}

bool askWindowToClose(xcb_connection_t* c, quint32 window, quint32 protocols, quint32 deleteWindow)
{
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* list = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    bool takesPart = false;
    for (int i = 0; i < count; ++i)
        takesPart = takesPart || list[i] == deleteWindow;
    if (!takesPart)
        return false;
    const xcb_client_message_event_t event = clientMessage(window, protocols, deleteWindow, XCB_CURRENT_TIME);
    const auto cookie = xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    return !error;
}

QImage windowIcon(xcb_connection_t* c, quint32 window, quint32 property, int size)
{
    if (property == XCB_ATOM_NONE)
        return {};
    // At most 1 MiB of icons: a 512 × 512 one fits, a hostile property does not cost more.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 256 * 1024), nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    const qint64 words = xcb_get_property_value_length(reply.get()) / 4;
    qint64 best = -1;
    quint32 bestWidth = 0;
    for (qint64 at = 0; at + 2 <= words;) {
        const quint32 w = data[at], h = data[at + 1];
        if (w == 0 || h == 0 || w > 1024 || h > 1024 || at + 2 + qint64(w) * h > words)
            break;
        const bool better = best < 0 || (bestWidth < quint32(size) ? w > bestWidth : (w >= quint32(size) && w < bestWidth));
        if (better) {
            best = at;
            bestWidth = w;
        }
        at += 2 + qint64(w) * h;
    }
    if (best < 0)
        return {};
    const int w = int(data[best]), h = int(data[best + 1]);
    QImage icon(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        std::memcpy(icon.scanLine(y), data + best + 2 + qint64(y) * w, size_t(w) * 4);
    return icon;
}

WindowCapture::WindowCapture(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

WindowCapture::~WindowCapture()
{
    if (m_conn)
        xcb_disconnect(m_conn);
}

bool WindowCapture::connect()
{
    if (m_conn && !xcb_connection_has_error(m_conn))
        return true;
    if (m_conn)
        xcb_disconnect(m_conn);
    m_conn = nullptr;
    const XcbScreen opened = openXcbScreen(m_displayName);
    if (!opened.connection)
        return false;
    m_conn = opened.connection;
    m_selection = compositorSelection(m_conn, opened.number);
    return true;
}

QImage WindowCapture::capture(quint32 window, int maxWidth)
{
    if (!connect())
        return {};
    xcb_connection_t* c = m_conn;
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    // The screen's own pixels would show what covers the window, or black: no picture then.
    if (!composite || !composite->present || !selectionOwned(c, m_selection))
        return {};
    const quint32 frame = topLevel(c, window);
    if (frame == XCB_NONE)
        return {};
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, frame), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return {};
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return {};

    QImage image;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, frame, pixmap)));
    if (!error) {
        image = readScaled(c, pixmap, geometry->width, geometry->height, geometry->depth, maxWidth);
        xcb_free_pixmap(c, pixmap);
        xcb_flush(c);
    }
    return image;
}

} // namespace kov::x11
