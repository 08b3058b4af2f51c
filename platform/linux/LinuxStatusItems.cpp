#include "platform/linux/LinuxStatusItems.h"

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <QtEndian>

#include <algorithm>

#include <QCoro/QCoroDBusPendingCall>

namespace kov {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kTrayPixels = 22;

bool widgetsRunning() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

QColor trayForeground()
{
    // A dark panel gets light drawing and a light panel dark drawing, as the app's own item.
    const bool darkPanel = QApplication::palette().color(QPalette::Window).lightness() < 128;
    return darkPanel ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x20, 0x20, 0x20);
}

QImage tinted(const QImage& image, const QColor& colour)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

QDBusMessage callOn(const QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                    const QString& method, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, method);
    call.setArguments(args);
    return bus.call(call, QDBus::Block, LinuxStatusItems::answerTimeoutMs);
}

// A question to the bus itself (who owns a name, which process is behind it).
QDBusMessage askBus(const QDBusConnection& bus, const QString& method, const QVariantList& args)
{
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    return callOn(bus, daemon, QStringLiteral("/org/freedesktop/DBus"), daemon, method, args);
}

QVariant unwrap(const QVariant& v)
{
    if (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// The shapes the protocol gives; a value of any other shape is not read at all, since
// reading fixed fields from it would run off its end.
const QString kPixmapsSignature = QStringLiteral("a(iiay)");
const QString kToolTipSignature = QStringLiteral("(sa(iiay)ss)");
// A picture larger than this is not a tray icon.
constexpr int kLargestPixmapSide = 1024;

// The D-Bus signature of a value that stands for a structure or array; empty for others.
QString signatureOf(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    return value.value<QDBusArgument>().currentSignature();
}

// A string property; anything else counts as absent.
QString stringOf(const QVariant& value)
{
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

// One entry of a StatusNotifier pixmap list (iiay): width, height, ARGB32 in network byte
// order.
struct RawPixmap {
    int w = 0, h = 0;
    QByteArray bytes;
};

// Every entry of a pixmap list, read from where the argument stands; the caller has
// checked that it is an a(iiay).
QList<RawPixmap> readPixmaps(const QDBusArgument& arg)
{
    QList<RawPixmap> list;
    arg.beginArray();
    while (!arg.atEnd()) {
        RawPixmap p;
        arg.beginStructure();
        arg >> p.w >> p.h >> p.bytes;
        arg.endStructure();
        list << p;
    }
    arg.endArray();
    return list;
}

// The largest usable picture of a StatusNotifier pixmap list; null when there is none.
QImage largestPixmap(const QVariant& value)
{
    if (signatureOf(value) != kPixmapsSignature)
        return {};
    QImage best;
    for (const auto& [w, h, bytes] : readPixmaps(value.value<QDBusArgument>())) {
        if (w <= 0 || h <= 0 || w > kLargestPixmapSide || h > kLargestPixmapSide || bytes.size() != qsizetype(w) * h * 4)
            continue;
        if (!best.isNull() && w * h <= best.width() * best.height())
            continue;
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
            const auto* src = reinterpret_cast<const uchar*>(bytes.constData()) + qsizetype(y) * w * 4;
            for (int x = 0; x < w; ++x)
                line[x] = qFromBigEndian<quint32>(src + x * 4);
        }
        best = img;
    }
    return best;
}

// "ToolTip" is (sa(iiay)ss): icon name, icon, title, text; the title is what we read.
QString toolTipTitle(const QVariant& value)
{
    if (signatureOf(value) != kToolTipSignature)
        return {};
    const QDBusArgument arg = value.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title;
}

// A watcher entry is a bus name, optionally followed by the item's object path.
std::pair<QString, QString> serviceAndPath(const QString& entry)
{
    const qsizetype slash = entry.indexOf(u'/');
    if (slash < 0)
        return {entry, QStringLiteral("/StatusNotifierItem")};
    return {entry.left(slash), entry.mid(slash)};
}

// What an item's properties (org.kde.StatusNotifierItem, as GetAll gives them) say; values
// whose signature is not the protocol's are left out.
StatusApplication applicationFrom(const QVariantMap& properties, qint32 pid)
{
    const auto value = [&](const char* name) { return unwrap(properties.value(QLatin1String(name))); };
    StatusApplication app;
    app.pid = pid;
    app.bundleId = stringOf(value("Id"));
    const QString title = stringOf(value("Title"));
    app.localizedName = title;
    app.icon = largestPixmap(value("IconPixmap"));
    const QString iconName = stringOf(value("IconName"));
    if (app.icon.isNull() && !iconName.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app.icon = QIcon::fromTheme(iconName).pixmap(32).toImage();
    StatusElement element;
    element.title = title;
    element.description = toolTipTitle(value("ToolTip"));
    app.elements << element;
    return app;
}

} // namespace

LinuxStatusItem::LinuxStatusItem(QString autosaveName, double length)
    : m_name(std::move(autosaveName))
    , m_length(length)
{
    // Without a widget application there is no tray to show in (the command-line mode).
    if (!widgetsRunning())
        return;
    m_menu = std::make_unique<QMenu>();
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::MiddleClick)
            return;
        const QPoint at = QCursor::pos();
        emit activated(at);
        if (!m_entries.isEmpty() && m_menu)
            m_menu->popup(at);
    });
    refresh();
    m_tray->show();
    qApp->installEventFilter(this);
}

bool LinuxStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        refresh();
    return StatusItem::eventFilter(watched, event);
}

LinuxStatusItem::~LinuxStatusItem()
{
    if (m_tray && qApp)
        qApp->removeEventFilter(this);
    // The tray item goes before the menu it shows.
    m_tray.reset();
}

void LinuxStatusItem::setLook(const StatusItemLook& look)
{
    if (look == m_look)
        return;
    m_look = look;
    refresh();
}

void LinuxStatusItem::setMenu(const QList<StatusMenuEntry>& entries)
{
    m_entries = entries;
    if (!m_menu)
        return;
    m_menu->clear();
    for (const StatusMenuEntry& e : entries) {
        QAction* a = m_menu->addAction(e.title);
        a->setEnabled(e.enabled);
        if (e.action)
            connect(a, &QAction::triggered, this, [fn = e.action] { fn(); });
    }
}

QString LinuxStatusItem::toolTipOf(const StatusItemLook& look)
{
    return look.toolTip.isEmpty() ? look.title : look.toolTip;
}

QImage LinuxStatusItem::render(const StatusItemLook& look, QSize size, const QColor& foreground)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    using Pos = StatusItemLook::ImagePosition;
    const bool image = !look.image.isNull() && look.imagePosition != Pos::None;
    const bool title = !look.title.trimmed().isEmpty() && look.imagePosition != Pos::Only;
    const QColor ink = look.tint.isValid() ? look.tint : foreground;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRectF area(QPointF(0, 0), QSizeF(size));
    if (image) {
        QImage img = look.templateImage ? tinted(look.image, ink) : look.image;
        // Beside a title the picture takes the upper part; alone it fills the square.
        const QRectF box = title ? QRectF(0, 0, area.width(), area.height() * 0.45) : area;
        QSizeF s = QSizeF(img.size()).scaled(box.size(), Qt::KeepAspectRatio);
        p.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), img);
        if (title)
            area.setTop(box.bottom());
    }
    if (title) {
        QFont f = look.font.value_or(QFont());
        const QString text = look.title.trimmed();
        // A title too long for the square goes on two lines at its middle space, and the
        // font shrinks until it fits; the tool tip still carries it whole.
        QString shown = text;
        const int space = text.indexOf(u' ', text.size() / 2 - 1);
        const int back = text.lastIndexOf(u' ', text.size() / 2);
        const int cut = space < 0 ? back : (back < 0 || space - text.size() / 2 < text.size() / 2 - back ? space : back);
        f.setPixelSize(std::max(6, int(area.height() * 0.8)));
        for (;;) {
            const QFontMetricsF m(f);
            QRectF need = m.boundingRect(area, Qt::AlignCenter, shown);
            if (need.width() > area.width() && cut > 0 && !shown.contains(u'\n')) {
                shown = text.left(cut) + u'\n' + text.mid(cut + 1);
                continue;
            }
            if ((need.width() <= area.width() && need.height() <= area.height()) || f.pixelSize() <= 6)
                break;
            f.setPixelSize(f.pixelSize() - 1);
        }
        p.setFont(f);
        p.setPen(look.titleColor.isValid() ? look.titleColor : ink);
        p.drawText(area, Qt::AlignCenter, shown);
    }
    return out;
}

void LinuxStatusItem::refresh()
{
    if (!m_tray)
        return;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QSize size = m_tray->geometry().size();
    if (size.isEmpty())
        size = QSize(kTrayPixels, kTrayPixels);
    QImage img = render(m_look, size * dpr, trayForeground());
    img.setDevicePixelRatio(dpr);
    m_tray->setIcon(QIcon(QPixmap::fromImage(img)));
    m_tray->setToolTip(toolTipOf(m_look));
}

LinuxStatusItems::LinuxStatusItems(const QDBusConnection& bus, QObject* parent)
    : StatusItems(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // A registration or an item going away: the list is read again (told when it arrives).
    for (const char* signal : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"}) {
        m_bus.connect(kWatcher, kWatcherPath, kWatcher, QLatin1String(signal), this, SLOT(registrationsChanged()));
    }
}

std::unique_ptr<StatusItem> LinuxStatusItems::add(const QString& autosaveName, double length)
{
    return std::make_unique<LinuxStatusItem>(autosaveName, length);
}

qint32 LinuxStatusItems::ownPid() const { return qint32(QCoreApplication::applicationPid()); }

bool LinuxStatusItems::canReadOthers() const
{
    if (!m_bus.isConnected())
        return false;
    const QDBusMessage r = askBus(m_bus, QStringLiteral("NameHasOwner"), {kWatcher});
    return r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty() && r.arguments().first().toBool();
}

QList<StatusApplication> LinuxStatusItems::otherApplications() const
{
    QList<StatusApplication> out;
    for (const Slot& slot : m_slots) {
        if (slot.app)
            out << *slot.app;
    }
    return out;
}

void LinuxStatusItems::readOthers()
{
    if (!m_bus.isConnected())
        return;
    // Nobody awaits the reading: it ends on its own and looks for this object after each
    // answer.
    QCoro::Task<> reading = readAll(QPointer<LinuxStatusItems>(this), m_bus, ++m_round);
}

QCoro::Task<> LinuxStatusItems::readAll(QPointer<LinuxStatusItems> self, QDBusConnection bus, quint64 round)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
    ask.setArguments({kWatcher, QStringLiteral("RegisteredStatusNotifierItems")});
    const QDBusMessage r = co_await bus.asyncCall(ask, itemTimeoutMs);
    if (!self || self->m_listRound > round)
        co_return;
    self->m_listRound = round;
    QStringList entries;
    if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty())
        entries = unwrap(r.arguments().first()).toStringList();
    entries.removeAll(QString());
    // An item asked again keeps what it said last time until it answers, so the list does
    // not empty and fill again at every reading.
    QList<Slot> fresh;
    for (const QString& entry : std::as_const(entries)) {
        Slot slot{entry, std::nullopt, 0};
        for (const Slot& old : std::as_const(self->m_slots)) {
            if (old.entry == entry)
                slot = old;
        }
        fresh << slot;
    }
    self->m_slots = fresh;
    emit self->othersChanged();
    emit self->othersRead();
    for (const QString& entry : std::as_const(entries)) {
        QCoro::Task<> asking = readItem(self, bus, round, entry);
    }
}

QCoro::Task<> LinuxStatusItems::readItem(QPointer<LinuxStatusItems> self, QDBusConnection bus, quint64 round,
                                         QString entry)
{
    const auto [service, path] = serviceAndPath(entry);
    if (service.isEmpty())
        co_return;
    QDBusMessage props = QDBusMessage::createMethodCall(service, path, kProperties, QStringLiteral("GetAll"));
    props.setArguments({kItemInterface});
    const QString daemon = QStringLiteral("org.freedesktop.DBus");
    QDBusMessage pid = QDBusMessage::createMethodCall(daemon, QStringLiteral("/org/freedesktop/DBus"), daemon,
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    pid.setArguments({service});
    // Both questions go out before either answer is awaited.
    const QDBusPendingCall propsCall = bus.asyncCall(props, itemTimeoutMs);
    const QDBusPendingCall pidCall = bus.asyncCall(pid, answerTimeoutMs);
    const QDBusMessage propsReply = co_await propsCall;
    const QDBusMessage pidReply = co_await pidCall;
    if (!self)
        co_return;
    const auto slot = std::find_if(self->m_slots.begin(), self->m_slots.end(),
                                   [&](const Slot& s) { return s.entry == entry; });
    // Gone from the list meanwhile, or a later answer is known already.
    if (slot == self->m_slots.end() || slot->round > round)
        co_return;
    std::optional<StatusApplication> app;
    // An item that went away, never answered or sent no property map is left out.
    if (propsReply.type() == QDBusMessage::ReplyMessage && propsReply.signature() == QLatin1String("a{sv}")) {
        QVariantMap map;
        propsReply.arguments().first().value<QDBusArgument>() >> map;
        qint32 owner = 0;
        if (pidReply.type() == QDBusMessage::ReplyMessage && pidReply.signature() == QLatin1String("u"))
            owner = qint32(pidReply.arguments().first().toUInt());
        app = applicationFrom(map, owner);
    }
    const bool changed = slot->app || app;
    slot->app = std::move(app);
    slot->round = round;
    if (changed) {
        emit self->othersChanged();
        emit self->othersRead();
    }
}

} // namespace kov
