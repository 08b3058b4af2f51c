#pragma once

#include "platform/linux/Internal.h"

#include "platform/SystemBrightness.h"

#include <QHash>
#include <QString>

#include <vector>

struct xcb_connection_t;

namespace kov {

namespace gamma {

// One CRTC's colour curve: three channels of equal length, 0…65535 each.
struct Ramp {
    std::vector<quint16> red, green, blue;
    bool operator==(const Ramp&) const = default;
    int size() const { return int(red.size()); }
};

// The software brightness of a curve, worked out as `xrandr --verbose` does: the curve is
// taken as brightness × input^gamma, and the brightness read from its highest point that is
// not clamped at full (and one halfway below it). 0 for a black or empty curve.
double brightnessOf(const Ramp& ramp);
// The curve with every point multiplied by factor, clamped at full.
Ramp scaled(const Ramp& ramp, double factor);
// The straight curve (gamma 1) at a brightness, as `xrandr --brightness` writes it.
Ramp linear(int size, double brightness);
// Whether a curve at full brightness has a shape of its own: its channels part from one
// another or from the straight line by more than rounding.
bool shaped(const Ramp& ramp);

} // namespace gamma

// The software brightness of the X screen's RandR outputs: the gamma curve of each
// output's CRTC, which `xrandr --brightness` and desktop brightness tools set. The curve an
// output had before this service first changed it is kept, so a night-light tint or a
// gamma correction survives every change, and setting the brightness it was found at puts
// it back exactly. When another program changes the curve meanwhile, its curve is taken
// as the new one to keep. A curve written here reads back as the level it was written
// for, whatever its shape (a calibrated curve is no exact power curve, and reading it back
// through the power model could look like a move). The X connection is made on first use.
class LinuxSystemBrightness final : public SystemBrightness {
    Q_OBJECT
public:
    // displayName empty: $DISPLAY.
    explicit LinuxSystemBrightness(QString displayName = {}, QObject* parent = nullptr);
    ~LinuxSystemBrightness() override;

    bool canChange(quint32 displayId) const override;
    std::optional<double> brightness(quint32 displayId) const override;
    bool setBrightness(quint32 displayId, double value) override;
    bool tintedAtFull(quint32 displayId) const override;

private:
    bool connected() const;
    // The CRTC showing an output; 0 when it is off or not an output.
    quint32 crtcOf(quint32 output) const;
    std::optional<gamma::Ramp> readRamp(quint32 crtc) const;

    struct Kept {
        gamma::Ramp found;   // the curve to scale
        double foundLevel = 1;
        gamma::Ramp written; // what was last written, to see another program's change
        double writtenLevel = 1;
    };

    QString m_displayName;
    mutable xcb_connection_t* m_conn = nullptr;
    mutable bool m_tried = false;
    QHash<quint32, Kept> m_kept;
};

} // namespace kov
