/*
 * Colours tray pictures by their alpha: a dark ring underneath where the panel's shade is unknown,
 * and the fill on top. forForeground() picks the ink, and paint() builds on ring(), whose result
 * has the picture's pixel size and device pixel ratio.
 */
#include "platform/TrayHost.h"

#include <QPainter>

#include <algorithm>

namespace kov {

QColor TrayInk::light() { return QColor(0xF2, 0xF2, 0xF2); }
QColor TrayInk::dark() { return QColor(0x20, 0x20, 0x20); }

TrayInk TrayInk::forForeground(const std::optional<QColor>& foreground)
{
    // An invalid colour is treated like none, which gives the ringed light ink.
    if (foreground && foreground->isValid())
        return TrayInk{*foreground, QColor()};
    return TrayInk{light(), dark()};
}

QImage TrayInk::paint(const QImage& mask, int ringPixels) const
{
    QImage out = ring(mask, ringPixels);
    QImage filled = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&filled);
        // SourceIn keeps the mask's alpha and replaces its colour: an opaque fill over alpha 128
        // stays at 128.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(filled.rect(), fill);
    }
    // With unequal ratios the fill would be scaled when drawn and no longer line up with the ring.
    filled.setDevicePixelRatio(out.devicePixelRatio());
    QPainter p(&out);
    p.drawImage(0, 0, filled);
    return out;
}

QImage TrayInk::ring(const QImage& picture, int ringPixels) const
{
    const QImage src = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(picture.devicePixelRatio());
    out.fill(Qt::transparent);
    const int w = src.width(), h = src.height();
    if (outline.isValid() && ringPixels > 0) {
        // The ring is the stroke's alpha spread by the ring's width (the largest alpha near
        // each pixel), drawn under the fill.
        const QRgb colour = qPremultiply(outline.rgba());
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                int a = 0;
                // The window is a square clipped to the picture: with ringPixels 1, one opaque
                // pixel becomes a 3 by 3 block. Rows stop once alpha 255 is found, as nothing can
                // exceed it.
                for (int dy = std::max(0, y - ringPixels); dy <= std::min(h - 1, y + ringPixels) && a < 255; ++dy) {
                    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(dy));
                    for (int dx = std::max(0, x - ringPixels); dx <= std::min(w - 1, x + ringPixels); ++dx)
                        a = std::max(a, qAlpha(s[dx]));
                }
                // Premultiplied pixels need every channel scaled alike: a channel of 32 at alpha
                // 128 becomes 16.
                if (a > 0)
                    line[x] = qRgba(qRed(colour) * a / 255, qGreen(colour) * a / 255, qBlue(colour) * a / 255, qAlpha(colour) * a / 255);
            }
        }
    }
    return out;
}

} // namespace kov
