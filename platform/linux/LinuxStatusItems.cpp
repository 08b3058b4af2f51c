#include "platform/linux/LinuxStatusItems.h"

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

#include <QtEndian>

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

// One entry of a StatusNotifier pixmap list (iiay): width, height, ARGB32 in network byte
// order.
struct RawPixmap {
    int w = 0, h = 0;
    QByteArray bytes;
};

// Every entry of a pixmap list (a(iiay)), read from where the argument stands.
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

// The largest picture of a StatusNotifier pixmap list.
QImage largestPixmap(const QVariant& value)
{
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType)
        return {};
    QImage best;
    for (const auto& [w, h, bytes] : readPixmaps(arg)) {
        if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || bytes.size() != qsizetype(w) * h * 4)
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
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::StructureType)
        return {};
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    readPixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title;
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
    for (const char* signal : {"StatusNotifierItemRegistered", "StatusNotifierItemUnregistered"}) {
        m_bus.connect(kWatcher, kWatcherPath, kWatcher, QLatin1String(signal), this, SIGNAL(othersChanged()));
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
    if (!m_bus.isConnected())
        return out;
    const QDBusMessage r =
        callOn(m_bus, kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"),
               {kWatcher, QStringLiteral("RegisteredStatusNotifierItems")});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        return out;
    const QStringList entries = unwrap(r.arguments().first()).toStringList();
    for (const QString& entry : entries) {
        // An entry is a bus name, optionally followed by the item's object path.
        const qsizetype slash = entry.indexOf(u'/');
        const QString service = slash < 0 ? entry : entry.left(slash);
        const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash);
        if (service.isEmpty())
            continue;
        const QDBusMessage props = callOn(m_bus, service, path, kProperties, QStringLiteral("GetAll"), {kItemInterface});
        if (props.type() != QDBusMessage::ReplyMessage || props.arguments().isEmpty())
            continue;
        QVariantMap map;
        const QVariant first = props.arguments().first();
        if (first.userType() == qMetaTypeId<QDBusArgument>())
            first.value<QDBusArgument>() >> map;
        else
            map = first.toMap();
        StatusApplication app;
        const QDBusMessage pid = askBus(m_bus, QStringLiteral("GetConnectionUnixProcessID"), {service});
        if (pid.type() == QDBusMessage::ReplyMessage && !pid.arguments().isEmpty())
            app.pid = qint32(pid.arguments().first().toUInt());
        app.bundleId = unwrap(map.value(QStringLiteral("Id"))).toString();
        const QString title = unwrap(map.value(QStringLiteral("Title"))).toString();
        app.localizedName = title;
        app.icon = largestPixmap(unwrap(map.value(QStringLiteral("IconPixmap"))));
        const QString iconName = unwrap(map.value(QStringLiteral("IconName"))).toString();
        if (app.icon.isNull() && !iconName.isEmpty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            app.icon = QIcon::fromTheme(iconName).pixmap(32).toImage();
        StatusElement element;
        element.title = title;
        element.description = toolTipTitle(unwrap(map.value(QStringLiteral("ToolTip"))));
        app.elements << element;
        out << app;
    }
    return out;
}

} // namespace kov
