#pragma once

#include <QObject>

#include <optional>

namespace kov {

// The backlight of a built-in panel (a laptop's own screen), which the desktop's brightness
// keys change when nothing else takes them.
class PanelBrightness : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Level {
        qint64 value = 0;
        qint64 max = 0;
    };

    // None when the machine has no panel backlight. After set(), the value asked for, even
    // while the change is still on its way.
    virtual std::optional<Level> level() const = 0;
    // Sets the backlight to a value from 0 to max; false when there is no backlight that the
    // app may change. The change happens in the background.
    virtual bool set(qint64 value) = 0;
};

} // namespace kov
