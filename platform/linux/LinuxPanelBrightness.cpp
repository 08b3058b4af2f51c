/*
 * Picks one backlight device from the class folder, reads its level from the kernel's files and
 * changes it by an asynchronous D-Bus call. The device is chosen again on each call, so one that
 * appears or goes away is noticed. Until the calls in flight are answered, level() gives the value
 * last asked for instead of the file's, so that steps taken in quick succession build on each
 * other.
 */
#include "platform/linux/LinuxPanelBrightness.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace kov {

namespace {

// Gives no value for a file that is missing, is not a number or holds a negative one, so callers
// need one check for all of these.
std::optional<qint64> readNumber(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 v = f.read(64).trimmed().toLongLong(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return v;
}

// A lower rank is preferred. A type that cannot be read ranks last, together with the raw ones.
int typeRank(const QString& devicePath)
{
    QFile f(devicePath + QStringLiteral("/type"));
    const QByteArray type = f.open(QIODevice::ReadOnly) ? f.read(32).trimmed() : QByteArray();
    if (type == "firmware")
        return 0;
    if (type == "platform")
        return 1;
    return 2;
}

} // namespace

LinuxPanelBrightness::LinuxPanelBrightness(QObject* parent)
    : LinuxPanelBrightness(QStringLiteral("/sys/class/backlight"), QDBusConnection::systemBus(), parent)
{
}

LinuxPanelBrightness::LinuxPanelBrightness(QString root, const QDBusConnection& bus, QObject* parent)
    : PanelBrightness(parent)
    , m_root(std::move(root))
    , m_bus(bus)
{
}

QString LinuxPanelBrightness::device() const
{
    QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    // A device the kernel named in a way logind would refuse is not ours to pick.
    names.removeIf([](const QString& n) { return n.contains(QLatin1Char('/')) || n.startsWith(QLatin1Char('.')); });
    // A device without a maximum of at least 1 has no usable range.
    names.removeIf([this](const QString& n) {
        const auto max = readNumber(m_root + QLatin1Char('/') + n + QStringLiteral("/max_brightness"));
        return !max || *max < 1;
    });
    // The sort is stable, so devices of equal rank stay in name order and the choice is the same
    // on each call.
    std::stable_sort(names.begin(), names.end(), [this](const QString& a, const QString& b) {
        return typeRank(m_root + QLatin1Char('/') + a) < typeRank(m_root + QLatin1Char('/') + b);
    });
    return names.isEmpty() ? QString() : names.first();
}

std::optional<PanelBrightness::Level> LinuxPanelBrightness::level() const
{
    const QString name = device();
    if (name.isEmpty())
        return std::nullopt;
    const QString dir = m_root + QLatin1Char('/') + name;
    const auto max = readNumber(dir + QStringLiteral("/max_brightness"));
    const auto value = readNumber(dir + QStringLiteral("/brightness"));
    if (!max || !value)
        return std::nullopt;
    // The clamp keeps the result within 0 to max even if the device changed after the request.
    return Level{std::clamp<qint64>(m_requested.value_or(*value), 0, *max), *max};
}

bool LinuxPanelBrightness::set(qint64 value)
{
    const QString name = device();
    if (name.isEmpty() || !m_bus.isConnected())
        return false;
    const auto current = level();
    if (!current)
        return false;
    // Clamped before the cast, since a negative value would wrap to a huge unsigned one. With a
    // maximum of 937, 1200 becomes 937 and -5 becomes 0.
    const quint32 target = quint32(std::clamp<qint64>(value, 0, current->max));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
        QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("SetBrightness"));
    call << QStringLiteral("backlight") << name << target;
    m_requested = target;
    ++m_pending;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            qCDebug(lcPlatformKeys) << "logind did not set the backlight:" << reply.error().message();
        // With two requests in flight the first answer leaves the count at 1 and the newer value
        // in force; the second clears it. Errors count as answers too, so after a refusal level()
        // returns to the file's value.
        if (--m_pending == 0)
            m_requested.reset();
    });
    // True means that the request was sent; a refusal by logind comes later and is just logged.
    return true;
}

} // namespace kov
