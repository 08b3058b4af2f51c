#pragma once

#include <QObject>

#include <optional>

namespace kov {

// The desktop's own brightness of a display, which it applies to the picture by software
// (the colour curve of the display's output), from 0 (black) to 1 (untouched); desktop
// brightness tools and their sliders change it.
class SystemBrightness : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether the display's software brightness can be changed at all.
    virtual bool canChange(quint32 displayId) const = 0;
    // None when it cannot be read (the display is not online or has no colour curve).
    virtual std::optional<double> brightness(quint32 displayId) const = 0;
    // Sets it from 0 to 1, keeping the shape of the curve the display had when it was first
    // changed here (a night-light tint, a gamma correction); false when that failed.
    virtual bool setBrightness(quint32 displayId, double value) = 0;
    // Whether the display stands at full in a curve another program wrote since the last
    // change here, with a shape of its own rather than the plain one (a night light
    // re-applying its tint every few seconds, a colour correction loaded): full is then
    // that curve's own level, not a push of the brightness to the top.
    virtual bool tintedAtFull(quint32 displayId) const
    {
        Q_UNUSED(displayId);
        return false;
    }
};

} // namespace kov
