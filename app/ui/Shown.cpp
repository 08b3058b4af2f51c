/*
 * Skips showing unless the widget was explicitly hidden; hiding always goes through.
 */
#include "app/ui/Shown.h"

#include <QWidget>

namespace kov {

void setShown(QWidget* widget, bool shown)
{
    if (shown && !widget->isHidden())
        return;
    widget->setVisible(shown);
}

} // namespace kov
