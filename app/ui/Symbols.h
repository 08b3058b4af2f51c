#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kov {

// Marks a symbol name in the code, so a test can find every name used and check that the
// program ships a drawing for it.
constexpr const char* kovSymbol(const char* name) { return name; }

// The named symbols of the interface, drawn from SVG files shipped inside the program so
// they look the same on every desktop.
namespace Symbols {

bool exists(const QString& name);
// The symbol in one colour at a square size (device pixels follow the ratio given).
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color);
// The program's own icon, for its windows: the icon theme's when installed, else the
// drawing shipped inside the program.
QIcon appIcon();

} // namespace Symbols
} // namespace kov
