#include "platform/linux/LinuxTrayHost.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>

namespace kov {

namespace {

constexpr int kAnswerTimeoutMs = 1000;

} // namespace

LinuxTrayHost::LinuxTrayHost(const QDBusConnection& bus)
    : m_bus(bus)
{
}

bool LinuxTrayHost::recoloursSymbolicIcons() const
{
    if (!m_bus.isConnected())
        return false;
    // The same question Qt asks before it picks the StatusNotifier tray over XEmbed.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kAnswerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

} // namespace kov
