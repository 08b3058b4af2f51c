/*
 * Keeps a simulated menu bar as a vector of slots in left-to-right order, where a slot holds
 * either one of our items or the pid and element index of another program's item. No position is
 * stored: layout() works the frames out again from the right edge at each query, so a new width or
 * order takes effect at once. Our items enter through add() and leave from their own destructor
 * through forget(). A Command-drag runs from button press to button release in postPointerEvent()
 * and ends in a reordering of the slots. Names as order() gives them link a press to its drop.
 */
#include "platform/sim/SimStatusItems.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace kov {

SimStatusItem::SimStatusItem(SimStatusItems* bar, QString autosaveName, double length)
    : m_bar(bar)
    , m_name(std::move(autosaveName))
    , m_length(length)
{
}

SimStatusItem::~SimStatusItem()
{
    // m_bar is null when the bar was destroyed first. Otherwise this must run in the destructor's
    // body, while the name that forget() reads still exists.
    if (m_bar)
        m_bar->forget(this);
}

void SimStatusItem::setLook(const StatusItemLook& look)
{
    m_look = look;
    // A negative length means the width follows the look. With a fixed length a new look moves
    // nothing, so no signal is sent.
    if (m_bar && m_length < 0)
        m_bar->changed();
}

void SimStatusItem::setLength(double points)
{
    m_length = points;
    if (m_bar)
        m_bar->changed();
}

std::optional<QRectF> SimStatusItem::frame() const
{
    if (!m_bar)
        return std::nullopt;
    return m_bar->frameOfOwn(this);
}

void SimStatusItem::click()
{
    // The anchor is the item's lower left corner, or (0, 0) when the item is in no bar.
    const auto f = frame();
    emit activated(f ? f->bottomLeft() : QPointF());
}

double SimStatusItem::width() const
{
    // Zero counts as a fixed length too, and gives the item no width at all.
    if (m_length >= 0)
        return m_length;
    using Pos = StatusItemLook::ImagePosition;
    const bool image = !m_look.image.isNull() && m_look.imagePosition != Pos::None;
    const bool title = !m_look.title.isEmpty() && m_look.imagePosition != Pos::Only;
    // With a 32-pixel image at ratio 2 and a 5-character title: 16 padding + 16 image + 35 title +
    // 4 gap = 71.
    double w = 2 * SimStatusItems::itemPadding;
    if (image)
        w += m_look.image.width() / std::max<qreal>(m_look.image.devicePixelRatio(), 1);
    if (title)
        w += SimStatusItems::charWidth * m_look.title.size();
    if (image && title)
        w += 4;
    return w;
}

SimStatusItems::SimStatusItems(QObject* parent)
    : StatusItems(parent)
{
}

SimStatusItems::~SimStatusItems()
{
    // Items that outlive the bar stop asking it.
    for (const Slot& s : m_slots) {
        // Qt clears a QPointer in ~QObject, by which time m_slots is gone. Clearing it here keeps
        // a later item destructor from calling forget() on a half-destroyed bar.
        if (s.own)
            s.own->m_bar = nullptr;
    }
}

std::unique_ptr<StatusItem> SimStatusItems::add(const QString& autosaveName, double length)
{
    auto item = std::make_unique<SimStatusItem>(this, autosaveName, length);
    size_t at = 0;
    // The remembered number is how many slots stood to the right. With 5 slots now and 2
    // remembered, the item goes in at index 3. If the bar has since shrunk below that number, the
    // clamp puts it at the left end, where unknown names go as well.
    if (auto it = m_remembered.constFind(autosaveName); it != m_remembered.constEnd())
        at = m_slots.size() - std::min<size_t>(size_t(*it), m_slots.size());
    // The slot only borrows the pointer. The caller owns the item, and its destructor takes the
    // slot out again.
    m_slots.insert(m_slots.begin() + qsizetype(at), Slot{item.get(), 0, -1});
    changed();
    return item;
}

void SimStatusItems::forget(SimStatusItem* item)
{
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].own == item) {
            // Index 1 of 4 slots is stored as 2. Counting from the right keeps the number valid
            // when newcomers are inserted at the left end. A later removal under the same name
            // overwrites it.
            m_remembered.insert(item->autosaveName(), int(m_slots.size() - 1 - i));
            m_slots.erase(m_slots.begin() + qsizetype(i));
            break;
        }
    }
    changed();
}

void SimStatusItems::changed() { emit othersChanged(); }

QString SimStatusItems::nameOf(const Slot& slot) const
{
    if (slot.own)
        return slot.own->autosaveName();
    for (const App& a : m_apps) {
        // Gives for example "org.example.Weather#0"; the localized name stands in when there is no
        // bundle id.
        if (a.app.pid == slot.pid)
            return (a.app.bundleId.isEmpty() ? a.app.localizedName : a.app.bundleId) + u'#' + QString::number(slot.element);
    }
    return {};
}

double SimStatusItems::widthOf(const Slot& slot) const
{
    if (slot.own)
        return slot.own->width();
    for (const App& a : m_apps) {
        // value() yields 0 past the end of the list, so a program given fewer widths than elements
        // gets zero-width slots.
        if (a.app.pid == slot.pid)
            return a.widths.value(slot.element);
    }
    return 0;
}

std::vector<QRectF> SimStatusItems::layout() const
{
    std::vector<QRectF> frames(m_slots.size());
    double right = m_screen.right();
    // Runs from the last slot to the first, and not at all on an empty bar. With a right edge of
    // 1440 and last widths 24 and 30, the left edges are 1386 and 1410. Nothing stops at the
    // menus; isShown() judges that.
    for (size_t i = m_slots.size(); i-- > 0;) {
        const double w = widthOf(m_slots[i]);
        frames[i] = QRectF(right - w, m_screen.top(), w, barHeight);
        right -= w;
    }
    return frames;
}

std::optional<QRectF> SimStatusItems::frameOfOwn(const SimStatusItem* item) const
{
    const auto frames = layout();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        // Compares pointers, so two items with the same name still get their own frames.
        if (m_slots[i].own == item)
            return frames[i];
    }
    return std::nullopt;
}

QList<StatusApplication> SimStatusItems::otherApplications() const
{
    if (!m_trusted)
        return {};
    const auto frames = layout();
    QList<StatusApplication> out;
    for (const App& a : m_apps) {
        // Positions are filled into a copy; m_apps keeps the elements as they were registered.
        // Element order stays fixed even when a drag has rearranged the slots.
        StatusApplication app = a.app;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            const Slot& s = m_slots[i];
            if (s.own || s.pid != a.app.pid || s.element < 0 || s.element >= app.elements.size())
                continue;
            app.elements[s.element].position = frames[i].topLeft();
            app.elements[s.element].size = frames[i].size();
        }
        out << app;
    }
    return out;
}

std::optional<double> SimStatusItems::appMenusEnd() const
{
    if (!m_trusted)
        return std::nullopt;
    return m_menusEnd;
}

void SimStatusItems::addScenarioApplications(const QJsonValue& programs)
{
    QJsonArray list = programs.toArray();
    // A missing member brings the two default programs. An empty array, or a value that is no
    // array, adds none.
    if (programs.isUndefined()) {
        list = QJsonArray{
            QJsonObject{{"pid", 4101}, {"id", "org.example.Weather"}, {"name", "Weather"},
                        {"items", QJsonArray{QJsonObject{{"width", 30}, {"description", "Sunny, 21°"}}}}},
            QJsonObject{{"pid", 4102}, {"id", "org.example.Chat"}, {"name", "Chat"},
                        {"items", QJsonArray{QJsonObject{{"width", 24}}}}},
        };
    }
    for (const QJsonValue& v : std::as_const(list)) {
        const QJsonObject o = v.toObject();
        StatusApplication app;
        app.pid = o.value(QStringLiteral("pid")).toInt();
        app.bundleId = o.value(QStringLiteral("id")).toString();
        app.localizedName = o.value(QStringLiteral("name")).toString();
        QList<double> widths;
        for (const QJsonValue& item : o.value(QStringLiteral("items")).toArray()) {
            const QJsonObject i = item.toObject();
            app.elements << StatusElement{std::nullopt, std::nullopt, i.value(QStringLiteral("description")).toString(),
                                          i.value(QStringLiteral("title")).toString()};
            widths << i.value(QStringLiteral("width")).toDouble(22);
        }
        addApplication(app, widths);
    }
}

void SimStatusItems::addApplication(const StatusApplication& app, const QList<double>& widths)
{
    // Lookups by pid take the first match, so a pid should be registered once at a time.
    m_apps.push_back(App{app, widths});
    std::vector<Slot> fresh;
    for (int e = 0; e < app.elements.size(); ++e)
        fresh.push_back(Slot{nullptr, app.pid, e});
    // Inserted as one block to keep the elements in order; one by one at the front would reverse
    // them. A program added later stands left of the earlier ones.
    m_slots.insert(m_slots.begin(), fresh.begin(), fresh.end());
    changed();
}

void SimStatusItems::removeApplication(qint32 pid)
{
    // Our own slots carry pid 0, so the own test keeps them in the bar even if 0 is passed.
    std::erase_if(m_slots, [pid](const Slot& s) { return !s.own && s.pid == pid; });
    std::erase_if(m_apps, [pid](const App& a) { return a.app.pid == pid; });
    changed();
}

void SimStatusItems::setAppMenusEnd(double x)
{
    // Frames don't depend on this value, but isShown() does.
    m_menusEnd = x;
    emit frontmostApplicationChanged();
}

void SimStatusItems::setTrusted(bool trusted)
{
    m_trusted = trusted;
    changed();
}

void SimStatusItems::setScreen(const QRectF& screen)
{
    m_screen = screen;
    emit screensChanged();
}

QList<SimStatusItem*> SimStatusItems::ownItems() const
{
    QList<SimStatusItem*> out;
    // Goes through the slots left to right, so a drag changes the order of the result.
    for (const Slot& s : m_slots) {
        if (s.own)
            out << s.own;
    }
    return out;
}

SimStatusItem* SimStatusItems::ownItem(const QString& autosaveName) const
{
    for (const Slot& s : m_slots) {
        if (s.own && s.own->autosaveName() == autosaveName)
            return s.own;
    }
    return nullptr;
}

QStringList SimStatusItems::order() const
{
    QStringList out;
    for (const Slot& s : m_slots)
        out << nameOf(s);
    return out;
}

std::optional<QRectF> SimStatusItems::frameOf(const QString& name) const
{
    const auto frames = layout();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (nameOf(m_slots[i]) == name)
            return frames[i];
    }
    return std::nullopt;
}

bool SimStatusItems::isShown(const QString& name) const
{
    const auto f = frameOf(name);
    // Only the left edge counts. With menus ending at 400 the limit is 450: an item starting at
    // 450 is shown, one at 449 is not.
    return f && f->left() >= m_menusEnd + menusClearance;
}

int SimStatusItems::slotAt(QPointF p) const
{
    const auto frames = layout();
    for (size_t i = 0; i < frames.size(); ++i) {
        // contains() includes the edges, so a point on the border between two neighbours goes to
        // the left one.
        if (frames[i].width() > 0 && frames[i].contains(p))
            return int(i);
    }
    return -1;
}

void SimStatusItems::postPointerEvent(const PointerEvent& event)
{
    using T = PointerEvent::Type;
    m_events << event;
    switch (event.type) {
    case T::CommandDown:
        m_commandDown = true;
        break;
    case T::CommandUp:
        m_commandDown = false;
        break;
    case T::Moved:
    case T::Dragged:
        m_pointer = event.at;
        break;
    case T::ButtonDown: {
        m_pointer = event.at;
        const int i = slotAt(event.at);
        // A grab needs both the event's command flag and an earlier CommandDown. The name is kept
        // rather than the index, because slots may come and go before the release.
        m_grabbed = (event.command && m_commandDown && i >= 0) ? nameOf(m_slots[size_t(i)]) : QString();
        break;
    }
    case T::ButtonUp:
        m_pointer = event.at;
        // Released without the command flag, the item stays where it was; the grab ends either
        // way.
        if (!m_grabbed.isEmpty() && event.command)
            dropGrabbed(event.at);
        m_grabbed.clear();
        break;
    }
}

void SimStatusItems::dropGrabbed(QPointF at)
{
    // The bar as it stood when the drag began decides the place: the item goes before the
    // first other item whose centre lies right of the drop point.
    const auto frames = layout();
    int from = -1;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (nameOf(m_slots[i]) == m_grabbed)
            from = int(i);
    }
    // The item left the bar during the drag: nothing moves and no signal is sent.
    if (from < 0)
        return;
    // Stays at the end when no other centre lies right of the drop point, which makes the item the
    // rightmost.
    size_t to = m_slots.size();
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (int(i) != from && at.x() < frames[i].center().x()) {
            to = i;
            break;
        }
    }
    const Slot moving = m_slots[size_t(from)];
    m_slots.erase(m_slots.begin() + from);
    // Erasing shifts later slots down by one. Moving A before C in A B C D: to is 2, becomes 1
    // after the erase, and the result is B A C D. A move to the left needs no correction.
    if (int(to) > from)
        --to;
    m_slots.insert(m_slots.begin() + qsizetype(to), moving);
    changed();
}

} // namespace kov
