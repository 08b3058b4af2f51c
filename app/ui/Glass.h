#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QToolButton;

namespace kov {

// The shared look of every view: translucent rounded cards, tinted banners, bordered
// buttons and small coloured labels.
namespace Glass {
QColor accent();
QColor orange();
QColor green();

// The contrast ratio of two colours as the web's accessibility rules define it (1 to 21);
// alpha is ignored. Text must reach 4.5 on its background.
double contrast(const QColor& a, const QColor& b);
constexpr double minimumTextContrast = 4.5;
// colour drawn over an opaque background, as an opaque colour.
QColor over(const QColor& colour, const QColor& background);
// The hue of colour, darkened or lightened just enough to read on background.
QColor readable(const QColor& colour, const QColor& background, double minimum = minimumTextContrast);
// What a widget is drawn on: its window's colour under every card and banner it sits in.
QColor backgroundBehind(const QWidget* widget);
// Text of a secondary kind (details, hints) that still reads on the widget's background.
QColor secondaryText(const QWidget* widget);
// Colours a label's text: hue made readable on what the label sits on. Call again when the
// palette or the parent changes.
void setTextColor(QWidget* label, const QColor& hue);

// Whether translucent windows show what lies behind them (a compositing manager runs).
bool translucencyAvailable();
// Prepares a frameless window of rounded shape: translucent corners where a compositor
// can show them, otherwise an opaque window cut to the rounded shape (without one, a
// translucent window shows black, and an opaque one shows square corners).
void roundWindow(QWidget* window, qreal cornerRadius);
// Keeps a popup (a menu) opaque where nothing composites, whatever the widget style asks
// for when it polishes the popup: a translucent popup there would show as a black box.
void keepOpaqueWithoutCompositor(QWidget* popup);
// The same for every popup of the application (menus, combo lists, tool tips), made now
// or later.
void keepPopupsOpaqueWithoutCompositor();
} // namespace Glass

// A rounded background behind a padded content widget: the card (a neutral material) or,
// with a tint, the banner (the colour at 15 %).
class GlassFrame : public QWidget {
    Q_OBJECT
public:
    GlassFrame(QWidget* content, qreal cornerRadius, int padding, std::optional<QColor> tint = std::nullopt,
               QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    qreal cornerRadius() const { return m_radius; }
    std::optional<QColor> tint() const { return m_tint; }
    // The fill drawn behind the content.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_content;
    qreal m_radius;
    std::optional<QColor> m_tint;
};

GlassFrame* glassCard(QWidget* content, qreal cornerRadius, int padding);
GlassFrame* glassTint(QWidget* content, const QColor& color, qreal cornerRadius, int padding);
// Bordered, or bordered and filled with the accent colour when prominent. Call again to
// switch between the two.
void glassButton(QAbstractButton* button, bool prominent);
// One of two joined, checkable segments (the first at the leading edge): the outer corners
// rounded, the checked one in the accent colour.
void glassSegment(QAbstractButton* button, bool first);
// A tool button that opens its menu without the small arrow beside its icon.
void hideMenuIndicator(QToolButton* button);
// Groups views that share one glass surface; with the bordered look it only sets spacing.
QWidget* glassGroup(QWidget* content, int spacing);

// A small coloured capsule label: the text in the colour, over the colour at 22 %.
class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    // The text's colour where the badge sits now.
    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QColor m_color;
};

// A titled card of the settings panes: header (optional symbol, title, optional trailing
// view at the far end) above the content, filling the width, contents at the leading edge.
class SettingsSection : public GlassFrame {
    Q_OBJECT
public:
    SettingsSection(const QString& title, const std::optional<QString>& icon, QWidget* trailing, QWidget* content,
                    QWidget* parent = nullptr);
};

} // namespace kov
