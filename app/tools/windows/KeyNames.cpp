/*
 * Each modifier bit that is set adds one part to a list and the key adds the last, so a chord
 * without modifiers reads as the key alone, with no plus sign.
 */
#include "app/tools/windows/KeyNames.h"

#include "app/core/Localization.h"

#include <QKeySequence>

namespace kov::KeyNames {

namespace {

QString keyName(Qt::Key key)
{
    switch (key) {
    case Qt::Key_Left: return QStringLiteral("←");
    case Qt::Key_Right: return QStringLiteral("→");
    case Qt::Key_Up: return QStringLiteral("↑");
    case Qt::Key_Down: return QStringLiteral("↓");
    // The main Return key and the keypad's Enter share one name, so chords that differ only in
    // these two read the same.
    case Qt::Key_Return:
    case Qt::Key_Enter: return L10n::text(QStringLiteral("Enter"));
    case Qt::Key_Tab: return QStringLiteral("Tab");
    case Qt::Key_Escape: return QStringLiteral("Esc");
    case Qt::Key_Space: return L10n::text(QStringLiteral("Space"));
    default: break;
    }
    // Letters, digits and function keys are written alike everywhere.
    return QKeySequence(key).toString(QKeySequence::PortableText);
}

} // namespace

QString text(const KeyChord& chord)
{
    QStringList parts;
    // The order of these tests is the order in the text, whatever the values of the modifier bits.
    if (chord.modifiers & Qt::ControlModifier)
        parts.append(L10n::text(QStringLiteral("Ctrl")));
    if (chord.modifiers & Qt::AltModifier)
        parts.append(QStringLiteral("Alt"));
    if (chord.modifiers & Qt::MetaModifier)
        parts.append(QStringLiteral("Super"));
    if (chord.modifiers & Qt::ShiftModifier)
        parts.append(L10n::text(QStringLiteral("Shift")));
    parts.append(keyName(chord.key));
    return parts.join(QLatin1Char('+'));
}

} // namespace kov::KeyNames
