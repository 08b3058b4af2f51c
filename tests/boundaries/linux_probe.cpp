// Compiles only inside the platform layer.
#include "platform/linux/LinuxDisplays.h"
int probe() { return 0; }
