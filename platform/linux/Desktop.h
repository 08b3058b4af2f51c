#pragma once

#include "platform/linux/Internal.h"

#include <QByteArray>

namespace kov {

// Whether the Wayland compositor of WAYLAND_DISPLAY takes a connection.
bool waylandDisplayAnswers();

// The list of GUI platforms for QT_QPA_PLATFORM, in the order they are tried: the one asked
// for (chosen, itself possibly a list), Wayland, X11, then offscreen, which always starts.
QByteArray guiPlatformOrder(const QByteArray& chosen, bool wayland, bool x11);

} // namespace kov
