#include "app/core/HostName.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace kov {

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    if (host.contains(QLatin1Char(':')))
        return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (ipv4.match(host).hasMatch())
        return address.setAddress(host);
    // A name made only of digits and dots that is not a full IPv4 address is a typo, not a host.
    static const QRegularExpression numeric(QStringLiteral("^[\\d.]+$"));
    if (numeric.match(host).hasMatch())
        return false;
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}\\.?$)([A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                       "(\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(host).hasMatch();
}

} // namespace kov
