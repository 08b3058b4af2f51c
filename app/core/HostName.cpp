#include "app/core/HostName.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace kov {

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Every pattern covers the whole text (\A…\z: "$" would also match before a final line
    // break), and the address parser only sees address characters: it forgives spaces
    // around an address, stops at a NUL and takes a "%" scope, none of which belong in a host.
    if (host.contains(QLatin1Char(':'))) {
        static const QRegularExpression ipv6(QStringLiteral("\\A[0-9A-Fa-f:.]+\\z"));
        QHostAddress address;
        return ipv6.match(host).hasMatch() && address.setAddress(host)
            && address.protocol() == QAbstractSocket::IPv6Protocol;
    }
    static const QRegularExpression ipv4(QStringLiteral("\\A[0-9]{1,3}(\\.[0-9]{1,3}){3}\\z"));
    if (ipv4.match(host).hasMatch()) {
        QHostAddress address;
        return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
    }
    // A name made only of digits and dots that is not a full IPv4 address is a typo, not a host.
    static const QRegularExpression numeric(QStringLiteral("\\A[0-9.]+\\z"));
    if (numeric.match(host).hasMatch())
        return false;
    static const QRegularExpression name(
        QStringLiteral("\\A([A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)"
                       "(\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?\\z"));
    return name.match(host).hasMatch();
}

} // namespace kov
