#pragma once

#include <QProxyStyle>

namespace kov {

// Draws the bordered glass buttons (plain, prominent, joined segments) without a style
// sheet: a style sheet makes Qt parse CSS for every button and send its polish, size and
// painting through the slow style sheet machinery. One object serves the whole process;
// each button says what it is by dynamic properties (see Glass.h).
class GlassButtonStyle final : public QProxyStyle {
    Q_OBJECT
public:
    // The process's one instance, made on first use and owned by the application object.
    static GlassButtonStyle* instance();

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

private:
    explicit GlassButtonStyle(QStyle* base);
};

} // namespace kov
