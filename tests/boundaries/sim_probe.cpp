// Compiles only inside the platform layer.
#include "platform/sim/SimPlatform.h"
int probe() { return 0; }
