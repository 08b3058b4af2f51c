/*
 * Takes a monitor's identity from fixed offsets in its EDID; input that is short or lacks the
 * header gives default Ids.
 */
#include "platform/linux/Edid.h"

namespace kov::edid {

namespace {
constexpr unsigned char kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

// Without quint8, a signed char from 0x80 up would sign-extend and spoil the OR.
quint32 byteAt(const QByteArray& b, int i) { return quint8(b.at(i)); }
} // namespace

Ids decodeIds(const QByteArray& edid)
{
    if (edid.size() < 16)
        return {};
    for (int i = 0; i < 8; ++i) {
        if (byteAt(edid, i) != kHeader[i])
            return {};
    }
    Ids ids;
    // High byte first, unlike model and serial: 0x10, 0xAC gives 0x10AC.
    ids.vendor = (byteAt(edid, 8) << 8) | byteAt(edid, 9);
    ids.model = byteAt(edid, 10) | (byteAt(edid, 11) << 8);
    ids.serial = byteAt(edid, 12) | (byteAt(edid, 13) << 8) | (byteAt(edid, 14) << 16)
        | (byteAt(edid, 15) << 24);
    return ids;
}

} // namespace kov::edid
