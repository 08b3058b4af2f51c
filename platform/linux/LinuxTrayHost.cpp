#include "platform/linux/LinuxTrayHost.h"

#include "platform/linux/XcbConnection.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

namespace kov {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name)
{
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The bytes of a property on the owner of a manager selection (the tray's, the settings
// daemon's); empty when there is no owner or no such property.
QByteArray ownersProperty(xcb_connection_t* c, const QByteArray& selection, const QByteArray& property)
{
    const xcb_atom_t sel = atom(c, selection);
    const xcb_atom_t prop = atom(c, property);
    if (sel == XCB_ATOM_NONE || prop == XCB_ATOM_NONE)
        return {};
    Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sel), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return {};
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, owner->owner, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16), nullptr));
    if (!r || r->format == 0)
        return {};
    const int bytes = xcb_get_property_value_length(r.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), bytes);
}

bool containsWord(const QString& list, QLatin1String word)
{
    for (const QString& part : list.split(u':', Qt::SkipEmptyParts))
        if (part.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

LinuxTrayHost::LinuxTrayHost(const QDBusConnection& bus, QObject* parent)
    : TrayHost(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        // No bus, no StatusNotifier tray: an XEmbed tray, if any.
        m_known = true;
        return;
    }
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    // Another watcher (a panel restarted), or a host registered or gone: asked again.
    auto* owner = new QDBusServiceWatcher(watcher, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                if (newOwner.isEmpty()) {
                    // Nobody holds the name: no StatusNotifier tray, and nothing to ask.
                    ++m_asked;
                    learn(true, false);
                    return;
                }
                // A new watcher is nothing known until it answers.
                learn(false, false);
                ask();
            });
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, QLatin1String(signal), this, SLOT(ask()));
    ask();
}

void LinuxTrayHost::ask()
{
    // The same question Qt asks before it picks the StatusNotifier tray over XEmbed, never
    // waited for: the answer, or the bus's word that nobody holds the name, comes later.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 question = ++m_asked;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, question] {
        pending->deleteLater();
        if (question != m_asked)
            return;
        const QDBusMessage reply = pending->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
            learn(true, value.userType() == QMetaType::Bool && value.toBool());
            return;
        }
        // A holder of the name that never answered is no tray to put anything into; a name
        // nobody holds is no StatusNotifier tray.
        const QString error = reply.errorName();
        const bool silent = error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
            || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
            || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
        learn(!silent, false);
        // One that is only slow may still answer a later question.
        if (silent)
            ask();
    });
}

void LinuxTrayHost::learn(bool known, bool symbolic)
{
    if (known == m_known && symbolic == m_symbolic)
        return;
    m_known = known;
    m_symbolic = symbolic;
    emit changed();
}

std::optional<QColor> LinuxTrayHost::iconColor() const { return iconColorFor(readHints()); }

LinuxTrayHost::PanelHints LinuxTrayHost::readHints() const
{
    PanelHints h;
    h.desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (containsWord(h.desktops, QLatin1String("KDE")))
        h.kdeForeground = kdeForeground(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals"));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return h;
    const XcbScreen x = openXcbScreen({});
    if (!x.connection)
        return h;
    const QByteArray n = QByteArray::number(x.number);
    // CARDINAL[12]: foreground, error, warning and success as 16-bit red, green, blue.
    const QByteArray colors = ownersProperty(x.connection, "_NET_SYSTEM_TRAY_S" + n, "_NET_SYSTEM_TRAY_COLORS");
    if (colors.size() >= 12) {
        const auto* v = reinterpret_cast<const quint32*>(colors.constData());
        h.trayForeground = QColor::fromRgba64(quint16(v[0]), quint16(v[1]), quint16(v[2]));
    }
    const QByteArray settings = ownersProperty(x.connection, "_XSETTINGS_S" + n, "_XSETTINGS_SETTINGS");
    h.gtkTheme = xsettingsString(settings, "Net/ThemeName").value_or(QString());
    xcb_disconnect(x.connection);
    return h;
}

std::optional<QColor> LinuxTrayHost::iconColorFor(const PanelHints& h)
{
    // The tray's own word comes first: it is the panel the item sits on.
    if (h.trayForeground && h.trayForeground->isValid())
        return h.trayForeground;
    if (containsWord(h.desktops, QLatin1String("KDE")) && h.kdeForeground && h.kdeForeground->isValid())
        return h.kdeForeground;
    // GNOME Shell's top bar is dark in its light style too; the classic session's is light.
    if (containsWord(h.desktops, QLatin1String("GNOME")))
        return containsWord(h.desktops, QLatin1String("GNOME-Classic")) ? TrayInk::dark() : TrayInk::light();
    // A dark GTK theme paints its panels dark; a light one says nothing of a panel with colours
    // of its own (Xfce's dark panel, tint2's).
    if (h.gtkTheme.contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return TrayInk::light();
    return std::nullopt;
}

std::optional<QString> LinuxTrayHost::xsettingsString(const QByteArray& blob, const QByteArray& name)
{
    if (blob.size() < 12)
        return std::nullopt;
    const bool bigEndian = blob[0] != 0;
    const auto* data = reinterpret_cast<const uchar*>(blob.constData());
    const qsizetype size = blob.size();
    auto u16 = [&](qsizetype at) { return bigEndian ? qFromBigEndian<quint16>(data + at) : qFromLittleEndian<quint16>(data + at); };
    auto u32 = [&](qsizetype at) { return bigEndian ? qFromBigEndian<quint32>(data + at) : qFromLittleEndian<quint32>(data + at); };
    auto pad4 = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    const quint32 count = u32(8);
    qsizetype at = 12;
    for (quint32 i = 0; i < count; ++i) {
        if (at + 4 > size)
            return std::nullopt;
        const uchar type = data[at];
        const qsizetype nameLength = u16(at + 2);
        const qsizetype nameAt = at + 4;
        at = nameAt + pad4(nameLength) + 4; // the name, then the last change's serial
        if (at > size)
            return std::nullopt;
        const QByteArray settingName(blob.constData() + nameAt, nameLength);
        switch (type) {
        case 0: // integer
            at += 4;
            break;
        case 1: { // string
            if (at + 4 > size)
                return std::nullopt;
            const qsizetype length = u32(at);
            if (at + 4 + length > size)
                return std::nullopt;
            if (settingName == name)
                return QString::fromUtf8(blob.constData() + at + 4, length);
            at += 4 + pad4(length);
            break;
        }
        case 2: // colour
            at += 8;
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<QColor> LinuxTrayHost::kdeForeground(const QString& kdeglobalsPath)
{
    QFile file(kdeglobalsPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // Plasma's panels take the header colours where the scheme has them, else the window's.
    QString section;
    std::optional<QColor> header, window;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            section = line;
            continue;
        }
        if (!line.startsWith(QLatin1String("ForegroundNormal=")))
            continue;
        const QStringList rgb = line.mid(line.indexOf(u'=') + 1).split(u',');
        if (rgb.size() < 3)
            continue;
        bool ok[3];
        const QColor c(rgb[0].trimmed().toInt(&ok[0]), rgb[1].trimmed().toInt(&ok[1]), rgb[2].trimmed().toInt(&ok[2]));
        if (!ok[0] || !ok[1] || !ok[2] || !c.isValid())
            continue;
        if (section == QLatin1String("[Colors:Header]"))
            header = c;
        else if (section == QLatin1String("[Colors:Window]"))
            window = c;
    }
    return header ? header : window;
}

} // namespace kov
