#include "app/core/NetworkParts.h"
#include "app/netparts/NetworkPartsTable.h"

namespace kov {

// Linked in (tests, benchmarks): the parts are this program's own.
const NetworkParts* networkParts() { return &networkPartsTable(); }

} // namespace kov
