/*
 * One table holds each action's name, key and title, and the lookups here read it either by
 * position or by searching for the name. The enum value serves as both table index and id, so ids
 * and actions convert without a separate mapping. Target frames are computed apart from the table,
 * from the given area alone.
 */
#include "app/tools/windows/SnapAction.h"

#include "app/core/Localization.h"
#include "app/tools/windows/KeyNames.h"

#include <cmath>

namespace kov::SnapActions {

namespace {

struct Row {
    SnapAction action;
    const char* raw;
    Qt::Key key;
    const char* title;
};

// The rows must stay in the enum's order, because an action's value is used directly as an index
// here. A row out of place would give an action another one's name, keys and title.
constexpr Row kRows[] = {
    {SnapAction::leftHalf, "leftHalf", Qt::Key_Left, "Left half"},
    {SnapAction::rightHalf, "rightHalf", Qt::Key_Right, "Right half"},
    {SnapAction::topHalf, "topHalf", Qt::Key_Up, "Top half"},
    {SnapAction::bottomHalf, "bottomHalf", Qt::Key_Down, "Bottom half"},
    {SnapAction::maximize, "maximize", Qt::Key_Return, "Maximize"},
    {SnapAction::center, "center", Qt::Key_C, "Center"},
    {SnapAction::leftThird, "leftThird", Qt::Key_D, "Left third"},
    {SnapAction::centerThird, "centerThird", Qt::Key_F, "Center third"},
    {SnapAction::rightThird, "rightThird", Qt::Key_G, "Right third"},
    {SnapAction::nextDisplay, "nextDisplay", Qt::Key_Right, "Move to next monitor"},
};

const Row& row(SnapAction action) { return kRows[int(action)]; }

// Halves go away from zero, as std::round does.
double whole(double v) { return std::round(v); }

} // namespace

const QList<SnapAction>& all()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const QList<SnapAction> list = [] {
        QList<SnapAction> l;
        for (const Row& r : kRows)
            l.append(r.action);
        return l;
    }();
    return list;
}

QString rawValue(SnapAction action) { return QString::fromLatin1(row(action).raw); }

std::optional<SnapAction> fromRawValue(const QString& raw)
{
    // The comparison is exact, including case; an unknown or empty name gives nullopt.
    for (const Row& r : kRows) {
        if (raw == QLatin1String(r.raw))
            return r.action;
    }
    return std::nullopt;
}

int id(SnapAction action) { return int(action); }

std::optional<SnapAction> fromId(int id)
{
    // The range is tested before the table is indexed: with ten rows, 0 to 9 pass, while -1 and 10
    // give nullopt.
    if (id < 0 || id >= int(std::size(kRows)))
        return std::nullopt;
    return kRows[id].action;
}

KeyChord chord(SnapAction action)
{
    Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::AltModifier;
    // The right arrow is also the key of rightHalf, so without the extra modifier both actions
    // would have the same chord.
    if (action == SnapAction::nextDisplay)
        mods |= Qt::MetaModifier;
    return KeyChord{row(action).key, mods};
}

QString shortcut(SnapAction action) { return KeyNames::text(chord(action)); }

QString title(SnapAction action) { return L10n::text(QString::fromUtf8(row(action).title)); }

QRectF frame(SnapAction action, const QRectF& vf)
{
    const double x = vf.x(), y = vf.y(), w = vf.width(), h = vf.height();
    // Only these sizes are rounded; the last part takes what is left, so the parts fill the area
    // without gap or overlap. A width of 1001 gives halves of 501 and 500, and thirds of 334, 334
    // and 333.
    const double halfW = whole(w * 0.5), halfH = whole(h * 0.5), third = whole(w / 3);
    switch (action) {
    case SnapAction::leftHalf:
        return QRectF(x, y, halfW, h);
    case SnapAction::rightHalf:
        return QRectF(x + halfW, y, w - halfW, h);
    case SnapAction::topHalf:
        // As y grows upward, the top half starts above the bottom one: for y 0 and height 901 it
        // starts at 451 and is 450 high.
        return QRectF(x, y + halfH, w, h - halfH);
    case SnapAction::bottomHalf:
        return QRectF(x, y, w, halfH);
    case SnapAction::leftThird:
        return QRectF(x, y, third, h);
    case SnapAction::centerThird:
        return QRectF(x + third, y, third, h);
    case SnapAction::rightThird:
        return QRectF(x + 2 * third, y, w - 2 * third, h);
    case SnapAction::maximize:
    case SnapAction::center:
    case SnapAction::nextDisplay:
        break;
    }
    return vf;
}

} // namespace kov::SnapActions
