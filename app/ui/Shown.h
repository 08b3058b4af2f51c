#pragma once

class QWidget;

namespace kov {

// Shows or hides a part of a view as setVisible does, except that a part already due to
// appear with its window is left alone: showing it on its own would polish it and lay it
// out at once, at a size it does not have yet, and again when the window opens.
void setShown(QWidget* widget, bool shown);

} // namespace kov
