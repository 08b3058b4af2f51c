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
};

} // namespace kov
