#pragma once

#include <QColor>
#include <QImage>
#include <QObject>

#include <optional>

namespace kov {

// The colours a drawing for the tray takes. A panel of known shade gets one colour that
// stands out on it; a panel of unknown shade gets a light drawing ringed in dark, which reads
// on a light panel and on a dark one alike.
struct TrayInk {
    QColor fill;
    // Invalid: no ring.
    QColor outline;

    // The ink for a tray that asks its icons for `foreground`; none: the desktop does not say.
    static TrayInk forForeground(const std::optional<QColor>& foreground);
    // The light and the dark drawing colours.
    static QColor light();
    static QColor dark();

    // A picture of which only the alpha counts, drawn in this ink (same size; the ring takes
    // `ringPixels` device pixels around every stroke, clipped at the picture's edge).
    QImage paint(const QImage& mask, int ringPixels = 1) const;
    // The ring alone around a picture's strokes (clear when the ink has none), to draw a
    // picture of several colours over.
    QImage ring(const QImage& picture, int ringPixels = 1) const;

    bool operator==(const TrayInk&) const = default;
};

// What the desktop's tray (the panel area that shows status items) does with the app's item.
class TrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrayHost() override = default;

    // Whether the tray has said what kind it is. A tray is asked without waiting for it, and
    // one that never answers stays unknown: nothing goes into it meanwhile (asking it again
    // would wait on it), and the app offers its menu as it does without a tray.
    virtual bool known() const { return true; }

    // True when the tray takes the item's icon by name and recolours a symbolic
    // (single-colour) icon to suit its panel; false when it shows the picture as drawn (or is
    // not known yet). Never waits for the tray.
    virtual bool recoloursSymbolicIcons() const = 0;

    // The colour the tray's icons should be drawn in, where the desktop says it (the tray's
    // own colours, the desktop's colour scheme or theme); none when it does not.
    virtual std::optional<QColor> iconColor() const = 0;

    TrayInk ink() const { return TrayInk::forForeground(iconColor()); }

signals:
    // What known() or recoloursSymbolicIcons() say changed (the tray answered, or another
    // tray took over).
    void changed();
};

} // namespace kov
