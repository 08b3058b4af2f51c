#pragma once

#include "app/core/NetworkParts.h"

namespace kov {

// The network parts as built into this binary: the module hands them out through its
// entry point, and a program that links them in uses them directly.
const NetworkParts& networkPartsTable();

} // namespace kov
