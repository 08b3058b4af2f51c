#pragma once

#include "platform/Keys.h"

#include <QString>

namespace kov::KeyNames {

// A chord as Linux desktops write it: the modifiers in the order Ctrl, Alt, Super, Shift,
// then the key, joined by "+" ("Ctrl+Alt+←", "Super+Tab"). Modifier and key names that
// desktops translate (Ctrl is Strg in German) are in the user's language.
QString text(const KeyChord& chord);

} // namespace kov::KeyNames
