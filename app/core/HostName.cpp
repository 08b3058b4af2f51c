#include "app/core/HostName.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace kov {

namespace {

// A dotted IPv4 address whose parts may be written with a leading zero, as octal numbers
// ("010" is 8; "08" is no number), which is how the sockets that connect to the host read it.
// The parts are given in decimal to the system's parser, which takes no leading zero.
bool isIpv4(const QString& host)
{
    QByteArray decimal;
    for (const QStringView part : QStringView(host).split(u'.')) {
        int value = 0;
        const bool octal = part.size() > 1 && part.front() == u'0';
        for (const QChar digit : part) {
            const int d = digit.unicode() - u'0';
            if (octal && d > 7)
                return false;
            value = value * (octal ? 8 : 10) + d;
        }
        if (!decimal.isEmpty())
            decimal += '.';
        decimal += QByteArray::number(value);
    }
    in_addr address;
    return ::inet_pton(AF_INET, decimal.constData(), &address) == 1;
}

// Text ending in "::" that starts with eight whole groups is read as those eight groups by the
// sockets that connect to the host, whatever comes between them and the end; the system's
// parser refuses it.
bool isEightGroupsAndColons(const QString& host)
{
    if (!host.endsWith(QLatin1String("::")))
        return false;
    const qsizetype dots = host.count(u'.');
    if (dots != 0 && dots != 3)
        return false;
    static const QRegularExpression eightGroups(QStringLiteral("\\A([0-9A-Fa-f]{1,4}:){8}"));
    return eightGroups.match(host).hasMatch();
}

} // namespace

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Every pattern covers the whole text (\A…\z: "$" would also match before a final line
    // break), and the address parser only sees address characters: it forgives spaces
    // around an address, stops at a NUL and takes a "%" scope, none of which belong in a host.
    if (host.contains(QLatin1Char(':'))) {
        static const QRegularExpression ipv6(QStringLiteral("\\A[0-9A-Fa-f:.]+\\z"));
        if (!ipv6.match(host).hasMatch())
            return false;
        in6_addr address;
        return ::inet_pton(AF_INET6, host.toLatin1().constData(), &address) == 1 || isEightGroupsAndColons(host);
    }
    static const QRegularExpression ipv4(QStringLiteral("\\A[0-9]{1,3}(\\.[0-9]{1,3}){3}\\z"));
    if (ipv4.match(host).hasMatch())
        return isIpv4(host);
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
