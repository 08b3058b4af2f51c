#pragma once

#include "platform/linux/Internal.h"

namespace kov {

// The Linux form of installQuitOnSignals() (platform/Platform.h): the handler only writes
// one byte to a pipe; the event loop reads it and ends itself.
void installLinuxQuitOnSignals();

} // namespace kov
