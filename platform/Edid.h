#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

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

// What the app shows and pairs by, from a whole EDID (base block and extensions).
struct Info {
    Ids ids;
    std::optional<QString> manufacturer; // the three letters of ids.vendor
    std::optional<QString> productName;  // the monitor name descriptor
    int year = 0;                        // of manufacture, or the model year
    std::optional<int> week;             // of manufacture, 1-54, when given
    std::optional<int> maxRefreshHz;     // from the range limits descriptor
    bool supportsPQ = false;             // a CTA-861 HDR block lists SMPTE ST 2084
};

// None when the base block is short, lacks the header or fails its checksum: its fields
// would then be guesses. An extension that fails its checksum is passed over.
std::optional<Info> parse(const QByteArray& edid);

// The monitor name descriptor of a base block with the header, also when its checksum
// fails: a name is only shown, never compared, and the kernel keeps such blocks as read.
std::optional<QString> productName(const QByteArray& edid);

// The three upper-case letters packed into a PNP vendor number; none when the number
// does not hold three letters.
std::optional<QString> manufacturerLetters(quint32 vendor);

// The monitor's preferred mode: the first detailed timing of the base block, which every
// EDID from version 1.3 on makes the preferred one.
struct Mode {
    int width = 0;
    int height = 0;
    double refreshHz = 0;
};
// None when the block lacks the header, fails its checksum or opens with no timing.
std::optional<Mode> preferredMode(const QByteArray& edid);

// A UUID-formatted text derived from the bytes, the same for the same EDID every time.
QString uuid(const QByteArray& edid);

} // namespace kov::edid
