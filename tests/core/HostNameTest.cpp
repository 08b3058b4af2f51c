#include "app/core/HostName.h"

#include <gtest/gtest.h>

namespace kov {
namespace {

// The check takes the whole text exactly: what an address parser forgives around or after
// an address, and what a pattern's "$" lets through before a final line break, is refused.
TEST(HostName, WholeTextIsAnAddressOrAName)
{
    struct Case {
        QString host;
        bool valid;
    };
    const Case cases[] = {
        {QStringLiteral("192.168.1.20"), true},
        {QStringLiteral("fe80::1"), true},
        {QStringLiteral("::1"), true},
        {QStringLiteral("::ffff:10.0.0.1"), true},
        {QStringLiteral("tv.local"), true},
        {QStringLiteral("tv.local."), true},
        {QStringLiteral("LG-TV-01"), true},

        {QStringLiteral("tv.local\n"), false},
        {QStringLiteral("192.168.1.20\n"), false},
        {QStringLiteral(" ::1 "), false},
        {QStringLiteral("\r::"), false},
        {QStringLiteral("::%"), false},
        {QStringLiteral("fe80::1%eth0"), false},
        {QString::fromUtf16(u"::e\0tail", 8), false},
        {QString::fromUtf16(u"tv\0.local", 9), false},
        {QStringLiteral("tv.local\u00a0"), false},
        {QStringLiteral("::1\u00a0"), false},
        {QStringLiteral("10.0.0.1\u00a0"), false},
        {QStringLiteral("\u0661.2.3.4"), false}, // digits of another script
        {QStringLiteral("1.2.3"), false},
        {QStringLiteral("300.1.1.1"), false},
        {QStringLiteral("tv..local"), false},
        {QStringLiteral("-tv.local"), false},
        {QStringLiteral("tv.local/x"), false},
        {QStringLiteral("me@tv.local"), false},
        {QStringLiteral("10.0.0.5:8002"), false},
        {QString(), false},
        {QString(254, QLatin1Char('a')), false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(isValidHost(k.host), k.valid) << k.host.toUtf8().toPercentEncoding().toStdString();
}

// Addresses are taken as the sockets that connect to them read them, which is not always as
// the system's parser does: IPv4 parts with a leading zero are octal, and eight IPv6 groups
// followed by "::" are those groups.
TEST(HostName, AddressesAreReadAsTheConnectingSocketsReadThem)
{
    struct Case {
        const char* host;
        bool valid;
    };
    const Case cases[] = {
        {"010.1.1.1", true},
        {"192.168.001.020", true},
        {"1.2.3.077", true},
        {"00.0.0.0", true},
        {"1.2.3.08", false},
        {"1.2.3.019", false},
        {"256.1.1.1", false},
        {"1.2.3.400", false},

        {"::1.2.3.4", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"::ffff:1.2.3.04", false},
        {"::1.2.3", false},
        {"1:2:3:4:5:6:7:8::", true},
        {"1:2:3:4:5:6:7:8::7::", true},
        {"1:2:3:4:5:6:7:8:", false},
        {"1:2:3:4:5:6:7:8::9", false},
        {"1:2:3:4:5:6:7:8:1.2::", false},
        {"1:2:3:4:5:6:7::8", false},
        {"1::2::3", false},
        {"12345::1", false},
        {"1:2", false},
        {":::", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(isValidHost(QString::fromLatin1(k.host)), k.valid) << k.host;
}

} // namespace
} // namespace kov
