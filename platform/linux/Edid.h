#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace kov::edid {

// The identity fields of an EDID base block, as the app compares monitors by them.
struct Ids {
    quint32 vendor = 0; // PNP manufacturer id, the big-endian 16-bit packing of three letters
    quint32 model = 0;  // product code
    quint32 serial = 0; // serial number field (not the serial descriptor text)
    bool operator==(const Ids&) const = default;
};

// Zeros when the block is too short or lacks the fixed EDID header, so junk from a
// misbehaving driver never looks like a real monitor.
Ids decodeIds(const QByteArray& edid);

} // namespace kov::edid
