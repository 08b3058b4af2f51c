#pragma once

namespace kov {

// What the desktop's tray (the panel area that shows status items) does with the app's item.
class TrayHost {
public:
    virtual ~TrayHost() = default;

    // True when the tray takes the item's icon by name and recolours a symbolic
    // (single-colour) icon to suit its panel; false when it shows the picture as drawn.
    virtual bool recoloursSymbolicIcons() const = 0;
};

} // namespace kov
