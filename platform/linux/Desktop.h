#pragma once

#include "platform/linux/Internal.h"

namespace kov {

// Whether the Wayland compositor of WAYLAND_DISPLAY takes a connection.
bool waylandDisplayAnswers();

} // namespace kov
