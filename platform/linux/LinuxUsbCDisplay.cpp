#include "platform/linux/LinuxUsbCDisplay.h"

#include <QDir>
#include <QFile>

namespace kov {

namespace {

// The DisplayPort standard's identifier among the Type-C alternate modes.
constexpr QLatin1String kDisplayPortSvid("ff01");

QByteArray attribute(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(64).trimmed().toLower();
}

} // namespace

LinuxUsbCDisplay::LinuxUsbCDisplay(QString root)
    : m_root(std::move(root))
{
}

bool LinuxUsbCDisplay::connected() const
{
    // Partners are listed as "portN-partner"; their alternate modes are sub-folders named
    // "portN-partner.M" holding "svid" and "active". A mode that is only offered, or whose
    // state is not reported, is no display connection.
    const QDir root(m_root);
    for (const QString& partner : root.entryList({QStringLiteral("port*-partner")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir modes(root.filePath(partner));
        for (const QString& mode :
             modes.entryList({partner + QStringLiteral(".*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString folder = modes.filePath(mode);
            if (attribute(folder + QStringLiteral("/svid")) != QByteArray(kDisplayPortSvid.data()))
                continue;
            const QByteArray active = attribute(folder + QStringLiteral("/active"));
            if (active == "yes" || active == "1")
                return true;
        }
    }
    return false;
}

} // namespace kov
