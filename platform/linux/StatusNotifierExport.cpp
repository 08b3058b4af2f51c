#include "platform/linux/StatusNotifierExport.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QtEndian>

namespace kov {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// Registers the items with the watcher one after another, in the order they were made, and
// all of them again in that order when a watcher comes (a panel restarted): a tray lists
// items in the order they register, and registrations sent at once over the items' own
// connections may reach it in any order. Nothing waits for an answer; a watcher that never
// answers holds up only the registrations behind it, until their time is up.
class Registrar final : public QObject {
public:
    static Registrar& shared()
    {
        static Registrar* registrar = new Registrar(QCoreApplication::instance());
        return *registrar;
    }

    void add(StatusNotifierExport* item)
    {
        m_items << item;
        if (!m_watch) {
            // The items' own connections are the session bus's too.
            m_watch = new QDBusServiceWatcher(kWatcher, QDBusConnection::sessionBus(),
                                              QDBusServiceWatcher::WatchForRegistration, this);
            connect(m_watch, &QDBusServiceWatcher::serviceRegistered, this, &Registrar::registerAll);
        }
        enqueue(item);
    }
    void remove(StatusNotifierExport* item)
    {
        m_items.removeAll(item);
        m_queue.removeAll(item);
    }

private:
    using QObject::QObject;

    void registerAll()
    {
        m_queue.clear();
        for (const QPointer<StatusNotifierExport>& item : std::as_const(m_items))
            enqueue(item);
    }
    void enqueue(StatusNotifierExport* item)
    {
        if (!m_queue.contains(item))
            m_queue << item;
        next();
    }
    void next()
    {
        if (m_out)
            return;
        while (!m_queue.isEmpty()) {
            const QPointer<StatusNotifierExport> item = m_queue.takeFirst();
            if (!item)
                continue;
            m_out = new QDBusPendingCallWatcher(item->sendRegistration(), this);
            connect(m_out, &QDBusPendingCallWatcher::finished, this, [this, item] {
                const bool taken = !m_out->isError();
                m_out->deleteLater();
                m_out = nullptr;
                if (item)
                    item->registrationAnswered(taken);
                next();
            });
            return;
        }
    }

    QList<QPointer<StatusNotifierExport>> m_items;
    QList<QPointer<StatusNotifierExport>> m_queue;
    QDBusPendingCallWatcher* m_out = nullptr;
    QDBusServiceWatcher* m_watch = nullptr;
};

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
    m_ok = true;
    // Told to the watcher in turn, and again whenever a watcher comes (a panel restarted).
    Registrar::shared().add(this);
}

StatusNotifierExport::~StatusNotifierExport()
{
    if (m_ok)
        Registrar::shared().remove(this);
    if (m_bus.isConnected()) {
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierItem"));
        m_bus.unregisterService(m_service);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QDBusPendingCall StatusNotifierExport::sendRegistration()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    return m_bus.asyncCall(call, registerTimeoutMs);
}

void StatusNotifierExport::registrationAnswered(bool taken)
{
    m_registered = taken;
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
