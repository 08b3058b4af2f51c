#pragma once

namespace kov {

// Whether this computer sends a picture out over a USB-C cable (a Type-C port carrying
// DisplayPort). Only then can a monitor's USB-C input be assumed to show this computer.
class UsbCDisplay {
public:
    virtual ~UsbCDisplay() = default;

    // True while a USB-C port of this computer carries a display connection; false when
    // there is none or it cannot be told.
    virtual bool connected() const = 0;
};

} // namespace kov
