/*
 * Models a desktop's windows in memory, filled from a scenario's JSON or by direct calls, with
 * changes applied at once. Entries stay in order of appearance, while depth is a separate stacking
 * number that restack() keeps running from 0 at the back to the count less one at the front. Both
 * setFrame() and direct moves end in place(), which applies decorations and minimum size. Listing
 * and setFrame() depend on the access state; activating, closing and previews depend on the
 * problem text. Pictures are drawn from a window's class, title and size.
 */
#include "platform/sim/SimWindows.h"

#include <QJsonArray>
#include <QPainter>

#include <algorithm>

namespace kov {

namespace {

QRect rectOf(const QJsonObject& o)
{
    // Missing or non-numeric members become 0, which makes the rectangle empty; the constructor
    // takes that as the sign to skip the entry.
    return QRect(o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                 o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt());
}

} // namespace

ScreenArea SimWindows::screen(const QString& name, const QRect& frame, const QMargins& reserved, bool primary)
{
    ScreenArea s;
    s.name = name;
    s.frame = frame;
    // A 1920x1080 frame at the origin with 32 reserved at the top leaves 1920x1048 starting at y
    // 32.
    s.visible = frame.marginsRemoved(reserved);
    s.primary = primary;
    return s;
}

SimWindows::SimWindows(const QJsonObject& windows, QObject* parent)
    : Windows(parent)
{
    // Any other text, or none, leaves access granted.
    const QString access = windows.value(QStringLiteral("access")).toString();
    if (access == QLatin1String("unsupported"))
        setAccess(WindowAccess::Unsupported, windows.value(QStringLiteral("problem")).toString());
    else if (access == QLatin1String("unavailable"))
        setAccess(WindowAccess::Unavailable, windows.value(QStringLiteral("problem")).toString());
    for (const auto& v : windows.value(QStringLiteral("screens")).toArray()) {
        const QJsonObject o = v.toObject();
        const QRect frame = rectOf(o);
        if (frame.isEmpty())
            continue;
        const QMargins reserved(o.value(QStringLiteral("left")).toInt(), o.value(QStringLiteral("top")).toInt(),
                                o.value(QStringLiteral("right")).toInt(), o.value(QStringLiteral("bottom")).toInt());
        // The first screen accepted becomes the primary one; a skipped entry does not use up that
        // role.
        m_screens.append(screen(o.value(QStringLiteral("name")).toString(), frame, reserved, m_screens.isEmpty()));
    }
    if (m_screens.isEmpty())
        m_screens.append(screen(QStringLiteral("SIM-1"), QRect(0, 0, 1920, 1080), QMargins(0, 32, 0, 0), true));

    std::vector<WindowId> ids;
    for (const auto& v : windows.value(QStringLiteral("windows")).toArray()) {
        const QJsonObject o = v.toObject();
        WindowInfo info;
        info.appClass = o.value(QStringLiteral("class")).toString();
        info.instance = o.value(QStringLiteral("instance")).toString();
        info.pid = o.value(QStringLiteral("pid")).toInteger();
        info.title = o.value(QStringLiteral("title")).toString();
        info.geometry = rectOf(o);
        info.minimized = o.value(QStringLiteral("minimized")).toBool();
        info.ordinary = o.value(QStringLiteral("ordinary")).toBool(true);
        info.desktop = o.value(QStringLiteral("desktop")).toInt(-1);
        if (info.geometry.isEmpty()) {
            // The 0 holds the skipped entry's place, so that "active" can count positions in the
            // JSON array. If it points at a skipped entry, activate(0) leaves no window focused.
            ids.push_back(0);
            continue;
        }
        ids.push_back(add(info));
    }
    const int active = windows.value(QStringLiteral("active")).toInt(-1);
    if (active >= 0 && std::size_t(active) < ids.size())
        activate(ids[std::size_t(active)]);
}

SimWindows::Entry* SimWindows::find(WindowId window)
{
    // The pointer goes into a vector, so it must not be kept across add() or remove().
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const Entry& e) { return e.info.id == window; });
    return it == m_windows.end() ? nullptr : &*it;
}

const SimWindows::Entry* SimWindows::find(WindowId window) const
{
    // The other overload changes nothing; the cast just shares the search.
    return const_cast<SimWindows*>(this)->find(window);
}

QList<WindowInfo> SimWindows::list() const
{
    QList<WindowInfo> out;
    if (m_access != WindowAccess::Granted)
        return out;
    // The order is that of appearance, not depth; callers who need depth read info.stacking.
    for (const Entry& e : m_windows)
        out.append(e.info);
    return out;
}

std::optional<WindowInfo> SimWindows::active() const
{
    if (m_access != WindowAccess::Granted || !m_active)
        return std::nullopt;
    return window(m_active);
}

std::optional<WindowInfo> SimWindows::window(WindowId window) const
{
    if (const Entry* e = find(window))
        return e->info;
    return std::nullopt;
}

WindowId SimWindows::add(WindowInfo info, const QMargins& decorations)
{
    // Ids count up from a nonzero start, which leaves 0 free to mean no window.
    info.id = m_nextId++;
    // Stacking numbers run from 0 without gaps, so the count is the next one up and puts the
    // window in front. Focus is not touched.
    info.stacking = int(m_windows.size());
    info.frame = info.geometry.marginsAdded(decorations);
    m_windows.push_back(Entry{info, decorations, {}});
    return info.id;
}

void SimWindows::remove(WindowId window)
{
    std::erase_if(m_windows, [&](const Entry& e) { return e.info.id == window; });
    // Focus passes to no other window; a caller who wants that must activate one.
    if (m_active == window)
        m_active = 0;
    // Closes the gap: 0, 2 becomes 0, 1. Left open, the next add() would hand out 2 a second time.
    // No window has id 0, so the order is otherwise kept.
    restack(0);
}

void SimWindows::restack(WindowId front)
{
    // Pointers are sorted instead of entries, so m_windows keeps its order of appearance.
    std::vector<Entry*> order;
    for (Entry& e : m_windows)
        order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [&](const Entry* a, const Entry* b) {
        const bool aFront = a->info.id == front, bFront = b->info.id == front;
        // Sorts the front window last, which gives it the highest number. With A0 B1 C2, bringing
        // A forward gives B0 C1 A2.
        if (aFront != bFront)
            return bFront;
        return a->info.stacking < b->info.stacking;
    });
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i]->info.stacking = int(i);
}

void SimWindows::activate(WindowId window)
{
    // An unknown id clears the focus and leaves the stacking as it is.
    m_active = find(window) ? window : 0;
    if (m_active)
        restack(m_active);
}

void SimWindows::setTitle(WindowId window, const QString& title)
{
    if (Entry* e = find(window))
        e->info.title = title;
}

void SimWindows::setMinimized(WindowId window, bool minimized)
{
    if (Entry* e = find(window))
        e->info.minimized = minimized;
}

void SimWindows::setMaximized(WindowId window, bool maximized)
{
    if (Entry* e = find(window))
        e->info.maximized = maximized;
}

void SimWindows::setMinimumSize(WindowId window, const QSize& size)
{
    if (Entry* e = find(window))
        e->minimum = size;
}

void SimWindows::place(WindowId window, const QRect& frame)
{
    Entry* e = find(window);
    if (!e)
        return;
    QRect geometry = frame.marginsRemoved(e->decorations);
    // The minimum applies to the client area, and growth goes right and down from a fixed top left
    // corner. With a 30-pixel title bar and a minimum of 300x50, asking for a 200x130 frame gives
    // a client area of 300x100 and a frame of 300x130.
    geometry.setSize(geometry.size().expandedTo(e->minimum));
    e->info.geometry = geometry;
    e->info.frame = geometry.marginsAdded(e->decorations);
}

bool SimWindows::setFrame(WindowId window, const QRect& frame)
{
    if (m_access != WindowAccess::Granted)
        return false;
    Entry* e = find(window);
    if (!e)
        return false;
    // Counted after the checks, so refused calls and unknown windows don't show in requests().
    ++m_requests;
    // An explicit frame ends these states. place() leaves them alone, so they are cleared here.
    e->info.maximized = false;
    e->info.fullscreen = false;
    place(window, frame);
    // True means the request was taken. The minimum size may have made the frame larger, so
    // callers should read it back.
    return true;
}

// ---- The window switcher's operations ----

bool SimWindows::activateWindow(WindowId window)
{
    if (!m_problem.isEmpty() || !find(window))
        return false;
    activate(window);
    return true;
}

bool SimWindows::askToClose(WindowId window)
{
    if (!m_problem.isEmpty() || !find(window))
        return false;
    // Refused requests count as well, and the result is true for them too: it says the window was
    // asked, not that it closed.
    ++m_closeRequests;
    if (!m_refusing.contains(window))
        remove(window);
    return true;
}

void SimWindows::setRefusesToClose(WindowId window, bool refuses)
{
    // Removing first keeps an id in the list at most once, however often this is called.
    m_refusing.removeAll(window);
    if (refuses)
        m_refusing.append(window);
}

QFuture<QImage> SimWindows::preview(WindowId window, int maxWidth)
{
    const Entry* e = find(window);
    // Failure is a finished future with a null image, so callers need not handle a pending one.
    if (!previewsAvailable() || !e || e->info.frame.isEmpty())
        return QtFuture::makeReadyFuture(QImage());
    QSize size = e->info.frame.size();
    // Scales down but not up, and a maxWidth of 0 or less means full size. 1920x1080 at 320 gives
    // 320x180; the lower bound of 1 keeps very flat windows from losing their height.
    if (maxWidth > 0 && size.width() > maxWidth)
        size = QSize(maxWidth, std::max(1, size.height() * maxWidth / size.width()));
    QImage image(size, QImage::Format_RGB32);
    // The hue comes from the class, so windows of one program look alike and match their icon().
    image.fill(QColor::fromHsv(int(qHash(e->info.appClass) % 360), 90, 235));
    QPainter p(&image);
    // A darker band stands for the title bar: at height 180 it is 15 high, and the text starts at
    // 19.
    p.fillRect(QRect(0, 0, size.width(), std::max(2, size.height() / 12)), QColor::fromHsv(int(qHash(e->info.appClass) % 360), 140, 170));
    p.setPen(Qt::black);
    p.drawText(image.rect().adjusted(8, size.height() / 12 + 4, -8, -8), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, e->info.title);
    // Painting must end before the image is handed on.
    p.end();
    return QtFuture::makeReadyFuture(image);
}

QImage SimWindows::icon(WindowId window, int size) const
{
    const Entry* e = find(window);
    if (!e || e->info.appClass.isEmpty() || size <= 0)
        return {};
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv(int(qHash(e->info.appClass) % 360), 170, 200));
    // At size 32 the margin is 2 and the corner radius 6.4.
    p.drawRoundedRect(QRectF(0, 0, size, size).adjusted(size / 16.0, size / 16.0, -size / 16.0, -size / 16.0), size / 5.0, size / 5.0);
    QFont f;
    // Half of size 1 is 0, which is no valid pixel size, hence the lower bound.
    f.setPixelSize(std::max(1, size / 2));
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, e->info.appClass.left(1).toUpper());
    return icon;
}

} // namespace kov
