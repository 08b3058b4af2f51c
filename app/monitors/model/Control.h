#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <optional>

namespace kov {

// The adjustable values of a monitor.
enum class Control { Brightness, Contrast, Volume };

namespace Controls {
// Every operation over all controls goes in this order.
constexpr std::array<Control, 3> all{Control::Brightness, Control::Contrast, Control::Volume};
QString rawValue(Control control);
// Exact, case-sensitive; no trimming.
std::optional<Control> fromRawValue(const QString& text);
} // namespace Controls

inline size_t qHash(Control c, size_t seed = 0) { return ::qHash(int(c), seed); }

// One control's level as last read or set; every control runs from 0 to max.
struct ControlValue {
    qint64 current = 0;
    qint64 max = 0;
    bool operator==(const ControlValue&) const = default;
};

// An input source; DDC ids are "0x%02X" codes, network methods use their own ids.
struct InputOption {
    QString id;
    QString name;
    bool operator==(const InputOption&) const = default;
    // Whether this looks like the USB-C input, which is the default preferred input.
    bool isUSBC() const;
};

} // namespace kov
