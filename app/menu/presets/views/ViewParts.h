#pragma once

#include <QColor>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace kov::PresetViewParts {

// The dimmed colour of captions and symbols in the widget's current palette.
QColor secondary(const QWidget* w);
// A symbol at a square size in a colour.
QLabel* symbolLabel(const char* name, int size, const QColor& color);
// A label that shows outside text exactly: never rich text, never a link.
QLabel* plainLabel(const QString& text = {});
// Shows a user-typed name on a button: one line, elided to `maxWidth`, with "&" kept as it is
// (buttons read "&" as a shortcut mark). The whole name goes into the tooltip when cut.
void setButtonName(QAbstractButton* button, const QString& name, int maxWidth);
// One line of the name that fits `maxWidth` in the widget's font.
QString elided(const QWidget* w, const QString& text, int maxWidth);
// The control takes the wheel only once the user has picked it (click or keyboard); until
// then a wheel turn over it scrolls the pane it is in, so a pane scrolled past it is not set.
void wheelOnlyWhenPicked(QWidget* control);

} // namespace kov::PresetViewParts
