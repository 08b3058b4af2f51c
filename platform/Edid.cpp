#include "platform/Edid.h"

#include <QUuid>

#include <cmath>

namespace kov::edid {

namespace {
constexpr unsigned char kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
constexpr int kBlock = 128;

quint32 byteAt(const QByteArray& b, int i) { return quint8(b.at(i)); }

bool hasHeader(const QByteArray& edid)
{
    for (int i = 0; i < 8; ++i) {
        if (byteAt(edid, i) != kHeader[i])
            return false;
    }
    return true;
}

// Every 128-byte block sums to 0 modulo 256.
bool checksumOk(const QByteArray& edid, int offset)
{
    quint8 sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum = quint8(sum + byteAt(edid, offset + i));
    return sum == 0;
}

// Descriptor text: up to 13 bytes, ended by a line feed, padded with spaces. Control
// characters are dropped; the text comes from the monitor.
QString descriptorText(const QByteArray& edid, int offset)
{
    QString text;
    for (int i = 5; i < 18; ++i) {
        const quint32 c = byteAt(edid, offset + i);
        if (c == 0x0a)
            break;
        if (c < 0x20 || c == 0x7f)
            continue;
        text.append(QChar(char16_t(c)));
    }
    return text.trimmed();
}

void readDescriptors(const QByteArray& edid, Info& info)
{
    for (int offset = 54; offset <= 108; offset += 18) {
        // Display descriptors start with three zero bytes; the rest are timings.
        if (byteAt(edid, offset) != 0 || byteAt(edid, offset + 1) != 0 || byteAt(edid, offset + 2) != 0)
            continue;
        const quint32 tag = byteAt(edid, offset + 3);
        if (tag == 0xfc && !info.productName) {
            const QString name = descriptorText(edid, offset);
            if (!name.isEmpty())
                info.productName = name;
        } else if (tag == 0xfd && !info.maxRefreshHz) {
            // Byte 4 bit 1: the maximum vertical rate is 255 Hz more than byte 6 says.
            const int max = int(byteAt(edid, offset + 6)) + ((byteAt(edid, offset + 4) & 0x02) ? 255 : 0);
            if (max > 0)
                info.maxRefreshHz = max;
        }
    }
}

// The data block collection of a CTA-861 extension, looking for the HDR static metadata
// block (extended tag 6) and its SMPTE ST 2084 flag.
bool ctaSupportsPQ(const QByteArray& edid, int offset)
{
    const int end = int(byteAt(edid, offset + 2)); // where the detailed timings begin
    if (end < 4 || end > kBlock - 1)
        return false;
    int i = 4;
    while (i < end) {
        const quint32 header = byteAt(edid, offset + i);
        const int length = int(header & 0x1f);
        if (i + 1 + length > end)
            break;
        if ((header >> 5) == 7 && length >= 2 && byteAt(edid, offset + i + 1) == 0x06)
            return (byteAt(edid, offset + i + 2) & 0x04) != 0;
        i += 1 + length;
    }
    return false;
}

} // namespace

Ids decodeIds(const QByteArray& edid)
{
    if (edid.size() < 16)
        return {};
    if (!hasHeader(edid))
        return {};
    Ids ids;
    ids.vendor = (byteAt(edid, 8) << 8) | byteAt(edid, 9);
    ids.model = byteAt(edid, 10) | (byteAt(edid, 11) << 8);
    ids.serial = byteAt(edid, 12) | (byteAt(edid, 13) << 8) | (byteAt(edid, 14) << 16)
        | (byteAt(edid, 15) << 24);
    return ids;
}

std::optional<Info> parse(const QByteArray& edid)
{
    if (edid.size() < kBlock || !hasHeader(edid) || !checksumOk(edid, 0))
        return std::nullopt;
    Info info;
    info.ids = decodeIds(edid);
    info.manufacturer = manufacturerLetters(info.ids.vendor);
    const quint32 week = byteAt(edid, 16);
    if (week >= 1 && week <= 54)
        info.week = int(week);
    info.year = 1990 + int(byteAt(edid, 17));
    readDescriptors(edid, info);

    const int extensions = int(byteAt(edid, 126));
    for (int n = 1; n <= extensions && (n + 1) * kBlock <= edid.size(); ++n) {
        const int offset = n * kBlock;
        if (byteAt(edid, offset) != 0x02 || !checksumOk(edid, offset))
            continue;
        if (ctaSupportsPQ(edid, offset)) {
            info.supportsPQ = true;
            break;
        }
    }
    return info;
}

std::optional<QString> productName(const QByteArray& edid)
{
    if (edid.size() < kBlock || !hasHeader(edid))
        return std::nullopt;
    Info info;
    readDescriptors(edid, info);
    return info.productName;
}

std::optional<QString> manufacturerLetters(quint32 vendor)
{
    if (vendor > 0x7fff)
        return std::nullopt;
    QString letters;
    for (int shift : {10, 5, 0}) {
        const quint32 v = (vendor >> shift) & 0x1f;
        if (v < 1 || v > 26)
            return std::nullopt;
        letters.append(QChar(char16_t('A' + v - 1)));
    }
    return letters;
}

std::optional<Mode> preferredMode(const QByteArray& edid)
{
    if (edid.size() < kBlock || !hasHeader(edid) || !checksumOk(edid, 0))
        return std::nullopt;
    constexpr int at = 54;
    const quint32 clock10kHz = byteAt(edid, at) | (byteAt(edid, at + 1) << 8);
    if (clock10kHz == 0)
        return std::nullopt; // a display descriptor, no timing
    const quint32 hActive = byteAt(edid, at + 2) | ((byteAt(edid, at + 4) & 0xf0) << 4);
    const quint32 hBlank = byteAt(edid, at + 3) | ((byteAt(edid, at + 4) & 0x0f) << 8);
    const quint32 vActive = byteAt(edid, at + 5) | ((byteAt(edid, at + 7) & 0xf0) << 4);
    const quint32 vBlank = byteAt(edid, at + 6) | ((byteAt(edid, at + 7) & 0x0f) << 8);
    if (hActive == 0 || vActive == 0)
        return std::nullopt;
    Mode mode;
    mode.width = int(hActive);
    mode.height = int(vActive);
    // To a thousandth of a hertz: 60 stays 60 rather than 59.9999.
    mode.refreshHz = std::round(double(clock10kHz) * 10'000'000.0 / (double(hActive + hBlank) * double(vActive + vBlank))) / 1000.0;
    return mode;
}

QString uuid(const QByteArray& edid)
{
    // A fixed namespace so the same bytes give the same UUID in every run.
    static const QUuid ns(QStringLiteral("{5f0c7a52-3d4e-4b8a-9c61-2e7d0b4f8a13}"));
    return QUuid::createUuidV5(ns, edid).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace kov::edid
