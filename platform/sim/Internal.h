#pragma once

// The sim services are reached through the platform/*.h interfaces; only the platform
// bundle (platform/Platform.cpp) and their own tests see these headers.
#ifndef KOV_PLATFORM_SIM_INTERNAL
#error "platform/sim is private to the platform layer: include the platform/*.h interface instead"
#endif
