#pragma once

#include "platform/Keys.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace kov {

// The window snapping actions. Their order is fixed: the position (0 to 9) is the hot key's id.
enum class SnapAction {
    leftHalf,
    rightHalf,
    topHalf,
    bottomHalf,
    maximize,
    center,
    leftThird,
    centerThird,
    rightThird,
    nextDisplay,
};

namespace SnapActions {

// Every action, in id order.
const QList<SnapAction>& all();
// The action's name ("leftHalf"), also its identity in settings and views.
QString rawValue(SnapAction action);
std::optional<SnapAction> fromRawValue(const QString& raw);
// The position in all(), the hot key's id.
int id(SnapAction action);
std::optional<SnapAction> fromId(int id);
// The keys: Control+Alt with an arrow, Return, C, D, F or G; the move to the next monitor
// adds Super (the Command key of the original keyboard layout).
KeyChord chord(SnapAction action);
// The keys as Linux desktops write them: "Ctrl+Alt+←", "Ctrl+Alt+Super+→".
QString shortcut(SnapAction action);
// The action's name in the user's language.
QString title(SnapAction action);

// The target of a half, third or maximise inside a visible screen area given in bottom-left-
// origin coordinates (y grows upward): sizes are rounded to whole numbers (halves away from
// zero), origins are not. center and nextDisplay give the whole area.
QRectF frame(SnapAction action, const QRectF& visible);

} // namespace SnapActions

} // namespace kov
