#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace kov::PaneParts {

// Smaller text for hints under a control, and the text size of status lines.
QFont captionFont(QFont base);
QFont calloutFont(QFont base);
// A wrapping hint in the secondary text colour.
QLabel* caption(const QString& text);
// A symbol and a text side by side, both in hue when one is given; the text label is the
// child named "text".
QWidget* symbolLabel(const QString& symbol, const QString& text, std::optional<QColor> hue);
// A small spinning indicator and a text, for work without a known end.
QWidget* busyRow(const QString& text);
// content padded by 8 on a rounded rectangle of the secondary colour at 8 %.
QWidget* tintedBackground(QWidget* content, qreal cornerRadius);

} // namespace kov::PaneParts
