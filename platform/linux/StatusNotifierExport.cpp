#include "platform/linux/StatusNotifierExport.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QtEndian>

namespace kov {

namespace {

constexpr int kAnswerTimeoutMs = 1000;

} // namespace

QDBusArgument& operator<<(QDBusArgument& a, const StatusNotifierImage& p)
{
    a.beginStructure();
    a << p.width << p.height << p.bytes;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, StatusNotifierImage& p)
{
    a.beginStructure();
    a >> p.width >> p.height >> p.bytes;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const StatusNotifierToolTip& t)
{
    a.beginStructure();
    a << t.iconName << t.icon << t.title << t.text;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, StatusNotifierToolTip& t)
{
    a.beginStructure();
    a >> t.iconName >> t.icon >> t.title >> t.text;
    a.endStructure();
    return a;
}

StatusNotifierExport::StatusNotifierExport(const QString& id, const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_bus(bus)
{
    qDBusRegisterMetaType<StatusNotifierImage>();
    qDBusRegisterMetaType<StatusNotifierImages>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
    static int count = 0;
    ++count;
    const qint64 pid = QCoreApplication::applicationPid();
    // The name trays expect of an item: the protocol's prefix, the process and a serial.
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(1000 + count);
    m_connectionName = QStringLiteral("kovantri-item-%1").arg(count);
    if (!m_bus.isConnected())
        return;
    // A connection of its own per item: each item is one bus name, as every tray understands.
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_bus.isConnected())
        return;
    if (!m_bus.registerObject(QStringLiteral("/StatusNotifierItem"), this,
                              QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSlots |
                                  QDBusConnection::ExportAllSignals))
        return;
    if (!m_bus.registerService(m_service))
        return;
    m_ok = registerWithWatcher();
    // A tray that starts again (a panel restarted) learns of the item again.
    auto* watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), m_bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
}

StatusNotifierExport::~StatusNotifierExport()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierItem"));
        m_bus.unregisterService(m_service);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StatusNotifierExport::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                       QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kAnswerTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void StatusNotifierExport::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    emit NewTitle();
}

StatusNotifierImage StatusNotifierExport::toSni(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierImage out{argb.width(), argb.height(), {}};
    out.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* dst = reinterpret_cast<uchar*>(out.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, dst += 4)
            qToBigEndian<quint32>(line[x], dst);
    }
    return out;
}

void StatusNotifierExport::setImages(const QList<QImage>& images)
{
    StatusNotifierImages next;
    for (const QImage& image : images)
        next << toSni(image);
    if (next == m_images)
        return;
    m_images = next;
    emit NewIcon();
}

void StatusNotifierExport::setToolTip(const QString& text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    emit NewToolTip();
}

void StatusNotifierExport::Activate(int x, int y)
{
    if (onActivate)
        onActivate(x, y);
}

void StatusNotifierExport::SecondaryActivate(int x, int y) { Activate(x, y); }

void StatusNotifierExport::ContextMenu(int x, int y)
{
    if (onContextMenu)
        onContextMenu(x, y);
}

void StatusNotifierExport::Scroll(int, const QString&) {}

} // namespace kov
